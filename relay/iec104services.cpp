/*
 * Answers the requests a master sends to the station: clock setting, the port's period, and meter
 * data read from the data base. serve() is the way in; it records the link and the test flag, then
 * picks a handler. The two data handlers hold their frames, queue the confirmation, open one read
 * transaction, find the meter, let the makeUSERC methods turn rows into objects, end the
 * transaction, and then send the objects and the termination. Because link, testRequest and
 * newestServable are set by serve(), the other methods count on being called from within it, one
 * request at a time.
 */
#include "iec104services.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "clock/boxclock.h"
#include "clock/clock.h"
#include "lockwait.h"
#include "utils.h"

namespace iec10x {
namespace {

using tools::Converter;

constexpr int SLOT_SECONDS = 1800;
constexpr std::size_t EVENTS_PER_FRAME = 30;
constexpr std::size_t BILLING_GROUP = 16;

// Channels 1..last when the request names none, else the one it names.
std::vector<int> channelsOf(int requested, int last) {
    if (requested != 0) return {requested};
    std::vector<int> channels;
    for (int c = 1; c <= last; ++c) channels.push_back(c);
    return channels;
}

// Only AAAANNC addresses carry a meter number.
bool namesMeter(const IEC10xObject& request) {
    // The address arrives lowest octet first: 41 42 0F hex is 65 + 66 * 256 + 15 * 65536 =
    // 1000001. The bounds accept exactly the seven-digit numbers that do not begin with a zero.
    unsigned long ioa = request.ioa[2] * 65536UL + request.ioa[1] * 256UL + request.ioa[0];
    return ioa >= 1000000UL && ioa <= 9999999UL;
}

}  // namespace

StationServices::StationServices(const IEC10x& codec, tools::DBMan& dbman, sqlite3* db, tools::ServedDate& date,
                                 Ports& port, tools::Logger* log)
    : codec(codec), dbman(dbman), db(db), date(date), port(port), log(log), meters(dbman, db) {}

void StationServices::message(const std::string& text, tools::TypeMessage type, const std::string& source) {
    // The texts as they are: the by-value form would copy both for every line.
    if (log) log->SaveMessage(source.c_str(), text.c_str(), type);
}

bool StationServices::debugging() const { return log && log->getLogLevel() >= tools::LEVEL_DEBUG; }

// The link pointer must stay valid until the handler returns, and the test flag and the newest
// servable time belong to this request alone. A type without a case returns NoErrors and sends
// nothing.
IEC10xException StationServices::serve(RequestType type, const IEC10xObject& request, bool test, Iec104Link& on) {
    link = &on;
    testRequest = test;
    newestServable.reset();
    // A request waiting for a locked data base keeps its link served.
    tools::LockWait::Duty serving([&on] { return on.serveMeanwhile(); });
    try {
        switch (type) {
            case C_CS_NA_1: return setTime(request);
            case C_CI_NA_1: return sendResponse(request);
            case P_ME_NA_1: return commandExecute(request);
            case SYNC_REQUEST: return sendSyncResponse(request);
            default: return IEC10xException(NoErrors);
        }
    } catch (const DataBaseReadFailed& failure) {
        // The handler's read transaction has ended by now, as its owner was a local of the
        // handler, so nothing is sent while it is open.
        message(failure.what(), tools::MSG_ERROR);
        // The activation confirmation goes out before the refusal.
        IEC10xException confirmed = on.releaseHeld();
        return confirmed == NoErrors ? IEC10xException(CantAccessDataBase) : confirmed;
    }
}

IEC10xException StationServices::send(unsigned char* asdu, int length) {
    if (testRequest) asdu[2] |= CAUSE_TEST;
    return link->sendAsdu(asdu, length);
}

// A null object gives an ASDU built from an empty object list. A handler may drop the result: if
// the link has closed, sendAsdu() refuses its next frame and releaseHeld() reports it.
IEC10xException StationServices::sendAC_packet(const IEC10xObject* object, RequestType type, RequestCause cause,
                                               DataClass dataClass) {
    std::vector<unsigned char> asdu(static_cast<std::size_t>(IEC10x::getBufSizeByType(type)));
    ObjectList objects;
    if (object) objects.push_back(*object);
    int length = codec.makePack(asdu.data(), 0, type, cause, dataClass, objects);
    if (debugging()) message("Sending " + IEC10x::getRequestCauseStr(cause) + " to server", tools::MSG_DEBUG);
    IEC10xException sent = send(asdu.data(), length);
    if (sent != NoErrors) message("Connection broken. Protocol exception: " + sent.getMessage(), tools::MSG_FATAL);
    return sent;
}

// Every object in a frame of its own.
IEC10xException StationServices::sendData(RequestType type, DataClass dataClass, const ObjectList& objects) {
    std::vector<unsigned char> asdu(static_cast<std::size_t>(IEC10x::getBufSizeByType(type)));
    // One buffer serves the whole loop, which works because sendAsdu() copies the ASDU into a
    // frame of its own before it returns, held or not.
    for (const IEC10xObject& object : objects) {
        int length = codec.makePack(asdu.data(), 0, type, REQUESTED, dataClass, {object});
        IEC10xException sent = send(asdu.data(), length);
        if (sent != NoErrors) {
            message("Connection broken. Requesting procedure will be terminated", tools::MSG_FATAL);
            return sent;
        }
    }
    return IEC10xException(NoErrors);
}

// Each list cut into type-37 frames of up to 16 objects.
IEC10xException StationServices::sendBillingGroups(const std::list<ObjectList>& lists) {
    // The buffer is 246 octets for 16 objects, within the 249 that sendAsdu() accepts; a group of
    // 17 would make it 261, past that limit.
    std::vector<unsigned char> asdu(15 * BILLING_GROUP + 6);
    for (const ObjectList& list : lists) {
        // Groups are cut within a list and do not run on into the next one: 40 objects go out as
        // 16, 16 and 8, and an empty list sends nothing.
        for (auto from = list.begin(); from != list.end();) {
            ObjectList group;
            while (from != list.end() && group.size() < BILLING_GROUP) group.push_back(*from++);
            int length = codec.makePack(asdu.data(), 0, M_IT_TB_1, REQUESTED, static_cast<DataClass>(0), group);
            IEC10xException sent = send(asdu.data(), length);
            if (sent != NoErrors) {
                message("Connection broken. Requesting procedure will be terminated", tools::MSG_FATAL);
                return sent;
            }
        }
    }
    return IEC10xException(NoErrors);
}

// Holding ends here on the error path too, so the next request starts with direct sending. The
// earlier error wins over that of the release, and just the release's own failure is logged, as
// the senders have logged theirs.
IEC10xException StationServices::releaseHeld(const IEC10xException& sent) {
    IEC10xException released = link->releaseHeld();
    if (sent != NoErrors) return sent;
    if (released != NoErrors) message("Connection broken. Requesting procedure will be terminated", tools::MSG_FATAL);
    return released;
}

// The reads of a request share one read transaction, so the file is locked
// and checked once for them all; it ends before anything is sent.
StationServices::ReadTransaction StationServices::readTransaction() {
    return std::make_unique<tools::DBMan::Transaction>(dbman, db);
}

long StationServices::notAfter() {
    // Read at the first use and then shared by the channels of the request, so that they are all
    // cut off at the same moment.
    if (!newestServable) newestServable = required(date.newestServable(dbman, db));
    return *newestServable;
}

std::optional<int> StationServices::findMeter(const IEC10xObject& request, std::string& np) {
    np = IEC10x::getIOANP(request);
    if (!namesMeter(request)) return std::nullopt;
    return required(meters.find(np));
}

// The command names a moment: its SU bit tells which showing of an hour the
// autumn change repeats it means, and the box is set to that moment.
IEC10xException StationServices::setTime(const IEC10xObject& request) {
    const tools::CalendarTime& wanted = request.stamp;
    const std::optional<long> moment =
        tools::momentOfClockTime(wanted, tools::ClockTimeEvidence::season(request.stampSummer));
    // moment is tested before it is read, as a clock time that names no moment leaves it empty.
    // The test flag does not bypass these checks: a test command with a bad time is refused as
    // well.
    if (request.stampInvalid || !moment || !tools::isBoxClockTime(*moment)) {
        char text[96];
        std::snprintf(text, sizeof text, "Clock synchronisation to %04d-%02d-%02d %02d:%02d:%02d%s refused", wanted.year,
                      wanted.month, wanted.day, wanted.hour, wanted.minute, wanted.second,
                      request.stampInvalid ? " (invalid)" : "");
        message(text, tools::MSG_ERROR);
        return IEC10xException(Refused);
    }
    if (testRequest) {
        message("Test clock synchronisation: the clock is not set", tools::MSG_INFO);
    } else {
        // date and hwclock may take seconds: the link is served meanwhile.
        Iec104Link& on = *link;
        const tools::ClockSetOutcome set =
            tools::setBoxClock(*moment, true, [&on] { on.serveMeanwhile(); }, clockCommandLimitMs);
        if (!set.error.empty()) message(set.error, tools::MSG_ERROR);
        // Once date has set the system clock, which the synchronisation is
        // about, it is confirmed, though hwclock failed; a failed date is refused.
        if (set.result == tools::ClockSetResult::Failed) return IEC10xException(Refused);
        message("SetTime : " + Converter::getDateTimeShortStr(*moment), tools::MSG_INFO);
    }
    // Confirmation and termination follow each other directly because the work is finished by now;
    // a test command gets the same pair. The first result may be dropped, since a link it closed
    // refuses the second frame.
    sendAC_packet(&request, C_CS_NA_1, ACTIVATION_CON, static_cast<DataClass>(0));
    return sendAC_packet(&request, C_CS_NA_1, ACTIVATION_TERM, static_cast<DataClass>(0));
}

IEC10xException StationServices::commandExecute(const IEC10xObject& request) {
    bool forThisPort = namesMeter(request) && IEC10x::getIOANP(request) == "01";
    if (forThisPort && !request.values.empty()) {
        int period = static_cast<int>(request.values[0]);
        if (testRequest) {
            message("Test parameter request: period " + std::to_string(period) + " not stored", tools::MSG_INFO);
        } else if (period < 1) {
            // A period of 0 would stop the client's schedule.
            message("Period below one minute not stored: " + std::to_string(period), tools::MSG_ERROR);
        } else if (dbman.updatePortPeriod(db, port.idports, period) != 0) {
            message("Period " + std::to_string(period) + " not stored: " + tools::DBMan::status, tools::MSG_ERROR);
            return IEC10xException(CantAccessDataBase);
        } else {
            // Changed after the data base has taken the value, so the port in memory does not run
            // ahead of the stored row. port is a reference, so the new period is seen outside this
            // object too.
            port.period = period;
        }
    }
    return sendAC_packet(&request, P_ME_NA_1, ACTIVATION_CON, static_cast<DataClass>(0));
}

bool StationServices::makeUSERC1packet(int idSchet, int channel, const std::string& np, IEC10xObject& out) {
    long dt = 0;
    const double value = required(dbman.GetLast30Autoread(idSchet, channel, notAfter(), db, &dt));
    // The value -1.0 marks a missing reading; out is then left untouched and the caller skips the
    // channel.
    if (value == -1.0) return false;
    message("val:  " + Converter::ToString(value) + " and dt: " + Converter::getCtimeStr(dt), tools::MSG_INFO);
    out.values = {static_cast<double>(static_cast<float>(value))};
    out.time = dt;
    // The address tail is the meter number followed by the channel: number 12 and channel 3 give
    // 123.
    out.ioa = codec.getIOA(np + std::to_string(channel));
    return true;
}

bool StationServices::makeUSERC2packet(int idSchet, int channel, long dayStart, const std::string& np,
                                       IEC10xObject& out) {
    const double value = required(dbman.GetDayBegin(idSchet, channel, dayStart, db));
    if (value == -1.0) return false;
    out.values = {value};
    out.time = dayStart;
    out.ioa = codec.getIOA(np + std::to_string(channel));
    return true;
}

// One object carries the whole day's values, in the order read, under the single time dayStart;
// without a profile out stays untouched.
bool StationServices::makeUSERC3packet(int idSchet, int channel, long dayStart, const std::string& np,
                                       IEC10xObject& out) {
    const std::optional<tools::DBMan::DayProfile> day = required(dbman.getGr(idSchet, channel, dayStart, db));
    if (!day) return false;
    out.values.assign(day->begin(), day->end());
    out.time = dayStart;
    out.ioa = codec.getIOA(np + std::to_string(channel));
    return true;
}

// The rows become objects at one and the same address, told apart by their time. The callers keep
// flag and tail in step: flag 0 goes with a tail ending in 0, flag 1 with one ending in 1.
bool StationServices::makeUSERC4packet(int idSchet, int flag, long from, const std::string& tail, ObjectList& out) {
    const std::list<tools::DBMan::Multim> rows = required(dbman.getDayMultim(idSchet, flag, from, notAfter(), db));
    if (rows.empty()) return false;
    for (const tools::DBMan::Multim& row : rows) {
        IEC10xObject object;
        object.values.assign(row.values.begin(), row.values.end());
        object.time = row.dt;
        object.ioa = codec.getIOA(tail);
        out.push_back(std::move(object));
    }
    return true;
}

bool StationServices::makeUSERC5packet(int idSchet, const std::string& np, ObjectList& out) {
    const std::list<DJournal> events = required(dbman.getJournal(idSchet, notAfter(), db));
    if (events.empty()) return false;
    // One frame holds 30 events; a longer journal is not cut here.
    if (events.size() > EVENTS_PER_FRAME) return true;
    IEC10xObject object;
    object.events.assign(events.begin(), events.end());
    object.ioa = codec.getIOA(np + "1");
    out.push_back(std::move(object));
    return true;
}

bool StationServices::makeUSERC7packet(int idSchet, int channel, long dayStart, const std::string& np,
                                       IEC10xObject& out) {
    const std::optional<tools::DBMan::ZoneValues> zones =
        required(dbman.GetDayBeginWithZN(idSchet, channel, dayStart, db));
    if (!zones) return false;
    out.values.assign(zones->begin(), zones->end());
    out.time = dayStart;
    out.ioa = codec.getIOA(np + std::to_string(channel));
    return true;
}

// dt is filled in by the read, so the object is stamped with the time of the reading, not with
// that of the request.
bool StationServices::makeUSERC9current(int idSchet, int channel, const std::string& np, IEC10xObject& out) {
    long dt = 0;
    const std::optional<tools::DBMan::ZoneValues> zones =
        required(dbman.GetCurrentWithZN(idSchet, channel, notAfter(), db, &dt));
    if (!zones) return false;
    out.values.assign(zones->begin(), zones->end());
    out.time = dt;
    out.ioa = codec.getIOA(np + std::to_string(channel));
    return true;
}

bool StationServices::makeUSERC8packet(int idSchet, long day, const std::string& np, ObjectList& out) {
    const std::list<DJournal> events = required(dbman.getDayJournal(idSchet, db, day));
    if (events.empty()) return false;
    // 70 events become three objects of 30, 30 and 10 at the same address, and sendData() puts
    // each in a frame of its own.
    for (auto from = events.begin(); from != events.end();) {
        IEC10xObject object;
        object.ioa = codec.getIOA(np + "1");
        while (from != events.end() && object.events.size() < EVENTS_PER_FRAME) object.events.push_back(*from++);
        out.push_back(std::move(object));
    }
    return true;
}

// Turns the day's entries into billing objects. Position matters: slot starts at dayStart and
// moves on 1800 s for each entry, whichever time was used for it. An entry with VAL above 0 keeps
// its own DT, while the others take the slot; a third entry of 0 is thus stamped dayStart + 3600
// s.
bool StationServices::makeUSERC9list(int idSchet, int channel, long dayStart, const std::string& np,
                                     ObjectList& out) {
    const std::string source = "makeUSERC9packet";
    const bool debug = debugging();
    if (debug)
        message("dbManager->getAutoreadPlusGr B Dr=" + std::to_string(channel) +
                    " dt=" + Converter::getDateTimeShortStr(dayStart), tools::MSG_DEBUG, source);
    const std::optional<std::list<DGR>> entries = required(dbman.getAutoreadPlusGr(idSchet, channel, dayStart, db));
    if (!entries) return false;
    long slot = dayStart;
    for (const DGR& entry : *entries) {
        IEC10xObject object;
        // Scaled in single precision: a VAL of 1.5 is handed on as 15000.
        float scaled = static_cast<float>(entry.VAL) * 10000.0f;
        object.values = {static_cast<double>(scaled)};
        object.time = entry.VAL > 0 ? entry.DT : slot;
        object.ioa = codec.getIOA(np + std::to_string(channel));
        if (debug)
            message("resObjects->push_back Dr=" + std::to_string(channel) + " dt=" +
                        Converter::getDateTimeShortStr(object.time) + " val=" + Converter::ToString(object.values[0]),
                    tools::MSG_DEBUG, source);
        out.push_back(std::move(object));
        slot += SLOT_SECONDS;
    }
    return true;
}

// The order is fixed: hold, confirmation, reads, end of the transaction, data, termination,
// release. The returns here go through releaseHeld(), and a failed read does so in serve(); a link
// left holding would keep back later replies. A class without a branch below gets confirmation and
// termination with no data between.
IEC10xException StationServices::sendResponse(const IEC10xObject& request) {
    DataClass qcc = static_cast<DataClass>(request.values.empty() ? 0 : static_cast<int>(request.values[0]));
    // The confirmation goes out with the answer in one write, or at the
    // first pause of a wait for the data base.
    link->holdFrames();
    sendAC_packet(nullptr, C_CI_NA_1, ACTIVATION_CON, qcc);

    ReadTransaction reads = readTransaction();
    std::string np;
    const std::optional<int> meter = findMeter(request, np);
    // An unknown meter is no protocol error: the master gets a confirmation and a termination with
    // no data between them.
    if (!meter) {
        reads.reset();
        message("Can not find meter with np: " + np, tools::MSG_ERROR);
        sendAC_packet(nullptr, C_CI_NA_1, ACTIVATION_TERM, qcc);
        return releaseHeld(IEC10xException(NoErrors));
    }
    // The request carries no time: the day asked for is today's. The newest
    // values (class 1) need no day, and its local midnight costs a request.
    const auto today = [] { return Converter::EmptyTime(tools::now()); };
    const int id = *meter;
    ObjectList objects;
    RequestType answer = M_ME_TF_1;
    if (qcc == USER_CLASS4) {
        answer = MEASURE_12;
        makeUSERC4packet(id, 0, today(), np + "0", objects);
    } else if (qcc == USER_CLASS5) {
        answer = EVENTS_30;
        makeUSERC5packet(id, np, objects);
    } else if (qcc >= USER_CLASS1 && qcc <= USER_CLASS3) {
        answer = qcc == USER_CLASS1 ? M_ME_TF_1 : qcc == USER_CLASS2 ? M_IT_TB_1 : PROFILE_48;
        const long dayStart = qcc == USER_CLASS1 ? 0 : today();
        // Without a named channel this covers 1 to 4, while sendSyncResponse() goes up to 9. A
        // channel without data adds no object, and the others are still sent.
        for (int channel : channelsOf(IEC10x::getIOADr(request), 4)) {
            IEC10xObject object;
            bool made = qcc == USER_CLASS1   ? makeUSERC1packet(id, channel, np, object)
                        : qcc == USER_CLASS2 ? makeUSERC2packet(id, channel, dayStart, np, object)
                                             : makeUSERC3packet(id, channel, dayStart, np, object);
            if (made) objects.push_back(std::move(object));
        }
    }
    // Ended before sending because sendAsdu() may wait for confirmations at a full window, and the
    // read transaction would stay open for as long.
    reads.reset();
    IEC10xException sent(NoErrors);
    if (!objects.empty()) {
        message("Sending data : " + IEC10x::getDataTypeStr(qcc) + " objects count = " + std::to_string(objects.size()),
                tools::MSG_INFO);
        sent = sendData(answer, qcc, objects);
    }
    // The termination closes a complete answer, so it is left out when a data frame failed.
    if (sent == NoErrors) sent = sendAC_packet(nullptr, C_CI_NA_1, ACTIVATION_TERM, qcc);
    return releaseHeld(sent);
}

// Keeps the same order as sendResponse(), but the kind comes from the first value and the day from
// the request's own time. Confirmation and termination repeat the request's object, where
// sendResponse() sends them without one.
IEC10xException StationServices::sendSyncResponse(const IEC10xObject& request) {
    link->holdFrames();
    sendAC_packet(&request, SYNC_REQUEST, ACTIVATION_CON, static_cast<DataClass>(0));
    const int kind = request.values.empty() ? 0 : static_cast<int>(request.values[0]);
    message("Get sync request type: " + IEC10x::getSyncReqTypeStr(kind, request), tools::MSG_INFO);

    ReadTransaction reads = readTransaction();
    std::string np;
    const std::optional<int> meter = findMeter(request, np);
    if (!meter) {
        reads.reset();
        message("Can not find meter with np: " + np, tools::MSG_ERROR);
        sendAC_packet(&request, SYNC_REQUEST, ACTIVATION_TERM, static_cast<DataClass>(0));
        return releaseHeld(IEC10xException(NoErrors));
    }
    const int id = *meter;
    const int requested = IEC10x::getIOADr(request);
    // The start of the requested day serves the kinds read by whole days; the event and multim
    // reads get request.time as it came.
    const long dayStart = Converter::EmptyTime(request.time);
    ObjectList objects;
    std::list<ObjectList> channelLists;
    RequestType answer = TIME_ANSWER;
    // The result of the last maker run. It starts true, so an unsupported kind passes on to the
    // sending step with no objects, and its confirmation is followed by the termination alone.
    bool lastMade = true;
    switch (kind) {
        case SR_TIME: {
            IEC10xObject object;
            object.ioa = codec.getIOA("011");
            object.time = tools::now();
            objects.push_back(std::move(object));
            break;
        }
        case SR_PROFILE:
        case SR_CURRENT:
        case SR_DAY_BEGIN: {
            answer = kind == SR_PROFILE ? PROFILE_48 : COUNTERS_5;
            std::vector<int> channels = channelsOf(requested, 9);
            // Day-begin values go out from the highest channel down, 9 to 1 when none is named.
            if (kind == SR_DAY_BEGIN) std::reverse(channels.begin(), channels.end());
            for (int channel : channels) {
                IEC10xObject object;
                lastMade = kind == SR_PROFILE   ? makeUSERC3packet(id, channel, dayStart, np, object)
                           : kind == SR_CURRENT ? makeUSERC9current(id, channel, np, object)
                                                : makeUSERC7packet(id, channel, dayStart, np, object);
                if (lastMade) objects.push_back(std::move(object));
            }
            break;
        }
        case SR_EVENTS:
            answer = EVENTS_30;
            lastMade = makeUSERC8packet(id, request.time, np, objects);
            break;
        case SR_MULTIM:
            answer = MEASURE_12;
            lastMade = makeUSERC4packet(id, 1, request.time, np + "1", objects);
            break;
        case SR_BILLING:
            answer = M_IT_TB_1;
            if (requested == 0) {
                for (int channel = 1; channel <= 9; ++channel) {
                    // The list is added before it is filled, so a channel without rows leaves an
                    // empty one, which sendBillingGroups() passes over. Separate lists keep two
                    // channels out of the same frame: 48 rows make three full frames for their
                    // channel.
                    channelLists.emplace_back();
                    lastMade = makeUSERC9list(id, channel, dayStart, np, channelLists.back());
                }
            } else {
                lastMade = makeUSERC9list(id, requested, dayStart, np, objects);
            }
            break;
        default: message("Unsupported sync request type: " + std::to_string(kind), tools::MSG_ERROR); break;
    }
    reads.reset();
    const bool firstChannelEmpty = channelLists.empty() || channelLists.front().empty();
    if (!lastMade && objects.empty() && firstChannelEmpty) {
        message("No data in DB for meter with np: " + np, tools::MSG_INFO);
    } else {
        message("Sending data: " + IEC10x::getSyncReqTypeStr(kind, request) +
                    " objects count = " + std::to_string(objects.size()), tools::MSG_INFO);
        if (kind == SR_BILLING) {
            // A single named channel was gathered in objects; copied into the list of lists, it
            // takes the same path as a request for nine channels.
            if (!objects.empty()) channelLists.push_front(objects);
        }
        IEC10xException sent = kind == SR_BILLING ? sendBillingGroups(channelLists)
                                                  : sendData(answer, static_cast<DataClass>(0), objects);
        if (sent != NoErrors) return releaseHeld(sent);
    }
    sendAC_packet(&request, SYNC_REQUEST, ACTIVATION_TERM, static_cast<DataClass>(0));
    // The result of the termination may be dropped: the frame is held like the rest, and a failure
    // to write it comes back from this release.
    return releaseHeld(IEC10xException(NoErrors));
}

}  // namespace iec10x
