/*
 * Client bytes go in, whole HDLC frames are cut out of them, and the frames' requests are answered
 * from a MeterDescription as the bytes a meter would send. State::feed collects input, onFrame
 * dispatches on the frame kind, onInformation unwraps the request, onApdu picks the service, and
 * sendApdu cuts its answer into segments that leave through emitSegment and emit, where injected
 * damage is applied. A client must connect with SNRM and then open an association with an AARQ
 * before data requests are served. State does no locking of its own: the MeterEngine methods that
 * touch it hold mutex_ first.
 */
#include "meterengine.h"

#include <algorithm>
#include <ctime>
#include <deque>

#include "clock/clock.h"
#include "simcalendar.h"

namespace metersim {

namespace {

// The one attribute the engine can serve by itself: valueOf and onSet fall back to it when the
// description has no entry for it.
const CosemAttribute clockTime = CosemAttribute::of(8, "0.0.1.0.0.255", 2);

// Data-access results and service errors the meter answers with.
constexpr unsigned char hardwareFault = 0x01;
constexpr unsigned char objectUndefined = 0x04;
constexpr unsigned char readWriteDenied = 0x03;
constexpr unsigned char typeUnmatched = 0x0C;
constexpr unsigned char blockNumberInvalid = 0x13;

// Conformance bits (24, the first the most significant) the meter offers
// with logical names: attribute 0 and block transfer with get, block
// transfer with set, get, set, selective access, action.
constexpr std::uint32_t attribute0WithGet = 1u << (23 - 10);
constexpr std::uint32_t blockTransferWithGet = 1u << (23 - 11);
// Both masks above lie inside this value: 1 << 13 is 0x2000 and 1 << 12 is 0x1000. onAarq ANDs it
// with the client's proposal, so a service added here still needs the client to ask for it.
constexpr std::uint32_t ownConformance = 0x00381D;

// What the association request proposes.
struct Proposal {
    // Stands when the AARQ carries no context element; 0x02 in its place selects short names.
    unsigned char context = 0x01;
    Bytes authentication;
    std::uint32_t conformance = 0;
    // Zero both when the client proposes zero and when no InitiateRequest could be read, so
    // refuseZeroPduSize refuses either.
    unsigned pduSize = 0;
};

// The InitiateRequest inside the user-information: 01, then the optional
// dedicated key, response-allowed and quality of service, the DLMS
// version, the conformance 5F 1F 04 00 xx xx xx and the PDU size.
bool parseInitiate(const unsigned char* p, std::size_t n, Proposal& proposal) {
    std::size_t i = 0;
    // Moves i on and tells whether it is still within n. Landing exactly on n counts as success,
    // which is why p[i] is read only after a separate check of i against n.
    auto take = [&](std::size_t count) { return (i += count) <= n; };
    if (n < 1 || p[0] != 0x01 || !take(1)) return false;
    if (i >= n) return false;
    if (p[i] == 0x01) {
        // The first step goes from the presence byte to the key length, the second over the length
        // and the key together: a 16-byte key takes 1 + 16 bytes.
        if (!take(1) || i >= n || !take(1u + p[i])) return false;
    } else if (!take(1)) {
        return false;
    }
    for (int optional = 0; optional < 2; ++optional) {
        if (i >= n) return false;
        // A present optional is 01 and one value byte, an absent one a single 00.
        if (!take(p[i] == 0x01 ? 2 : 1)) return false;
    }
    if (!take(1)) return false;  // DLMS version
    // Nine bytes are needed: 5F 1F 04, the unused-bits byte (not checked), three of conformance
    // and two of PDU size. The proposal is written only after this test, so a malformed request
    // leaves its defaults.
    if (i + 9 > n || p[i] != 0x5F || p[i + 1] != 0x1F || p[i + 2] != 0x04) return false;
    proposal.conformance = static_cast<std::uint32_t>(p[i + 4]) << 16 | p[i + 5] << 8 | p[i + 6];
    proposal.pduSize = static_cast<unsigned>(p[i + 7]) << 8 | p[i + 8];
    return true;
}

Proposal parseAarq(const Bytes& apdu) {
    Proposal proposal;
    // The declared length and the bytes really received both bound the walk. With fewer than two
    // bytes the loop does not run and the defaults are returned.
    std::size_t end = std::min(apdu.size(), static_cast<std::size_t>(2) + (apdu.size() > 1 ? apdu[1] : 0));
    for (std::size_t i = 2; i + 1 < end;) {
        unsigned char tag = apdu[i];
        std::size_t n = apdu[i + 1];
        // An element that overruns the end stops the walk; what was read before it stays in the
        // proposal.
        if (i + 2 + n > end) break;
        const unsigned char* value = apdu.data() + i + 2;
        // The value is 06 07 and the seven bytes of the object identifier, whose last byte tells
        // logical from short names.
        if (tag == 0xA1 && n == 9) proposal.context = value[8];
        if (tag == 0xAC && n >= 2) {
            // The value as sent, also where its element runs one byte past
            // the declared AC length (NIK clients send AC 12 80 11 ...).
            std::size_t inner = std::min<std::size_t>(value[1], end - (i + 4));
            proposal.authentication.assign(value + 2, value + 2 + inner);
            // Moves the walk past what was really taken. For AC 12 80 11, n is 18 but 2 + 17 is
            // 19; stepping by 18 would read the last password byte as the next tag.
            n = std::max(n, 2 + inner);
        }
        if (tag == 0xBE && n >= 2 && value[0] == 0x04) parseInitiate(value + 2, std::min<std::size_t>(value[1], n - 2), proposal);
        i += 2 + n;
    }
    return proposal;
}

// A clock SET as a standard meter takes it: a deviation (the offset in
// force, minutes, UTC = local + deviation) places the time in UTC whatever
// the status; without one (0x8000) the fields are the meter's own wall-clock
// time (at its own fixed deviation, or local time), the daylight-saving bit
// of the status telling which hour is meant. Nothing for a value out of range.
std::optional<long> clockSetTime(const unsigned char* b, const encode::ClockZone& own) {
    // b must hold 12 bytes, which onSet checks before the call. The hundredths in b[8] are
    // ignored.
    unsigned year = static_cast<unsigned>(b[0]) << 8 | b[1];
    int dayOfWeek = b[4];
    if (year == 0xFFFF || b[2] < 1 || b[2] > 12 || b[3] < 1 || b[3] > 31) return std::nullopt;
    if (dayOfWeek != 0xFF && (dayOfWeek < 1 || dayOfWeek > 7)) return std::nullopt;
    // Seconds may be left unspecified as 0xFF and then count as 0; an unspecified hour or minute
    // fails the range test.
    if (b[5] > 23 || b[6] > 59 || (b[7] != 0xFF && b[7] > 59)) return std::nullopt;
    auto deviation = static_cast<std::int16_t>(b[9] << 8 | b[10]);
    // 0x8000 read as a signed number is -32768, so it has to be told apart before the range test
    // below, which would refuse it.
    bool deviationGiven = static_cast<std::uint16_t>(deviation) != 0x8000;
    if (deviationGiven && (deviation < -720 || deviation > 720)) return std::nullopt;
    std::tm fields{};
    fields.tm_year = static_cast<int>(year) - 1900;
    fields.tm_mon = b[2] - 1;
    fields.tm_mday = b[3];
    fields.tm_hour = b[5];
    fields.tm_min = b[6];
    fields.tm_sec = b[7] == 0xFF ? 0 : b[7];
    bool statusGiven = b[11] != 0xFF;
    bool daylightSaving = statusGiven && (b[11] & 0x80) != 0;
    // timegm reads the fields as UTC and the deviation then shifts them: 12:00 with FF C4, which
    // is -60 minutes, gives 11:00 UTC.
    if (deviationGiven) return static_cast<long>(timegm(&fields)) + deviation * 60L;
    if (own.deviation) return static_cast<long>(timegm(&fields)) + *own.deviation * 60L;
    // Leaves it to mktime to decide whether summer time is in force, by the time zone of the
    // process.
    fields.tm_isdst = -1;
    std::time_t wall = std::mktime(&fields);
    if (wall == static_cast<std::time_t>(-1)) return std::nullopt;
    if (!statusGiven) return static_cast<long>(wall);
    // Moves the result by an hour where mktime and the status bit disagree. In the hour that
    // occurs twice in autumn, if mktime took the summer one and the bit is clear, 3600 seconds are
    // added to reach the winter one; in the opposite case they are taken off.
    return static_cast<long>(wall) + ((summerTimeAt(static_cast<long>(wall)) ? 1 : 0) - (daylightSaving ? 1 : 0)) * 3600L;
}

// The one below a sequence number, modulo 8.
unsigned char previous(unsigned char n) { return static_cast<unsigned char>((n + 7) & 0x07); }

// onApdu and the handlers use 01 01 for a data request without an association and 01 02 for a
// service or request layout they do not take.
Bytes exceptionResponse(unsigned char stateError, unsigned char serviceError) {
    return {0xD8, stateError, serviceError};
}

// The value of parameter id in an SNRM parameter block, 0 when absent.
std::size_t snrmParameter(const Bytes& info, unsigned char id) {
    if (info.size() < 3 || info[0] != 0x81 || info[1] != 0x80) return 0;
    std::size_t end = std::min(info.size(), static_cast<std::size_t>(3) + info[2]);
    for (std::size_t i = 3; i + 1 < end;) {
        std::size_t n = info[i + 1];
        // A parameter that overruns the block ends the search with 0, so the caller treats a
        // broken block like one without the parameter.
        if (i + 2 + n > end) return 0;
        if (info[i] == id) {
            std::size_t value = 0;
            // The value is big-endian and may have any number of bytes: 80 and 00 80 both give
            // 128.
            for (std::size_t k = 0; k < n; ++k) value = (value << 8) | info[i + 2 + k];
            return value;
        }
        i += 2 + n;
    }
    return 0;
}

}  // namespace

class MeterEngine::State {
public:
    // The initialisers read d, so d must stay declared before clockOffset and maxInfo: members are
    // initialised in the order of declaration. The offset is copied once, and a later change of
    // d.clockOffset through update does not move the running clock.
    explicit State(MeterDescription description)
        : d(std::move(description)), clockOffset(d.clockOffset), maxInfo(d.maxInformation) {}

