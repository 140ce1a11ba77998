/*
 * Runs a session with the meter over HDLC: it connects, associates, reads by short name and
 * disconnects. HandShakeRemoute sets the address and calls logOn, which has to succeed before
 * other reads. Those then go through exchange, which sends the request, gathers the reply with
 * GetBuffer and decodes it. GetBuffer also leaves firstInformation_ and refusal_ behind, which
 * hold only until its next call, and sending and receiving share the link's sequence counters.
 */
#include "zmd.h"

#include <stdexcept>

#include "association.h"
#include "clock/clock.h"
#include "requests.h"
#include "sl.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr SessionDefaults kDefaults{180, 60, 30, 1500, 800, 10};
constexpr unsigned short kServerUpper = 1;  // sent as 00 02
constexpr unsigned char kClientAddress = 0x21;
constexpr std::uint16_t kSoftwareId = 0xFF08;
constexpr std::uint16_t kClockTime = 0x2BC8;
// A READ response with one result opens with 0C 01 after the LLC bytes, then
// its choice: 00 and the Data, or 01 and the data-access-result of a refusal.
constexpr unsigned char kReadResponse = 0x0C;
constexpr std::size_t kReadResponseAt = 3;
constexpr std::size_t kReadChoiceAt = 5;
constexpr std::size_t kReadDataAt = 6;
constexpr int kDataAccessError = 0x01;
// A reply never needs more; a line that sends on and on fails.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// Counts passes of GetBuffer's loop, timeouts and repeated frames included, so the loop ends even
// when no new data arrives.
constexpr unsigned kMaxFrames = 65536;
constexpr long kRegisterPauseMs = 10;

bool opensResponse(const FrameView& frame) {
    return frame.info(0) == llcResponse[0] && frame.info(1) == llcResponse[1];
}

// The data-access-result of a READ response that refuses the read.
std::optional<unsigned char> refusalOf(const FrameView& frame) {
    // E6 E7 00 0C 01 01 03 gives refusal 3. The last test keeps a frame that ends before the
    // result byte from being taken for a refusal.
    if (!opensResponse(frame) || frame.info(kReadResponseAt) != kReadResponse ||
        frame.info(kReadChoiceAt) != kDataAccessError || frame.info(kReadDataAt) < 0) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(frame.info(kReadDataAt));
}

}  // namespace

ZMD::ZMD() : DlmsDriver({}, kDefaults) {
    // A meter that lost count of the link is spoken to afresh, once.
    link_.onSequenceLost([this] {
        CloseSession();
        // CloseSession leaves this flag alone, and HandShakeRemoute returns at once while it is
        // set, so without this line no new logon would take place.
        associated_ = false;
        return HandShakeRemoute(1);
    });
}

bool ZMD::sendInformation(const Bytes& info) {
    if (!link_.ready()) return false;
    link_.sendFrame(buildFrame(toServer(link_.address()), link_.sequence().IFrameToServer(true), info));
    return true;
}

void ZMD::sendCommand(unsigned char control) { link_.sendFrame(buildFrame(toServer(link_.address()), control)); }

// Returns empty, which callers take as failure. A null reason, as after a timeout, leaves just the
// general message.
Bytes ZMD::failRead(const char* reason) {
    if (reason) writeLog(*this, reason, tools::MSG_ERROR);
    writeLog(*this, "Error reading data: no data!", tools::MSG_ERROR);
    // Whatever the meter still sends belongs to this request, not the next.
    link_.expectLateReply();
    return {};
}

