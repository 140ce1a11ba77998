// The emulated meter's frame reader on a client's line scripted piece by
// piece, on the test clock: every frame the client sends is found behind any
// noise, and what the hunt costs (its looks at a byte) and what it writes to
// the log stay within a bound per byte whatever the noise.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "floodedlines.h"
#include "framereader.h"
#include "hdlc_test_client.h"
#include "peerlines.h"
#include "temp_root.h"

namespace {

using emulation_test::Bytes;
using emulation_test::HdlcTestClient;
using protocols::outprotocols::FrameBytes;
using protocols::outprotocols::FrameReader;
namespace hdlc = emulation_test::hdlc;

// A client's line: each piece comes after a pause of pauseMs on the clock;
// after the last the line stays silent.
class ScriptedClientLine : public connection::Connection {
public:
    ScriptedClientLine(testing_support::FakeClock& clock, std::vector<Bytes> pieces, long pauseMs)
        : clock_(clock), pieces_(std::move(pieces)), pauseMs_(pauseMs) {}
    bool usedUp() const { return piece_ + 1 >= pieces_.size() && (pieces_.empty() || at_ == pieces_.back().size()); }

    std::string getDeviceName() override { return "client"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return "client"; }
    std::string getName() override { return "client"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int, unsigned char*, int length) override { return length; }
    int receive(int timeout, unsigned char* buffer, int length) override {
        if (length < 1) return 0;
        if (piece_ < pieces_.size() && at_ < pieces_[piece_].size()) {
            buffer[0] = pieces_[piece_][at_++];
            return 1;
        }
        clock_.sleepMs(timeout);
        silentMs_ += timeout;
        if (piece_ + 1 < pieces_.size() && silentMs_ >= pauseMs_) {
            ++piece_;
            at_ = 0;
            silentMs_ = 0;
        }
        return 0;
    }

private:
    testing_support::FakeClock& clock_;
    std::vector<Bytes> pieces_;
    long pauseMs_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
    long silentMs_ = 0;
};

// What the reader found on the line and what it logged.
struct Hunted {
    std::vector<Bytes> frames;
    std::string log;
    std::uint64_t work = 0;
};

// The reader on the line until it is used up, then for quietMs of silence.
Hunted huntOn(const std::vector<Bytes>& pieces, long pauseMs = 20, int quietMs = 0) {
    testing_support::FakeClock clock(testing_support::localTime(2024, 6, 7, 12, 0, 0));
    ScriptedClientLine line(clock, pieces, pauseMs);
    Hunted hunted;
    tools::PeerLines lines([&](const std::string&, const std::string& text,
                               tools::TypeMessage) { hunted.log += text + "\n"; },
                           tools::FloodedLines::leftOutInRussian);
    FrameReader reader(line, lines, "client");
    reader.newClient();
    for (int calls = 0; calls < 1000; ++calls) {
        const FrameBytes frame = reader.receive(1000);
        if (frame.getSize() > 0) {
            hunted.frames.emplace_back(frame.getValue(), frame.getValue() + frame.getSize());
        } else if (line.usedUp()) {
            break;
        }
    }
    if (quietMs > 0) reader.receive(quietMs);
    hunted.work = reader.huntWork();
    return hunted;
}

const Bytes kToMeter{0x00, 0x02, 0x00, 0x23};
const Bytes kFromClient{0x21};

Bytes frameFromClient(unsigned char control, const Bytes& info = {}) {
    return hdlc::frame(kToMeter, kFromClient, control, info);
}

Bytes together(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes copies(const Bytes& unit, std::size_t count) {
    Bytes all;
    for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), unit.begin(), unit.end());
    return all;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

Bytes withBitFlipped(Bytes frame, std::size_t at) {
    frame[at] ^= 0x01;
    return frame;
}

Bytes noiseBytes(std::size_t count, unsigned seed) {
    std::mt19937 bits(seed);
    Bytes noise(count);
    for (unsigned char& byte : noise) byte = static_cast<unsigned char>(bits());
    return noise;
}

const Bytes kSentSnrm = frameFromClient(0x93);
const Bytes kSentRr = frameFromClient(0x31);
const Bytes kSentDisc = frameFromClient(0x53);
const Bytes kSentGet = frameFromClient(0x32, HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2));
// A GET whose attribute descriptor holds the start of a frame of 255 bytes.
const Bytes kSentGetHolding255 = frameFromClient(0x32, HdlcTestClient::getRequest(1, {1, 0x7E, 0xA8, 0xFF, 0, 255}, 2));
const Bytes kAnnounces255{0x7E, 0xA8, 0xFF};
// The header of a frame of 255 bytes, its HCS right: flag to HCS.
const Bytes kRightHeaderOf255 = slice(frameFromClient(0x10, Bytes(243, 0x11)), 0, 11);