    void feed(const unsigned char* data, std::size_t count, Bytes& out);

    MeterDescription d;
    // Seconds added to tools::now() to get the meter's time; a clock SET and setClockOffset both
    // replace it.
    long clockOffset;
    // Keyed by the value of sent at which the damage falls. Entries are not removed, but each
    // number comes up only once because sent only grows.
    std::map<int, Fault> faults;
    int sent = 0;
    std::deque<Bytes> received;
    bool associated = false;
    // Counts over the life of the engine: a new link or association does not reset it.
    int aarqsInOpenAssociation = 0;

private:
    void onFrame(const Bytes& bytes, const ClientFrame& frame, Bytes& out);
    void onSnrm(const ClientFrame& frame, Bytes& out);
    void onSupervisory(const ClientFrame& frame, Bytes& out);
    void onInformation(const ClientFrame& frame, Bytes& out);
    void emit(Bytes frame, Bytes& out);
    // An I-frame of the reply being sent, with the line's damage to it.
    void emitSegment(Bytes& out);
    void spoil(Fault fault, Bytes& frame);
    void sendApdu(const Bytes& apdu, Bytes& out);
    void sendNextSegment(Bytes& out);

    Bytes onApdu(const Bytes& apdu);
    Bytes onAarq(const Bytes& apdu);
    Bytes aare(unsigned char context, unsigned char result, unsigned char diagnostic, const Bytes& userInformation);
    Bytes onGet(const Bytes& apdu);
    Bytes onGetNext(const Bytes& apdu);
    Bytes onSet(const Bytes& apdu);
    Bytes onRead(const Bytes& apdu);
    Bytes block(unsigned number);
    std::optional<Bytes> valueOf(const GetRequest& request);