// Gathers one reply, which may span several frames. Information frames are appended, those with
// the final bit are acknowledged, and a supervisory frame ends the reply. An unnumbered frame with
// nothing gathered comes back as its control byte, which logOn compares with UA. The result is
// empty on failure, or when a supervisory frame comes first. resend is the frame to send again on
// silence; if it is empty, a timeout before the first acknowledgement fails at once.
Bytes ZMD::GetBuffer(const Bytes& resend) {
    Bytes data;
    Bytes repeat = resend;
    firstInformation_.clear();
    refusal_.reset();
    bool first = true;
    int attempt = 1;
    for (unsigned frames = 0; frames < kMaxFrames; ++frames) {
        Bytes frame;
        FrameRead read = link_.readFrame(frame);
        if (read == FrameRead::NoData) {
            // With repeats at 3, the frame is sent again three times and the fourth timeout in a
            // row fails. Any good frame starts the count anew.
            if (repeat.empty() || attempt > repeats) return failRead(nullptr);
            toLog("Read timeout. Repeat.", tools::MSG_DEBUG);
            link_.sendFrame(repeat);
            ++attempt;
            continue;
        }
        if (read == FrameRead::WrongLength) return failRead("Error reading data: wrong length!");
        if (read == FrameRead::CrcError) return failRead("Error reading data: CRC error!");
        attempt = 1;
        FrameView view(frame);
        switch (frameType(view.control())) {
            case FrameType::Unnumbered:
                // A disconnect in the middle of a reply loses it.
                if (!data.empty()) return failRead("Error reading data!");
                return {view.control()};
            case FrameType::Supervisory:
                return data;
            case FrameType::Information:
                break;
        }
        HdlcSequence& sequence = link_.sequence();
        IFrameFServer control = IFrameFServer::from(view.control());
        // A frame sent again after a lost acknowledgement is taken once.
        bool repeated = !first && control.nS == ((sequence.nR() + 7) & 0x07);
        // With nR at 0 the repeated number is (0 + 7) & 7 = 7. Such a frame adds no data but is
        // still acknowledged below if it has the final bit, because the earlier acknowledgement
        // may not have arrived.
        if (!repeated) {
            if (control.nS != sequence.nR()) {
                link_.sequenceLost();
                return failRead("Error reading data: frame out of sequence!");
            }
            sequence.acceptIFrame();
            // Just the first frame carries the LLC bytes and the READ header, so six bytes are cut
            // there and none from later frames. An association response loses six bytes too, which
            // is why logOn examines firstInformation_, the uncut payload.
            Bytes part = first && opensResponse(view) ? view.informationFrom(kReadDataAt) : view.informationFrom(0);
            if (first) {
                firstInformation_ = view.informationFrom(0);
                refusal_ = refusalOf(view);
            }
            if (data.size() + part.size() > kMaxReplyBytes) return failRead("Error reading data!");
            data.insert(data.end(), part.begin(), part.end());
            first = false;
        }
        if (control.pollFinal) {
            Bytes rr = buildFrame(toServer(link_.address()), sequence.SFrame(0));
            link_.sendFrame(rr);
            // From here a timeout repeats the acknowledgement instead of the request, so the meter
            // goes on with the reply rather than starting over.
            repeat = rr;
        }
    }
    return failRead("Error reading data!");
}

// Ends with decoded data, a refusal, or lineFailed. None of them is set when a short reply is not
// judged cut; noDataText is logged then.
ZMD::Read ZMD::exchange(const Bytes& info, bool profileMode, const char* noDataText, tools::TypeMessage noDataLevel) {
    Read read;
    if (!sendInformation(info)) {
        read.lineFailed = true;
        return read;
    }
    Bytes reply = GetBuffer();
    if (reply.empty()) {
        read.lineFailed = true;
        return read;
    }
    // Must come before the length test: a refusal leaves a single byte after the cut and would
    // pass for a short reply.
    if (refusal_) {
        writeLog(*this, "Reading data: refused by meter with data-access-result " + dataAccessResultText(*refusal_),
                 tools::MSG_DEBUG);
        read.refusal = refusal_;
        return read;
    }
    if (reply.size() < 3) {
        read.lineFailed = shortReplyCut(*this, reply);
        if (!read.lineFailed) writeLog(*this, noDataText, noDataLevel);
        return read;
    }
    read.data = CreateHT(reply, profileMode);
    // A reply that does not decode came damaged.
    read.lineFailed = !read.data;
    return read;
}

