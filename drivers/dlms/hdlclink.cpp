#include "hdlclink.h"


#include "clock/clock.h"

namespace protocol {

namespace {

// GET-Response choices at the start of a reply's information field.
constexpr unsigned char getResponse = 0xC4;
constexpr unsigned char exceptionResponse = 0xD8;
constexpr unsigned char responseNormal = 1;
constexpr unsigned char responseWithDatablock = 2;
// Offsets inside the information field of a first frame.
constexpr std::size_t apduAt = 3;
constexpr std::size_t invokeAt = 5;
constexpr std::size_t normalChoiceAt = 6;      // 0 data, 1 data-access-result
constexpr std::size_t normalDataAt = 7;        // after C4 01, invoke id, result
constexpr std::size_t lastBlockAt = 6;
constexpr std::size_t rawDataChoiceAt = 11;    // 0 raw-data, 1 data-access-result
constexpr std::size_t rawDataLengthAt = 12;    // A-XDR length of the raw data
// A long first block opens with an array header 01 82 hh ll that is left out.
constexpr std::size_t longArrayHeader = 4;

// Which reply answers a request, by the request's APDU tag.
std::optional<unsigned char> answerTag(unsigned char requestTag) {
    switch (requestTag) {
        case 0xC0: return 0xC4;  // GET
        case 0xC1: return 0xC5;  // SET
        case 0x60: return 0x61;  // AARQ
        case 0x62: return 0x63;  // RLRQ
        default: return std::nullopt;
    }
}

}  // namespace

// The state of one GetBuffer call.
class HdlcLink::Receive {
public:
    Receive(HdlcLink& link, bool ackLast) : link_(link), ackLast_(ackLast), started_(tools::elapsedSeconds()) {}
    Bytes run();

private:
    // Foreign: the reply answers some other request; OutOfSequence: a frame
    // whose N(S) has no place.
    enum class Step { More, Done, Failed, Foreign, OutOfSequence };
    Step onFrame(const FrameView& frame);
    Step onInformation(const FrameView& frame);
    Step onSupervisory();
    bool answersRequest(const FrameView& frame) const;
    bool append(const FrameView& frame);
    bool appendBlockStart(const FrameView& frame);
    bool appendFrom(const FrameView& frame, std::size_t from, std::size_t count);
    bool blockComplete() const { return !blockRemaining_ || *blockRemaining_ == 0; }
    bool requestNextBlock();
    bool repeat(const char* why, const Bytes& frame);
    void send(const Bytes& frame);
    Bytes fail(const std::string& text);