// Each byte of a frame a piece of its own.
std::vector<Bytes> byteByByte(const Bytes& frame) {
    std::vector<Bytes> pieces;
    for (unsigned char byte : frame) pieces.push_back({byte});
    return pieces;
}

TEST(FrameHunt, EveryFrameAClientSendsIsFoundBehindAnyNoise) {
    const std::size_t fcsAt = kSentGet.size() - 2;
    const std::size_t hcsAt = 9;
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;
        std::vector<Bytes> found;
    } cases[] = {
        {"behind 200 candidates announcing 255 bytes", {together({copies(kAnnounces255, 200), kSentGet})}, {kSentGet}},
        {"behind 30 headers with a right HCS announcing 255 bytes", {together({copies(kRightHeaderOf255, 30), kSentGet})},
         {kSentGet}},
        {"inside a candidate announcing 255 bytes",
         {together({kAnnounces255, Bytes(20, 0x11), kSentSnrm, Bytes(20, 0x22)})}, {kSentSnrm}},
        {"holding the start of a frame of 255 bytes", {kSentGetHolding255}, {kSentGetHolding255}},
        {"behind flags, with flags between frames", {together({{0x7E, 0x7E, 0x7E}, kSentSnrm, {0x7E, 0x7E}, kSentGet})},
         {kSentSnrm, kSentGet}},
        {"split across three reads", {slice(kSentGet, 0, 4), slice(kSentGet, 4, 15), slice(kSentGet, 15, kSentGet.size())}, {kSentGet}},
        {"a byte a read", byteByByte(kSentGet), {kSentGet}},
        {"several frames in one read", {together({kSentSnrm, kSentRr, kSentGet, kSentDisc})}, {kSentSnrm, kSentRr, kSentGet, kSentDisc}},
        {"one flag closing a frame and opening the next", {together({kSentRr, slice(kSentGet, 1, kSentGet.size())})}, {kSentRr, kSentGet}},
        {"behind a copy with a wrong FCS", {together({withBitFlipped(kSentGet, fcsAt), kSentGet})}, {kSentGet}},
        {"behind a copy with a wrong HCS", {together({withBitFlipped(kSentGet, hcsAt), kSentGet})}, {kSentGet}},
        {"behind a frame closing one byte past its announced length",
         {together({slice(kSentGet, 0, kSentGet.size() - 1), {0x55, 0x7E}, kSentSnrm})}, {kSentSnrm}},
        {"with a stray byte after it", {together({kSentGet, {0x55}, kSentSnrm})}, {kSentGet, kSentSnrm}},
        {"behind frame starts whose lengths cannot be",
         {together({{0x7E, 0xA0, 0x00, 0x7E, 0xA0, 0x06, 0x7E, 0xA7, 0xFF, 0x7E, 0xA1, 0x00}, kSentSnrm})}, {kSentSnrm}},
        {"behind 4 KiB of random bytes", {together({noiseBytes(4096, 7), kSentGet})}, {kSentGet}},
        {"repeated whole after a cut copy", {slice(kSentGet, 0, 10), kSentGet}, {kSentGet}},
        {"behind a damaged frame holding the start of a frame of 255 bytes",
         {together({withBitFlipped(kSentGetHolding255, kSentGetHolding255.size() - 2), kSentGet})}, {kSentGet}},
    };
    for (const Case& c : cases) {
        const Hunted hunted = huntOn(c.pieces);
        EXPECT_EQ(c.found, hunted.frames) << c.what << "\n" << hunted.log;
    }
}