    Bytes input_;
    bool connected_ = false;
    // Both counts run modulo 8: received is the N(S) expected from the client next, sent the N(R)
    // with which it acknowledges the meter's last I-frame.
    LinkSequence sequence_;
    ClientFrame client_;
    // The most bytes in the information field of one I-frame, agreed anew at each SNRM.
    std::size_t maxInfo;
    std::uint32_t granted_ = 0;
    // Segments of the current reply still to go out. While it is not empty, a new request is taken
    // as a poll for the next one.
    std::deque<Bytes> pending_;
    // Kept as built, before any damage, so that a repeat starts from the whole frame. Empty until
    // the link has carried a reply.
    Bytes lastIFrame_;
    // The damage of the request served last, and what the line does to each
    // frame of its reply, repeats included.
    std::optional<ReplyDamage> damage_;
    std::optional<Fault> replyFault_;
    // The Data of a transfer in blocks, cut as the description said when it began.
    Bytes blockData_;
    std::size_t blockSize_ = 0;
    // Repeated in every block of the transfer, whatever invoke byte the later requests carry.
    unsigned char blockInvoke_ = 0;
};

void MeterEngine::State::feed(const unsigned char* data, std::size_t count, Bytes& out) {
    input_.insert(input_.end(), data, data + count);
    for (;;) {
        // Bytes before the first flag are noise and are dropped; without a flag the whole buffer
        // goes.
        auto flag = std::find(input_.begin(), input_.end(), hdlc::flag);
        input_.erase(input_.begin(), flag);
        ClientFrame frame;
        std::size_t size = 0;
        Scan scan = scanFrame(input_, size, frame);
        // The start of a frame stays in input_ and is scanned again when more bytes come, so the
        // client's data may be cut anywhere.
        if (scan == Scan::Incomplete) return;
        if (scan == Scan::Bad) {
            // Only the flag is dropped, not the whole stretch: a good frame may begin at the next
            // flag inside it.
            input_.erase(input_.begin());
            continue;
        }
        Bytes bytes(input_.begin(), input_.begin() + static_cast<long>(size));
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(size));
        onFrame(bytes, frame, out);
    }
}