    HdlcLink& link_;
    bool ackLast_;
    long started_;
    Bytes collected_;
    bool lastSegmentSeen_ = false;
    bool firstFrame_ = true;
    bool firstBlock_ = true;
    bool lastBlock_ = true;
    // Raw-data bytes of the current block still to come.
    std::optional<std::size_t> blockRemaining_;
    unsigned block_ = 0;
    unsigned frames_ = 0;
    int repeats_ = 0;
    Bytes lastSent_;
};

Bytes HdlcLink::Receive::run() {
    if (link_.expected_.kind == ExpectedReply::Kind::Unsent) {
        link_.logError("Error reading data: request not sent!");
        return {};
    }
    for (;;) {
        if (tools::elapsedSeconds() - started_ > link_.policy_.maxReplySeconds) return fail("Error reading data!");
        tools::sleepMs(link_.driver_.sendPause / 5 / 1000);
        Bytes frame;
        FrameRead read = link_.readFrame(frame);
        if (read == FrameRead::CrcError) {
            // Inside a reply the meter sends its last frame again on an RR
            // that does not acknowledge it.
            if (!lastSent_.empty() &&
                repeat("CRC error. Repeat.", buildFrame(toServer(link_.address_), link_.sequence_.SFrame(0)))) {
                continue;
            }
            return fail("Error reading data: CRC error!");
        }
        if (read != FrameRead::Ok) {
            if (!lastSent_.empty() && repeat("Read timeout. Repeat.", lastSent_)) continue;
            return fail(read == FrameRead::NoData ? "Error reading data: no data!"
                                                  : "Error reading data: wrong length!");
        }
        repeats_ = 0;
        // A reply past the limits fails like any other fault inside the call.
        Step step = ++frames_ > link_.policy_.maxFrames ? Step::Failed : onFrame(FrameView(frame));
        if (step == Step::Done) return std::move(collected_);
        if (step == Step::Failed) return fail("Error reading data!");
        if (step == Step::Foreign) return fail("Error reading data: reply does not answer the request!");
        if (step == Step::OutOfSequence) return fail("Error reading data: frame out of sequence!");
    }
}

bool HdlcLink::Receive::repeat(const char* why, const Bytes& frame) {
    if (repeats_ >= link_.policy_.readRepeats) return false;
    link_.driver_.toLog(why, tools::MSG_DEBUG);
    link_.sendFrame(frame);
    ++repeats_;
    return true;
}

Bytes HdlcLink::Receive::fail(const std::string& text) {
    link_.logError(text);
    link_.stale_ = true;
    return {};
}

HdlcLink::Receive::Step HdlcLink::Receive::onFrame(const FrameView& frame) {
    switch (frameType(frame.control())) {
        case FrameType::Information:
            return onInformation(frame);
        case FrameType::Supervisory:
            return onSupervisory();
        case FrameType::Unnumbered:
            collected_.push_back(frame.control());
            return Step::Done;
    }
    return Step::Done;
}

HdlcLink::Receive::Step HdlcLink::Receive::onInformation(const FrameView& frame) {
    // The frame taken last, again (a late original after its repeat, or a
    // copy): with a window of one, its N(S) is one below N(R).
    unsigned char nS = IFrameFServer::from(frame.control()).nS;
    if (link_.acceptedSinceReset_ && nS == ((link_.sequence_.nR() + 7) & 0x07)) {
        link_.driver_.toLog("Repeated frame dropped.", tools::MSG_DEBUG);
        return Step::More;
    }
    // Awaiting UA or DM: an I-frame is what was left of an earlier reply,
    // and the SNRM or DISC sent since restarts the numbering.
    if (link_.expected_.kind == ExpectedReply::Kind::Unnumbered) {
        link_.driver_.toLog("Late reply discarded.", tools::MSG_DEBUG);
        return Step::More;
    }
    // A frame that never arrived lies between: what is missing is unknown.
    if (nS != link_.sequence_.nR()) {
        link_.lost_ = true;
        return Step::OutOfSequence;
    }
    link_.sequence_.acceptIFrame();
    link_.acceptedSinceReset_ = true;
    if (firstFrame_ && !answersRequest(frame)) {
        // The late answer to an earlier request, in sequence: counted, and
        // the answer to this one still awaited.
        if (frame.moreSegments()) return Step::Foreign;
        link_.driver_.toLog("Late reply discarded.", tools::MSG_DEBUG);
        return Step::More;
    }
    if (!append(frame)) return Step::Failed;
    firstFrame_ = false;
    if (!frame.moreSegments()) lastSegmentSeen_ = true;
    if (!lastSegmentSeen_ || ackLast_) {
        send(buildFrame(toServer(link_.address_), link_.sequence_.SFrame(0)));
        return Step::More;
    }
    // A block whose raw data came short was cut on the way.
    if (!blockComplete()) return Step::Failed;
    if (!lastBlock_) {
        firstFrame_ = true;
        firstBlock_ = false;
        lastSegmentSeen_ = false;
        return requestNextBlock() ? Step::More : Step::Failed;
    }
    return Step::Done;
}

HdlcLink::Receive::Step HdlcLink::Receive::onSupervisory() {
    if (lastBlock_) return Step::Done;
    if (!blockComplete()) return Step::Failed;
    lastSegmentSeen_ = false;
    return requestNextBlock() ? Step::More : Step::Failed;
}

bool HdlcLink::Receive::answersRequest(const FrameView& frame) const {
    const ExpectedReply& expected = link_.expected_;
    if (expected.kind != ExpectedReply::Kind::Apdu) return expected.kind == ExpectedReply::Kind::Any;
    // The exception response answers any request; its shape is the decoder's.
    if (frame.info(apduAt) == exceptionResponse) return true;
    if (frame.info(apduAt) != expected.tag) return false;
    return !expected.invoke || frame.info(invokeAt) == *expected.invoke;
}

bool HdlcLink::Receive::append(const FrameView& frame) {
    if (!firstFrame_) {
        if (!blockRemaining_) return appendFrom(frame, 0, frame.informationSize());
        // Exactly the raw-data length of the block, nothing after it.
        if (frame.informationSize() > *blockRemaining_) return false;
        *blockRemaining_ -= frame.informationSize();
        return appendFrom(frame, 0, frame.informationSize());
    }
    bool getResponseStart =
        frame.info(0) == llcResponse[0] && frame.info(1) == llcResponse[1] && frame.info(apduAt) == getResponse;
    if (!getResponseStart) return appendFrom(frame, 0, frame.informationSize());
    switch (frame.info(4)) {
        case responseNormal:
            if (frame.info(normalChoiceAt) == 1 && frame.info(normalDataAt) >= 0) {
                link_.refusal_ = static_cast<unsigned char>(frame.info(normalDataAt));
            }
            return appendFrom(frame, normalDataAt, frame.informationSize());
        case responseWithDatablock:
            return appendBlockStart(frame);
        default:
            return true;
    }
}

// The raw data of a block: its length in any A-XDR form, then that many bytes.
bool HdlcLink::Receive::appendBlockStart(const FrameView& frame) {
    lastBlock_ = frame.info(lastBlockAt) == 1;
    // A data-access-result in place of raw data: the meter refuses the read
    // (what came in earlier blocks is no whole answer), as a normal response
    // refuses it.
    if (frame.info(rawDataChoiceAt) == 1 && frame.info(rawDataLengthAt) >= 0) {
        link_.refusal_ = static_cast<unsigned char>(frame.info(rawDataLengthAt));
        lastBlock_ = true;
        blockRemaining_.reset();
        collected_.assign(1, *link_.refusal_);
        return true;
    }
    if (frame.info(rawDataChoiceAt) != 0) return false;
    int first = frame.info(rawDataLengthAt);
    if (first < 0) return false;
    std::size_t length = static_cast<std::size_t>(first);
    std::size_t at = rawDataLengthAt + 1;
    if (first >= 0x80) {
        std::size_t lengthBytes = static_cast<std::size_t>(first & 0x7F);
        if (lengthBytes < 1 || lengthBytes > 4) return false;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            int b = frame.info(at + i);
            if (b < 0) return false;
            length = length << 8 | static_cast<std::size_t>(b);
        }
        at += lengthBytes;
    }
    if (length > link_.policy_.maxReplyBytes) return false;
    std::size_t available = frame.informationSize() > at ? frame.informationSize() - at : 0;
    if (available > length) return false;
    blockRemaining_ = length - available;
    std::size_t skip = 0;
    if (firstBlock_ && frame.info(at + 1) == 0x82 && available >= longArrayHeader) skip = longArrayHeader;
    return appendFrom(frame, at + skip, available - skip);
}