// Kinds of noise, each made of copies of a unit; random bytes are the yardstick.
struct NoiseKind {
    const char* what;
    Bytes unit;
};

std::vector<NoiseKind> noiseKinds() {
    Bytes damaged = withBitFlipped(kSentSnrm, kSentSnrm.size() - 2);
    damaged.pop_back();
    return {
        {"random bytes", noiseBytes(1024, 11)},
        {"candidates announcing 255 bytes", kAnnounces255},
        {"a candidate at every other byte", {0x7E, 0xA0}},
        {"damaged frames back to back", damaged},
        {"headers with a right HCS announcing 255 bytes", kRightHeaderOf255},
    };
}

Bytes noiseOf(const NoiseKind& kind, std::size_t size) {
    Bytes noise = copies(kind.unit, size / kind.unit.size() + 1);
    noise.resize(size);
    return noise;
}

// The hunt looks at each byte a bounded number of times whatever the line
// brought: the count per byte stays under one bound for every kind of noise
// and every amount, within twice what random bytes cost, so the cost grows
// with the bytes and no faster. (A hunt that reads a candidate again from its
// second byte looks at each byte of crafted noise as often as the candidates
// that cover it.)
TEST(FrameHunt, ItLooksAtEachByteABoundedNumberOfTimesWhateverTheNoise) {
    constexpr double kLooksPerByte = 4;
    double yardstick = 0;
    for (const NoiseKind& kind : noiseKinds()) {
        for (std::size_t size : {16u * 1024, 64u * 1024}) {
            const Hunted hunted = huntOn({together({noiseOf(kind, size), kSentGet})});
            ASSERT_EQ(std::vector<Bytes>{kSentGet}, hunted.frames) << kind.what;
            const double perByte = static_cast<double>(hunted.work) / static_cast<double>(size + kSentGet.size());
            EXPECT_LE(perByte, kLooksPerByte) << kind.what << ", " << size << " bytes";
            if (yardstick == 0) yardstick = perByte;
            EXPECT_LE(perByte, 2 * yardstick) << kind.what << ", " << size << " bytes, against random bytes";
        }
    }
}

// Damaged frames back to back are counted one by one, but the log gets two
// lines for the burst: the first as it comes, and once the line has been
// quiet for the gap of the fold the last with the count of those left out.
TEST(FrameHunt, DamagedFramesAreCountedEachButABurstOfThemIsTwoLines) {
    Bytes damaged = withBitFlipped(kSentSnrm, kSentSnrm.size() - 2);
    damaged.pop_back();
    const int gapMs = static_cast<int>(tools::FloodedLines::kGap.count() * 1000);
    const Hunted hunted = huntOn({together({copies(damaged, 5000), kSentSnrm})}, 20, gapMs);
    ASSERT_EQ(std::vector<Bytes>{kSentSnrm}, hunted.frames);
    EXPECT_EQ(2u, testing_support::countOf(hunted.log, "кадр отброшен")) << hunted.log;
    const std::string fault = "Неверная контрольная сумма пакета (FCS) в принятом пакете, кадр отброшен ";
    EXPECT_NE(std::string::npos, hunted.log.find(fault + "(отброшено кадров: 1)\n")) << hunted.log;
    EXPECT_NE(std::string::npos,
              hunted.log.find(fault + "(отброшено кадров: 5000); таких строк не записано в журнал: 4998\n"))
        << hunted.log;
}

}  // namespace