void MeterEngine::State::onFrame(const Bytes& bytes, const ClientFrame& frame, Bytes& out) {
    // A frame for another meter on the line goes unanswered.
    if (frame.upper != d.address.upper || (frame.lower >= 0 && frame.lower != d.address.lower)) return;
    received.push_back(bytes);
    if (received.size() > receivedKept) received.pop_front();
    client_ = frame;
    // Only the header is needed, to address replies, including segments that go out on later
    // polls.
    client_.info.clear();

    if (frame.isCommand(hdlc::snrm)) return onSnrm(frame, out);
    if (frame.isCommand(hdlc::disc)) {
        // The answer depends on connected_ as it was, so it has to be built before the next line
        // clears it: UA closes an open link, DM says there was none.
        emit(serverFrame(client_, (connected_ ? hdlc::ua : hdlc::dm) | hdlc::pollFinal), out);
        connected_ = associated = false;
        return;
    }
    if (!connected_) return emit(serverFrame(client_, hdlc::dm | hdlc::pollFinal), out);
    if (frame.isSupervisory()) return onSupervisory(frame, out);
    if (frame.isInformation()) return onInformation(frame, out);
}

void MeterEngine::State::onSnrm(const ClientFrame& frame, Bytes& out) {
    // An SNRM on an open link starts over as well. Numbers, waiting segments or a half-read block
    // transfer left from the old link would otherwise mix with the new one.
    connected_ = true;
    associated = false;
    sequence_ = {};
    pending_.clear();
    lastIFrame_.clear();
    blockData_.clear();
    // What the client can receive bounds what the meter sends.
    std::size_t clientReceive = snrmParameter(frame.info, 0x06);
    maxInfo = std::min<std::size_t>(d.maxInformation, 243);
    // With 128 in the description and 64 from the client, 64 is used; a client that names no size
    // leaves the description's value, capped above.
    if (clientReceive > 0) maxInfo = std::min(maxInfo, clientReceive);
    // The length 0x14 is 20: two sizes of 4 bytes and two windows of 6. The same size is announced
    // for both directions, and the windows of 1 mean that each I-frame waits for its
    // acknowledgement.
    Bytes parameters{0x81, 0x80, 0x14, 0x05, 0x02, static_cast<unsigned char>(maxInfo >> 8),
                     static_cast<unsigned char>(maxInfo), 0x06, 0x02, static_cast<unsigned char>(maxInfo >> 8),
                     static_cast<unsigned char>(maxInfo), 0x07, 0x04, 0x00, 0x00, 0x00, 0x01,
                     0x08, 0x04, 0x00, 0x00, 0x00, 0x01};
    emit(serverFrame(client_, hdlc::ua | hdlc::pollFinal, parameters), out);
}

void MeterEngine::State::onSupervisory(const ClientFrame& frame, Bytes& out) {
    // The client polls without having seen the meter's last I-frame: it is
    // sent again. An N(R) that acknowledges neither it nor the one before
    // is out of sequence and ignored.
    if (frame.receiveSequence() != sequence_.sent) {
        // If sent is 3, an N(R) of 2 means the last I-frame did not arrive. The stored frame goes
        // again under its old number, so the sequence does not move.
        if (frame.receiveSequence() == previous(sequence_.sent) && !lastIFrame_.empty()) emitSegment(out);
        return;
    }
    // The matching N(R) acknowledges the last segment and so releases the next one; with nothing
    // waiting, the poll gets a plain receive-ready.
    if (!pending_.empty()) return sendNextSegment(out);
    emit(serverFrame(client_, sequence_.receiveReady()), out);
}