bool HdlcLink::Receive::appendFrom(const FrameView& frame, std::size_t from, std::size_t count) {
    Bytes part = frame.informationFrom(from);
    if (part.size() > count) part.resize(count);
    if (collected_.size() + part.size() > link_.policy_.maxReplyBytes) return false;
    collected_.insert(collected_.end(), part.begin(), part.end());
    return true;
}

bool HdlcLink::Receive::requestNextBlock() {
    if (++block_ > link_.policy_.maxBlocks) return false;
    // GET-Request-Next with the number of the block received, all 32 bits of it.
    Bytes info{llcRequest.begin(), llcRequest.end()};
    info.insert(info.end(), {0xC0, 0x02, 0x81, static_cast<unsigned char>(block_ >> 24),
                             static_cast<unsigned char>(block_ >> 16), static_cast<unsigned char>(block_ >> 8),
                             static_cast<unsigned char>(block_)});
    send(buildFrame(toServer(link_.address_), link_.sequence_.IFrameToServer(true), info));
    return true;
}

void HdlcLink::Receive::send(const Bytes& frame) {
    link_.sendFrame(frame);
    lastSent_ = frame;
}

HdlcLink::HdlcLink(Protocol& driver, LinkPolicy policy) : driver_(driver), policy_(policy) {}

