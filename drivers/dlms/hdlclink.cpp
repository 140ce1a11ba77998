#include "hdlclink.h"


#include "clock.h"

namespace protocol {

namespace {

// GET-Response choices at the start of a reply's information field.
constexpr unsigned char getResponse = 0xC4;
constexpr unsigned char responseNormal = 1;
constexpr unsigned char responseWithDatablock = 2;
// Offsets inside the information field of a first frame.
constexpr std::size_t normalDataAt = 7;        // after C4 01, invoke id, result
constexpr std::size_t lastBlockAt = 6;
constexpr std::size_t blockDataAt = 15;        // after the raw-data length 82 hh ll
constexpr std::size_t blockArrayLengthAt = 16; // 82 of a first block's array header
constexpr std::size_t blockArrayDataAt = 19;   // after 01 82 hh ll

}  // namespace

// The state of one GetBuffer call.
class HdlcLink::Receive {
public:
    Receive(HdlcLink& link, bool ackLast) : link_(link), ackLast_(ackLast) {}
    Bytes run();

private:
    enum class Step { More, Done, Failed };
    Step onFrame(const FrameView& frame);
    Step onInformation(const FrameView& frame);
    Step onSupervisory();
    bool append(const FrameView& frame);
    bool appendFrom(const FrameView& frame, std::size_t from);
    bool requestNextBlock();
    void send(const Bytes& frame);

    HdlcLink& link_;
    bool ackLast_;
    Bytes collected_;
    bool lastSegmentSeen_ = false;
    bool firstFrame_ = true;
    bool firstBlock_ = true;
    bool lastBlock_ = true;
    unsigned block_ = 0;
    unsigned frames_ = 0;
    int repeats_ = 0;
    Bytes lastSent_;
};

Bytes HdlcLink::Receive::run() {
    for (;;) {
        tools::sleepMs(link_.driver_.sendPause / 5 / 1000);
        Bytes frame;
        FrameRead read = link_.readFrame(frame);
        if (read == FrameRead::CrcError) {
            link_.logError("Error reading data: CRC error!");
            return {};
        }
        if (read != FrameRead::Ok) {
            if (!lastSent_.empty() && repeats_ < link_.policy_.readRepeats) {
                link_.driver_.toLog("Read timeout. Repeat.", tools::MSG_DEBUG);
                link_.sendFrame(lastSent_);
                ++repeats_;
                continue;
            }
            link_.logError(read == FrameRead::NoData ? "Error reading data: no data!"
                                                     : "Error reading data: wrong length!");
            return {};
        }
        repeats_ = 0;
        // A reply past the limits fails like any other fault inside the call.
        Step step = ++frames_ > link_.policy_.maxFrames ? Step::Failed : onFrame(FrameView(frame));
        if (step == Step::Done) return std::move(collected_);
        if (step == Step::Failed) {
            link_.logError("Error reading data!");
            return {};
        }
    }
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
    // The meter's own sequence numbers are not checked.
    link_.sequence_.acceptIFrame();
    if (!append(frame)) return Step::Failed;
    firstFrame_ = false;
    if (!frame.moreSegments()) lastSegmentSeen_ = true;
    if (!lastSegmentSeen_ || ackLast_) {
        send(buildFrame(toServer(link_.address_), link_.sequence_.SFrame(0)));
        return Step::More;
    }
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
    lastSegmentSeen_ = false;
    return requestNextBlock() ? Step::More : Step::Failed;
}

bool HdlcLink::Receive::append(const FrameView& frame) {
    bool getResponseStart = firstFrame_ && frame.info(0) == llcResponse[0] && frame.info(1) == llcResponse[1] &&
                            frame.info(3) == getResponse;
    if (!getResponseStart) return appendFrom(frame, 0);
    switch (frame.info(4)) {
        case responseNormal:
            return appendFrom(frame, normalDataAt);
        case responseWithDatablock:
            lastBlock_ = frame.info(lastBlockAt) == 1;
            if (firstBlock_ && frame.info(blockArrayLengthAt) == 0x82) return appendFrom(frame, blockArrayDataAt);
            return appendFrom(frame, blockDataAt);
        default:
            return true;
    }
}

bool HdlcLink::Receive::appendFrom(const FrameView& frame, std::size_t from) {
    Bytes part = frame.informationFrom(from);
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

bool HdlcLink::sendInformation(const Bytes& info, DumpMask mask) {
    if (!fitsOneFrame(info)) return false;
    Bytes frame = buildFrame(toServer(address_), sequence_.IFrameToServer(true), info);
    if (mask.count > 0) mask.from += hdlcHeaderSize;
    sendFrame(frame, mask);
    return true;
}

bool HdlcLink::sendCommand(unsigned char control, const Bytes& info) {
    if (!fitsOneFrame(info)) return false;
    sendFrame(buildFrame(toServer(address_), control, info));
    return true;
}

bool HdlcLink::fitsOneFrame(const Bytes& info) {
    if (info.size() <= hdlcMaxInformation) return true;
    logError("Error sending data: request too long!");
    return false;
}

void HdlcLink::sendFrame(const Bytes& frame, DumpMask frameMask) {
    if (driver_.connection) {
        driver_.connection->send(driver_.sendPause, const_cast<unsigned char*>(frame.data()),
                                 static_cast<int>(frame.size()));
    }
    bufferToLog("<< ", frame.data(), frame.size(), frameMask);
}

Bytes HdlcLink::GetBuffer(bool ackLast) {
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
    while (stored < count) {
        int got = connection->receive(timeout, buf + stored, 1);
        if (got < 1) {
            result = got;
            break;
        }
        if (skipToStart && stored == 0 && buf[0] != start) {
            // A line that never stops sending must not hold the caller forever.
            if (++skipped > policy_.maxReplyBytes) {
                result = 0;
                break;
            }
            continue;
        }
        ++stored;
    }
    bufferToLog(">> ", buf, static_cast<std::size_t>(stored));
    return result;
}

void HdlcLink::bufferToLog(const std::string& prefix, const unsigned char* buf, std::size_t count,
                           DumpMask mask) {
    if (!driver_.silent) tools::logHexDump(driver_.logger, driver_.logSource, prefix, buf, count, mask);
}

void HdlcLink::logError(const std::string& text) { writeLog(driver_, text, tools::MSG_ERROR); }

}  // namespace protocol