void MeterEngine::State::onInformation(const ClientFrame& frame, Bytes& out) {
    bool inSequence = frame.sendSequence() == sequence_.received && frame.receiveSequence() == sequence_.sent;
    if (!inSequence) {
        // The request taken last, sent again with the same numbers: its
        // answer was lost and goes again. Any other numbering is ignored.
        bool repeat = frame.sendSequence() == previous(sequence_.received) &&
                      frame.receiveSequence() == previous(sequence_.sent);
        // With both counts at 1, a repeated request carries N(S) 0 and N(R) 0. It is not run
        // again, so a SET does not take effect twice.
        if (repeat && !lastIFrame_.empty()) emitSegment(out);
        return;
    }
    // Counted before the content is looked at, so a frame whose content is then dropped still uses
    // up its number.
    sequence_.received = (sequence_.received + 1) & 0x07;
    // While a reply is still going out in segments, an I-frame acknowledges
    // the segment and polls for the next one; the request in it is not
    // served. A client that leaves a reply unfinished gets the rest of it.
    if (!pending_.empty()) return sendNextSegment(out);
    const Bytes& info = frame.info;
    // Requires the three header bytes of a request and at least one byte after them; onApdu reads
    // its first byte without a check of its own.
    if (info.size() < 4 || info[0] != 0xE6 || info[1] != 0xE6 || info[2] != 0x00) return;
    // onGet and onRead set this anew while serving, so damage from the previous request must be
    // gone before the call.
    damage_.reset();
    Bytes response = onApdu(Bytes(info.begin() + 3, info.end()));
    replyFault_ = damage_ ? damage_->frames : std::nullopt;
    // Shortens the APDU before it is framed, so the frames themselves stay well formed. A limit of
    // 0 empties the response and the request goes unanswered.
    if (damage_ && damage_->apduBytes) response.resize(std::min(response.size(), *damage_->apduBytes));
    if (!response.empty()) sendApdu(response, out);
}

void MeterEngine::State::spoil(Fault fault, Bytes& frame) {
    // A frame can arrive here already emptied by the reply's own damage, and the cases below index
    // into it.
    if (frame.empty()) return;
    switch (fault) {
        // The last byte is the closing flag, so this is the second byte of the checksum.
        case Fault::CorruptFcs: frame[frame.size() - 2] ^= 0xFF; break;
        case Fault::DropByte: frame.erase(frame.begin() + static_cast<long>(frame.size() / 2)); break;
        case Fault::Silence: frame.clear(); break;
        case Fault::Truncate: frame.resize(frame.size() / 2); break;
        case Fault::OversizedLength: frame[2] = 0xFF; break;
    }
}

void MeterEngine::State::emit(Bytes frame, Bytes& out) {
    // The number is used up before the damage, so a silenced frame counts as sent too. The first
    // frame is number 0.
    auto fault = faults.find(sent++);
    if (fault != faults.end()) spoil(fault->second, frame);
    out.insert(out.end(), frame.begin(), frame.end());
}

void MeterEngine::State::emitSegment(Bytes& out) {
    Bytes frame = lastIFrame_;
    // Damage tied to the request comes first, on a copy; emit may then add damage tied to the
    // frame number.
    if (replyFault_) spoil(*replyFault_, frame);
    emit(std::move(frame), out);
}

void MeterEngine::State::sendApdu(const Bytes& apdu, Bytes& out) {
    // The header stands once, ahead of the APDU, and counts toward the first segment: with maxInfo
    // 128, an APDU of 300 bytes makes 303, sent as 128, 128 and 47. Only the first goes out now.
    Bytes info{0xE6, 0xE7, 0x00};
    info.insert(info.end(), apdu.begin(), apdu.end());
    for (std::size_t at = 0; at < info.size(); at += maxInfo) {
        std::size_t end = std::min(info.size(), at + maxInfo);
        pending_.emplace_back(info.begin() + static_cast<long>(at), info.begin() + static_cast<long>(end));
    }
    sendNextSegment(out);
}

void MeterEngine::State::sendNextSegment(Bytes& out) {
    // Callers make sure a segment is waiting. It is taken off the queue before the frame is built,
    // because what remains decides whether the frame is marked as having more to follow.
    Bytes segment = std::move(pending_.front());
    pending_.pop_front();
    lastIFrame_ = serverFrame(client_, sequence_.informationControl(), segment, !pending_.empty());
    emitSegment(out);
}

Bytes MeterEngine::State::onApdu(const Bytes& apdu) {
    unsigned char tag = apdu[0];
    if (tag == 0x60) return onAarq(apdu);
    if (tag == 0x62) {
        // A release ends the association but not the link, so the client may send another AARQ
        // without a new SNRM.
        associated = false;
        return {0x63, 0x03, 0x80, 0x01, 0x00};
    }
    // Comes before the association test, so an unknown service gets the same answer with or
    // without an association.
    if (tag != 0xC0 && tag != 0xC1 && tag != 0x05) return exceptionResponse(0x01, 0x02);
    // Any data request outside an accepted association.
    if (!associated) return exceptionResponse(0x01, 0x01);
    if (tag == 0x05) return onRead(apdu);
    if (apdu.size() < 2) return exceptionResponse(0x01, 0x02);
    if (tag == 0xC0 && apdu[1] == 0x01) return onGet(apdu);
    if (tag == 0xC0 && apdu[1] == 0x02) return onGetNext(apdu);
    if (tag == 0xC1 && apdu[1] == 0x01) return onSet(apdu);
    return exceptionResponse(0x01, 0x02);
}