bool HdlcLink::ready() {
    if (stale_ && !drainLateReply()) lost_ = true;
    if (!lost_ || !reopen_ || reopening_) return true;
    writeLog(driver_, "Link out of step with the meter: the association is opened anew.", tools::MSG_ERROR);
    reopening_ = true;
    bool open = false;
    try {
        open = reopen_();
    } catch (...) {
    }
    reopening_ = false;
    lost_ = !open;
    return open;
}

bool HdlcLink::sendInformation(const Bytes& info, DumpMask mask) {
    if (!ready() || !fitsOneFrame(info)) {
        expected_ = {ExpectedReply::Kind::Unsent, 0, std::nullopt};
        return false;
    }
    Bytes frame = buildFrame(toServer(address_), sequence_.IFrameToServer(true), info);
    if (mask.count > 0) mask.from += hdlcHeaderSize;
    sendFrame(frame, mask);
    expected_ = {};
    std::optional<unsigned char> tag = info.size() > apduAt ? answerTag(info[apduAt]) : std::nullopt;
    if (tag) {
        expected_ = {ExpectedReply::Kind::Apdu, *tag, std::nullopt};
        // GET and SET carry an invoke-id the response repeats.
        if (*tag != 0x61 && *tag != 0x63 && info.size() > invokeAt) expected_.invoke = info[invokeAt];
    }
    return true;
}

bool HdlcLink::sendCommand(unsigned char control, const Bytes& info) {
    if (!fitsOneFrame(info)) return false;
    sendFrame(buildFrame(toServer(address_), control, info));
    expected_ = {};
    if (frameType(control) == FrameType::Unnumbered) expected_.kind = ExpectedReply::Kind::Unnumbered;
    return true;
}

bool HdlcLink::fitsOneFrame(const Bytes& info) {
    if (info.size() <= hdlcMaxInformation) return true;
    logError("Error sending data: request too long!");
    return false;
}

void HdlcLink::sendFrame(const Bytes& frame, DumpMask frameMask) {
    if (stale_ && !drainLateReply()) lost_ = true;
    const unsigned char control = FrameView(frame).control();
    // An SNRM starts the numbering again on both sides, whatever the line held.
    if (withoutPollFinal(control) == withoutPollFinal(SNRM)) reset();
    if (disconnected_ && frameType(control) != FrameType::Unnumbered) {
        driver_.toLog("Not sent: the link was closed with DISC.", tools::MSG_DEBUG);
        return;
    }
    if (withoutPollFinal(control) == withoutPollFinal(DISC)) disconnected_ = true;
    if (driver_.connection) {
        driver_.connection->send(driver_.sendPause, const_cast<unsigned char*>(frame.data()),
                                 static_cast<int>(frame.size()));
    }
    tools::logHexDump(dumpLogger(), driver_.logSource, "<< ", frame.data(), frame.size(), frameMask);
    dump_.sent(dumpLogger(), frame.data(), frame.size(), tools::LineEcho::answerWithin(driver_.readTimeout), frameMask);
}

Bytes HdlcLink::GetBuffer(bool ackLast) {
    refusal_.reset();
    try {
        return Receive(*this, ackLast).run();
    } catch (...) {
        logError("Error reading data!");
        return {};
    }
}

FrameRead HdlcLink::readFrame(Bytes& frame) {
    unsigned char start[3];
    if (ReadComPort(driver_.readTimeout, start, 3, hdlcFlag) < 1) return FrameRead::NoData;
    std::size_t length = start[2];
    if (length < hdlcMinLength) return FrameRead::WrongLength;
    frame.assign(start, start + 3);
    frame.resize(length + 2);
    int rest = static_cast<int>(length) - 1;
    if (ReadComPort(driver_.readTimeout, frame.data() + 3, rest) != rest) return FrameRead::WrongLength;
    return CheckCrc(frame.data(), frame.size()) ? FrameRead::Ok : FrameRead::CrcError;
}

