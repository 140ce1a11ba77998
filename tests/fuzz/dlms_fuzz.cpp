// Arbitrary bytes for the readers of outside input on a DLMS line: the reply
// decoder, the client's frame reader (as raw line bytes and as the
// information field of a well-formed frame), the simulated meter's request
// parser (as raw line bytes and as a request inside a session), and a
// client's whole visit played from the bytes as a script of meter frames,
// silences, requests and reads on a stepping clock, so that failed reads,
// late replies read off before the next request, reopened associations and
// retried association requests all come about. The password the client
// sends never shows in its frame dumps.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "association.h"
#include "clock/clock.h"
#include "dlmsdecoder.h"
#include "helpers/link_driver.h"
#include "helpers/sl_session.h"
#include "meterengine.h"
#include "meters.h"

namespace {

using protocol::Bytes;

const protocol::HdlcAddress meterAddress{0x11, 1, 0x03};

void readAsClient(const Bytes& lineBytes, bool ackLast) {
    protocol::LinkPolicy policy;
    policy.maxReplyBytes = 4096;
    testing_support::ScriptedLine line;
    testing_support::LinkDriver driver(&line, policy);
    line.meterSends(lineBytes);
    Bytes reply = driver.link.GetBuffer(ackLast);
    protocol::decodeReply(driver, reply, true);
}

void serveAsMeter(const Bytes& info, const unsigned char* raw, std::size_t size) {
    metersim::MeterDescription description = metersim::plainMeter();
    description.authentication.clear();
    description.blockSize = 16;
    metersim::MeterEngine engine(description);
    protocol::AddressField toMeter = protocol::toServer(meterAddress);
    protocol::HdlcSequence client;
    Bytes snrm = protocol::buildFrame(toMeter, protocol::SNRM);
    engine.receive(snrm.data(), snrm.size());
    Bytes request = protocol::buildFrame(toMeter, client.IFrameToServer(true), info);
    engine.receive(request.data(), request.size());
    engine.receive(raw, size);
}

// Time moves only as the line spends it: a byte takes a millisecond (9600
// Bd), a receive that finds nothing its whole time-out.
class SteppingClock : public tools::Clock {
public:
    long now() override { return ms_ / 1000; }
    void sleepMs(long milliseconds) override { ms_ += std::max(0L, milliseconds); }

private:
    long ms_ = 1710055200L * 1000;
};

// The meter's side of the script: bytes on the line now, and bytes that
// come only once the client has sent its next frame (the answer to an RR).
class ScriptLine : public testing_support::ScriptedLine {
public:
    int send(int pause, unsigned char* data, int length) override {
        ScriptedLine::send(pause, data, length);
        if (!onNextSend.empty()) {
            meterSends(onNextSend.front());
            onNextSend.pop_front();
        }
        return length;
    }
    int receive(int timeout, unsigned char* buffer, int length) override {
        int got = ScriptedLine::receive(timeout, buffer, length);
        tools::sleepMs(got > 0 ? 1 : timeout);
        return got;
    }
    std::deque<Bytes> onNextSend;
};

const std::string kPassword = "SECRET42";

// The script's bytes, one at a time; 0 once used up.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    unsigned char next() { return done() ? 0 : data_[at_++]; }
    Bytes take(std::size_t count) {
        count = std::min(count, size_ - std::min(at_, size_));
        Bytes bytes(data_ + at_, data_ + at_ + count);
        at_ += count;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The meter's bytes of a step: raw (0), an I-frame (1), an S- or U-frame (2).
Bytes scriptedFrame(Script& script, int form, const protocol::AddressField& toClient) {
    if (form == 0) return script.take(script.next());
    unsigned char control = script.next();
    if (form == 2) return protocol::buildFrame(toClient, control);
    bool more = (script.next() & 1) != 0;
    Bytes info = script.take(std::min<std::size_t>(script.next(), protocol::hdlcMaxInformation));
    return protocol::buildFrame(toClient, control, info, more);
}

// Steps, each a kind byte and its operands:
//   0 raw bytes: n, n bytes          1 an I-frame: control, flags, n, n info bytes
//   2 an S- or U-frame: control      3-5 the same three, sent once the client sends
//   6 a GET and its reply            7 a read alone (ackLast from the next byte)
//   8 association opened             9 association closed
//   10 silence: n seconds
void playVisit(const std::uint8_t* data, std::size_t size) {
    SteppingClock clock;
    tools::setClock(&clock);
    {
        protocol::LinkPolicy policy;
        policy.maxReplyBytes = 4096;
        policy.maxFrames = 512;
        policy.maxBlocks = 32;
        policy.maxReplySeconds = 120;
        ScriptLine line;
        testing_support::LinkDriver driver(&line, policy);
        driver.password = kPassword;
        protocol::Association association(
            driver, driver.link,
            {testing_support::snrmParameters, &testing_support::aarq, testing_support::aarqPassword, nullptr});
        driver.link.onSequenceLost([&] {
            association.close();
            return association.open(1);
        });
        const protocol::AddressField toClient = protocol::toClient(meterAddress);
        Script script(data, size);
        for (int step = 0; step < 64 && !script.done(); ++step) {
            unsigned char kind = script.next() % 11;
            if (kind < 6) {
                Bytes frame = scriptedFrame(script, kind % 3, toClient);
                if (kind < 3) {
                    line.meterSends(frame);
                } else {
                    line.onNextSend.push_back(frame);
                }
            }
            if (kind == 6) protocol::decodeReply(driver, testing_support::get(driver, 8, "0.0.1.0.0.255", 2), true);
            if (kind == 7) driver.link.GetBuffer((script.next() & 1) != 0);
            if (kind == 8) association.open(1 + script.next() % 3);
            if (kind == 9) association.close();
            if (kind == 10) tools::sleepSeconds(script.next());
        }
        // The password's bytes never show in a frame the client sent.
        const std::string hex = "53 45 43 52 45 54 34 32";
        for (const std::string& dump : driver.log.starting("<< ")) {
            if (dump.find(hex) != std::string::npos) std::abort();
        }
    }
    tools::setClock(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    protocol::CreateHT(data, size, true);
    protocol::CreateHT(data, size, false);

    Bytes bytes(data, data + size);
    readAsClient(bytes, (size & 1) != 0);
    Bytes info(data, data + std::min(size, protocol::hdlcMaxInformation));
    Bytes framed = protocol::buildFrame(protocol::toClient(meterAddress), 0x10, info, (size & 2) != 0);
    readAsClient(framed, (size & 1) != 0);

    Bytes request{protocol::llcRequest.begin(), protocol::llcRequest.end()};
    request.insert(request.end(), data, data + std::min(size, protocol::hdlcMaxInformation - 3));
    serveAsMeter(request, data, size);

    playVisit(data, size);
    return 0;
}