Bytes MeterEngine::State::onAarq(const Bytes& apdu) {
    Proposal proposal = parseAarq(apdu);
    // A client opens an association once per link; a second AARQ means it
    // lost track of the one it has.
    if (associated) ++aarqsInOpenAssociation;
    // Cleared before the checks, so a refused AARQ also ends the association that was open.
    associated = false;
    // An empty password in the description accepts whatever the client sends, or nothing at all.
    if (!d.authentication.empty() && proposal.authentication != d.authentication) {
        return aare(proposal.context, 1, 13, {});  // rejected-permanent, authentication-failure
    }
    if (d.refuseZeroPduSize && proposal.pduSize == 0) {
        // rejected-permanent, no-reason-given; ConfirmedServiceError initiateError pdu-size.
        return aare(proposal.context, 1, 1, {0x0E, 0x01, 0x06, 0x03});
    }
    associated = true;
    bool shortNames = proposal.context == 0x02;
    if (shortNames) {
        // A fixed answer: conformance 18 02 20, PDU size 01 F4, which is 500, and FA 00 as the
        // name that marks short-name referencing. Logical names end in 00 07 instead.
        return aare(proposal.context, 0, 0, {0x08, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, 0x18, 0x02, 0x20, 0x01, 0xF4,
                                             0xFA, 0x00});
    }
    // Only what was proposed is granted.
    granted_ = proposal.conformance & ownConformance;
    // A proposal of 0x00501F leaves 0x00101D: GET may use blocks, but attribute 0 is refused
    // because its bit 0x2000 was not proposed.
    return aare(proposal.context, 0, 0,
                {0x08, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00, static_cast<unsigned char>(granted_ >> 16),
                 static_cast<unsigned char>(granted_ >> 8), static_cast<unsigned char>(granted_), 0x01, 0xF4, 0x00,
                 0x07});
}

Bytes MeterEngine::State::aare(unsigned char context, unsigned char result, unsigned char diagnostic,
                               const Bytes& userInformation) {
    Bytes body{0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, context,
               0xA2, 0x03, 0x02, 0x01, result, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, diagnostic};
    // Extra members belong to an acceptance only and must stand before the user-information. All
    // lengths here are single bytes, so the body has to stay below 128; without extras an
    // acceptance takes 23 + 18 = 41.
    if (result == 0) body.insert(body.end(), d.aareMembers.begin(), d.aareMembers.end());
    if (!userInformation.empty()) {
        // The outer length also covers the 04 and the inner length: 14 bytes of user-information
        // give BE 10 04 0E.
        body.insert(body.end(), {0xBE, static_cast<unsigned char>(userInformation.size() + 2), 0x04,
                                 static_cast<unsigned char>(userInformation.size())});
        body.insert(body.end(), userInformation.begin(), userInformation.end());
    }
    Bytes response{0x61, static_cast<unsigned char>(body.size())};
    response.insert(response.end(), body.begin(), body.end());
    return response;
}

std::optional<Bytes> MeterEngine::State::valueOf(const GetRequest& request) {
    auto object = d.objects.find(request.target);
    // An entry in the description comes before the built-in clock, so a description can replace
    // the clock's value.
    if (object != d.objects.end()) return object->second(request);
    if (request.target == clockTime) return encode::octets(encode::dateTime(tools::now() + clockOffset, d.clockZone));
    return std::nullopt;
}