ZMD::Read ZMD::ReadReg(std::uint16_t shortName) {
    Read read = exchange(zmd::readRequest(shortName), false, "Reading data: no data!", tools::MSG_DEBUG);
    tools::sleepMs(kRegisterPauseMs);
    return read;
}

// The order is fixed: SNRM answered by UA, then the association, then the software identifier.
// Each frame is also given to GetBuffer for repeating, and failure at any step fails the logon.
bool ZMD::logOn() {
    link_.reset();
    Bytes snrm = buildFrame(toServer(link_.address()), SNRM);
    link_.sendFrame(snrm);
    Bytes ua = GetBuffer(snrm);
    if (ua.empty() || ua[0] != UA) return false;

    Bytes aarq = zmd::associationRequest();
    Bytes frame = buildFrame(toServer(link_.address()), link_.sequence().IFrameToServer(true), aarq);
    link_.sendFrame(frame);
    if (GetBuffer(frame).size() < 3) return false;
    // A meter that refuses the association says so in its AARE.
    if (reportRefusal(*this, associationResult(firstInformation_))) return false;

    frame = buildFrame(toServer(link_.address()), link_.sequence().IFrameToServer(true),
                       zmd::readRequest(kSoftwareId));
    link_.sendFrame(frame);
    Bytes reply = GetBuffer(frame);
    if (reply.size() < 3) return false;
    std::optional<DlmsData> data = CreateHT(reply, false);
    const DlmsValue* id = data ? data->at(0) : nullptr;
    if (!id || id->kind() != KIND_TEXT) {
        writeLog(*this, "Error reading meter software ID!", tools::MSG_ERROR);
        return false;
    }
    softwareId_ = id->text();
    writeLog(*this, "Meter software ID = " + softwareId_, tools::MSG_INFO);
    return true;
}

bool ZMD::HandShakeRemoute(int) {
    // An open association is reused without any traffic.
    if (associated_) return true;
    try {
        writeLog(*this, "Connecting to meter", tools::MSG_INFO);
        // Keeps the lower 14 bits, so an address of 20000 becomes 3616.
        auto meter = static_cast<unsigned short>(tools::Converter::GetInt32s(address) & 0x3FFF);
        link_.setAddress({kServerUpper, meter, kClientAddress});
        associated_ = logOn();
    } catch (const std::exception&) {
        associated_ = false;
    }
    if (!associated_) writeLog(*this, "Error connection to meter!", tools::MSG_ERROR);
    return associated_;
}

// Returns 0 on any failure. A line failure returns without a further message here, while a
// refusal, an unusable clock value or an exception reaches the error line at the end.
long ZMD::getTime() {
    try {
        writeLog(*this, "Reading time from meter", tools::MSG_INFO);
        long reference = tools::now();
        Read read = exchange(zmd::readRequest(kClockTime), false, "Error reading time from meter!", tools::MSG_ERROR);
        // A short reply was said as the error already; a refusal is said below.
        if (read.lineFailed || (!read.data && !read.refusal)) return 0;
        if (read.data) {
            if (std::optional<long> t = takeClock(reference, read.data->at(0))) return *t;
        }
    } catch (const std::exception&) {
    }
    writeLog(*this, "Error reading time from meter!", tools::MSG_ERROR);
    return 0;
}

void ZMD::SetTime() {}

void ZMD::CloseSession() {
    try {
        writeLog(*this, "Close session", tools::MSG_INFO);
        // Thrown to reach the handler below, so a missing connection is logged and does not reach
        // the caller.
        if (!connection) throw std::runtime_error("no connection");
        sendCommand(DISC);
        // The answer is read off the line but not examined; closing goes on whatever it was.
        GetBuffer();
        tools::sleepSeconds(kDisconnectPauseSeconds);
    } catch (const std::exception&) {
        writeLog(*this, "Error closing session!", tools::MSG_ERROR);
    }
}

}  // namespace protocol