bool HdlcLink::drainLateReply() {
    stale_ = false;
    if (!driver_.connection) return true;
    const long started = tools::elapsedSeconds();
    long progressed = started;
    unsigned frames = 0;
    bool came = false;
    bool placed = true;
    // The meter sends the next segment of a reply only once the last one is
    // acknowledged; one left unacknowledged would come as the answer to the
    // next request.
    bool segmentsToCome = false;
    for (;;) {
        Bytes frame;
        FrameRead read = readFrame(frame);
        if (read == FrameRead::NoData) break;
        came = true;
        FrameView view(frame);
        bool inSequence = read == FrameRead::Ok && placeLate(view);
        placed = inSequence && placed;
        if (inSequence && frameType(view.control()) == FrameType::Information) {
            progressed = tools::elapsedSeconds();
            segmentsToCome = view.moreSegments();
            if (segmentsToCome) sendFrame(buildFrame(toServer(address_), sequence_.SFrame(0)));
        }
        // A line that never falls silent is left as it is after the bound; a
        // long reply that keeps coming in sequence is read to its end.
        const long now = tools::elapsedSeconds();
        if (++frames > policy_.maxFrames || now - progressed > waitSeconds() ||
            now - started > policy_.maxReplySeconds) {
            placed = false;
            break;
        }
    }
    if (came) driver_.toLog("Late reply read off: " + std::to_string(frames) + " frames.", tools::MSG_DEBUG);
    // A reply cut off before its last segment leaves the numbering unknown.
    return came && placed && !segmentsToCome;
}

bool HdlcLink::placeLate(const FrameView& frame) {
    switch (frameType(frame.control())) {
        case FrameType::Information: {
            unsigned char nS = IFrameFServer::from(frame.control()).nS;
            if (nS == sequence_.nR()) {
                sequence_.acceptIFrame();
                acceptedSinceReset_ = true;
                return true;
            }
            // The frame taken last, sent again.
            return acceptedSinceReset_ && nS == ((sequence_.nR() + 7) & 0x07);
        }
        case FrameType::Supervisory:
            // The meter's N(R) is the N(S) it awaits.
            return IFrameFServer::from(frame.control()).nR == sequence_.nS();
        case FrameType::Unnumbered:
            return false;
    }
    return false;
}

// The read time-out in whole seconds, at least one.
long HdlcLink::waitSeconds() const { return driver_.readTimeout / 1000 + 1; }

int HdlcLink::ReadComPort(int timeout, unsigned char* buf, int count) {
    return readBytes(timeout, buf, count, false, 0);
}

int HdlcLink::ReadComPort(int timeout, unsigned char* buf, int count, unsigned char start) {
    return readBytes(timeout, buf, count, true, start);
}

int HdlcLink::readBytes(int timeout, unsigned char* buf, int count, bool skipToStart, unsigned char start) {
    connection::Connection* connection = driver_.connection;
    if (!connection) return -1;
    int stored = 0;
    int result = count;
    std::size_t skipped = 0;
    const long started = tools::elapsedSeconds();
    while (stored < count) {
        int got = connection->receive(timeout, buf + stored, 1);
        if (got < 1) {
            result = got;
            break;
        }
        if (skipToStart && stored == 0 && buf[0] != start) {
            // A line that never stops sending must not hold the caller forever.
            if (++skipped > policy_.maxReplyBytes || tools::elapsedSeconds() - started > waitSeconds()) {
                result = 0;
                break;
            }
            continue;
        }
        ++stored;
    }
    dump_.received(dumpLogger(), driver_.logSource, ">> ", buf, static_cast<std::size_t>(stored));
    return result;
}

void HdlcLink::logError(const std::string& text) { writeLog(driver_, text, tools::MSG_ERROR); }

}  // namespace protocol