Bytes MeterEngine::State::onGet(const Bytes& apdu) {
    // C0 01 invoke class(2) name(6) attribute access [selector parameters]
    if (apdu.size() < 13) return exceptionResponse(0x01, 0x02);
    unsigned char invoke = apdu[2];
    GetRequest request;
    request.target.classId = static_cast<std::uint16_t>((apdu[3] << 8) | apdu[4]);
    std::copy(apdu.begin() + 5, apdu.begin() + 11, request.target.obis.begin());
    request.target.attribute = apdu[11];
    // With access 0 the access bytes stay empty and anything after byte 12 is ignored.
    if (apdu[12] != 0) request.access.assign(apdu.begin() + 13, apdu.end());
    // Attribute 0 (all attributes) only when negotiated.
    if (request.target.attribute == 0 && !(granted_ & attribute0WithGet)) {
        return {0xC4, 0x01, invoke, 0x01, hardwareFault};
    }
    // Damage is looked up before the refusals, so that a refusal can be damaged as well. Where
    // getDamages yields a value for this request, it replaces the fixed one.
    auto damaged = d.damagedGets.find(request.target);
    if (damaged != d.damagedGets.end()) damage_ = damaged->second;
    auto chosenDamage = d.getDamages.find(request.target);
    if (chosenDamage != d.getDamages.end()) {
        if (std::optional<ReplyDamage> spoiled = chosenDamage->second(request)) damage_ = spoiled;
    }
    auto refusal = d.refusals.find(request.target);
    if (refusal != d.refusals.end()) return {0xC4, 0x01, invoke, 0x01, refusal->second};
    auto chosen = d.getRefusals.find(request.target);
    if (chosen != d.getRefusals.end()) {
        if (std::optional<unsigned char> result = chosen->second(request)) return {0xC4, 0x01, invoke, 0x01, *result};
    }
    std::optional<Bytes> data = valueOf(request);
    if (!data) return {0xC4, 0x01, invoke, 0x01, objectUndefined};
    // Data of exactly blockSize still goes whole, and so does longer data when the client did not
    // negotiate block transfer; HDLC segments then carry it.
    if (d.blockSize > 0 && data->size() > d.blockSize && (granted_ & blockTransferWithGet)) {
        // Kept until the next transfer in blocks or SNRM, so a block can be asked for again, even
        // after the last one.
        blockData_ = std::move(*data);
        blockSize_ = d.blockSize;
        blockInvoke_ = invoke;
        return block(1);
    }
    Bytes response{0xC4, 0x01, invoke, 0x00};
    response.insert(response.end(), data->begin(), data->end());
    return response;
}

Bytes MeterEngine::State::onGetNext(const Bytes& apdu) {
    // C0 02 invoke block-number(4): the number of the last block received.
    if (apdu.size() < 7) return exceptionResponse(0x01, 0x02);
    unsigned received = (static_cast<unsigned>(apdu[3]) << 24) | (apdu[4] << 16) | (apdu[5] << 8) | apdu[6];
    // Rounds up: 250 bytes in blocks of 100 give (250 + 99) / 100 = 3. With no transfer the count
    // is 0 and every number is refused below.
    std::size_t blocks = blockData_.empty() ? 0 : (blockData_.size() + blockSize_ - 1) / blockSize_;
    // With three blocks, 1 and 2 are answered with blocks 2 and 3, while 0 and 3 are refused. This
    // keeps the number passed to block within the data.
    if (received < 1 || received >= blocks) {
        Bytes refusal{0xC4, 0x02, apdu[2], 0x01};
        encode::putBigEndian(refusal, received + 1, 4);
        refusal.insert(refusal.end(), {0x01, blockNumberInvalid});
        return refusal;
    }
    return block(received + 1);
}

Bytes MeterEngine::State::block(unsigned number) {
    // Blocks count from 1, and the callers keep the number in range. Of 250 bytes in blocks of
    // 100, block 3 runs from 200 to 250 and is marked last.
    std::size_t from = (number - 1) * blockSize_;
    std::size_t to = std::min(blockData_.size(), from + blockSize_);
    bool last = to == blockData_.size();
    Bytes response{0xC4, 0x02, blockInvoke_, static_cast<unsigned char>(last ? 1 : 0)};
    encode::putBigEndian(response, number, 4);
    // Raw data with its A-XDR length, the shortest form unless told otherwise.
    response.push_back(0x00);
    Bytes length = encode::length(to - from);
    // Pads one- and two-byte lengths to three: 100 goes as 82 00 64 instead of 64. Lengths from
    // 256 up already have three bytes, so the high byte here is rightly 0.
    if (d.longBlockLengths && length.size() < 3) length = {0x82, 0x00, static_cast<unsigned char>(to - from)};
    response.insert(response.end(), length.begin(), length.end());
    response.insert(response.end(), blockData_.begin() + static_cast<long>(from),
                    blockData_.begin() + static_cast<long>(to));
    return response;
}

Bytes MeterEngine::State::onSet(const Bytes& apdu) {
    // C1 01 invoke class(2) name(6) attribute access(0) Data
    if (apdu.size() < 14 || apdu[12] != 0) return exceptionResponse(0x01, 0x02);
    unsigned char invoke = apdu[2];
    CosemAttribute target;
    target.classId = static_cast<std::uint16_t>((apdu[3] << 8) | apdu[4]);
    std::copy(apdu.begin() + 5, apdu.begin() + 11, target.obis.begin());
    target.attribute = apdu[11];
    Bytes data(apdu.begin() + 13, apdu.end());
    // Stands when there is neither a setter nor the clock to take the value.
    unsigned char result = objectUndefined;
    auto setter = d.setters.find(target);
    // A setter for the clock attribute takes the place of the built-in clock SET, and clockOffset
    // then stays as it is.
    if (setter != d.setters.end()) {
        result = setter->second(data) ? 0x00 : readWriteDenied;
    } else if (target == clockTime) {
        std::optional<long> t;
        // Only an octet-string of 12 bytes is a date and time; another shape, like a value out of
        // range, leaves t empty and the clock unchanged.
        if (data.size() == 14 && data[0] == 0x09 && data[1] == 0x0C) t = clockSetTime(data.data() + 2, d.clockZone);
        // The clock keeps running from the value set: with now at 1000, setting 1600 stores 600.
        if (t) clockOffset = *t - tools::now();
        result = t ? 0x00 : typeUnmatched;
    }
    return {0xC5, 0x01, invoke, result};
}

Bytes MeterEngine::State::onRead(const Bytes& apdu) {
    // 05 count, then 02 hh ll (a name) or 04 hh ll Data (parameterized access).
    if (apdu.size() < 5 || (apdu[2] != 0x02 && apdu[2] != 0x04)) return exceptionResponse(0x01, 0x02);
    auto name = static_cast<std::uint16_t>((apdu[3] << 8) | apdu[4]);
    Bytes parameters;
    if (apdu[2] == 0x04) parameters.assign(apdu.begin() + 5, apdu.end());
    auto damaged = d.damagedReads.find(name);
    // Looked up before the refusal, so a refused read can be damaged too.
    if (damaged != d.damagedReads.end()) damage_ = damaged->second(parameters);
    auto refusal = d.readRefusals.find(name);
    if (refusal != d.readRefusals.end()) {
        if (std::optional<unsigned char> result = refusal->second(parameters)) return {0x0C, 0x01, 0x01, *result};
    }
    auto reader = d.shortNames.find(name);
    std::optional<Bytes> data;
    if (reader != d.shortNames.end()) {
        data = reader->second(parameters);
    } else if (d.clockShortName == name && parameters.empty()) {
        data = encode::octets(encode::dateTime(tools::now() + clockOffset, d.clockZone));
    }
    // The second 01 marks an error code, where 00 below is followed by the data.
    if (!data) return {0x0C, 0x01, 0x01, objectUndefined};
    Bytes response{0x0C, 0x01, 0x00};
    response.insert(response.end(), data->begin(), data->end());
    return response;
}

MeterEngine::MeterEngine(MeterDescription description) : state_(std::make_unique<State>(std::move(description))) {}

// Defined here because State is incomplete in the header, and unique_ptr needs the whole type to
// delete it.
MeterEngine::~MeterEngine() = default;

Bytes MeterEngine::receive(const unsigned char* data, std::size_t count) {
    // Held for the whole call, so input from several threads is not interleaved within a call. The
    // result is empty when no frame was completed or none called for an answer.
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out;
    state_->feed(data, count, out);
    return out;
}

void MeterEngine::injectFault(Fault fault, int frameNumber, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later call replaces the fault on the same numbers. Numbers already sent have no effect, so
    // to damage the next frame, start from framesSent().
    for (int i = 0; i < count; ++i) state_->faults[frameNumber + i] = fault;
}

namespace {

const std::map<std::string, Fault>& dlmsFaultsByName() {
    // Built on the first call and constant afterwards, so it can be read without the engine's
    // lock.
    static const std::map<std::string, Fault> kinds = {
        {"corrupt-fcs", Fault::CorruptFcs}, {"drop-byte", Fault::DropByte},
        {"silence", Fault::Silence},        {"truncate", Fault::Truncate},
        {"oversized-length", Fault::OversizedLength}};
    return kinds;
}

}  // namespace

std::vector<std::string> MeterEngine::faultKinds() const {
    std::vector<std::string> names;
    for (const auto& entry : dlmsFaultsByName()) names.push_back(entry.first);
    return names;
}

bool MeterEngine::injectFault(const std::string& kind, int frameNumber, int count) {
    auto found = dlmsFaultsByName().find(kind);
    if (found == dlmsFaultsByName().end()) return false;
    // The overload takes the lock. Locking here as well would deadlock, since mutex_ is not
    // recursive.
    injectFault(found->second, frameNumber, count);
    return true;
}

int MeterEngine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<Bytes> MeterEngine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {state_->received.begin(), state_->received.end()};
}

void MeterEngine::update(const std::function<void(MeterDescription&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs under the lock, so the callback must not call this engine's locking members. Handlers
    // see the change at the next request, but a new maxInformation waits for the next SNRM.
    change(state_->d);
}

long MeterEngine::clockOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->clockOffset;
}

void MeterEngine::setClockOffset(long offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->clockOffset = offset;
}

bool MeterEngine::associated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->associated;
}

int MeterEngine::aarqsInOpenAssociation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->aarqsInOpenAssociation;
}

}  // namespace metersim
