/*
 * Checks the two carriers that bring bytes to a simulated meter, a TCP server and an in-process
 * connection, using a small line-based engine to show that neither depends on DLMS. Bytes enter
 * through the engine's receive, which assembles frames and returns the answers for the carrier to
 * pass back. The tests compare those answers with the engine's own record of frames. Faults are
 * set by frame number, so they must be injected before that frame arrives. The last test covers
 * the fault names of the DLMS engine.
 */
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine.h"
#include "engineconnection.h"
#include "loopback.h"
#include "meterengine.h"
#include "meters.h"
#include "meterserver.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A meter of another family than DLMS: every line it receives (ended by LF)
// is one frame, answered by the same line upper-cased; its one fault kind
// keeps a frame's answer back.
class LineEngine : public metersim::Engine {
public:
    // An unfinished line stays in line_ until a later call completes it, and one call may complete
    // several lines, whose answers are joined. So "ab" returns nothing, and "c\nok\n" then returns
    // "ABC\nOK\n".
    Bytes receive(const unsigned char* data, std::size_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Bytes out;
        for (std::size_t i = 0; i < count; ++i) {
            line_.push_back(data[i]);
            if (data[i] != '\n') continue;
            received_.push_back(line_);
            // The number advances for a muted frame too; otherwise one silent entry would mute
            // every later frame.
            if (silent_.count(sent_++) == 0) {
                for (unsigned char c : line_) out.push_back(static_cast<unsigned char>(std::toupper(c)));
            }
            line_.clear();
        }
        return out;
    }
    std::vector<std::string> faultKinds() const override { return {"mute"}; }
    // Frame numbers count from 0 over the engine's whole life, so ("mute", 1, 1) silences the
    // second line. A number already passed has no effect, though the call still returns true.
    bool injectFault(const std::string& kind, int frameNumber, int count) override {
        if (kind != "mute") return false;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i) silent_.insert(frameNumber + i);
        return true;
    }
    int framesSent() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::vector<Bytes> received() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    mutable std::mutex mutex_;
    Bytes line_;
    std::vector<Bytes> received_;
    std::set<int> silent_;
    int sent_ = 0;
};

Bytes bytesOfText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads until want bytes came, or nothing more comes within the guard.
std::string readSome(int fd, std::size_t want) {
    std::string got;
    char buffer[256];
    while (got.size() < want && testing_support::readable(fd)) {
        // A read may bring more than want, and the surplus is kept so that an unexpected answer
        // shows up in the comparison.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(MeterSimPlumbing, TheTcpServerCarriesAnyEngineInAnyCutWithItsOwnFaults) {
    LineEngine engine;
    ASSERT_TRUE(engine.injectFault("mute", 1, 1));
    EXPECT_FALSE(engine.injectFault("corrupt-fcs", 0, 1));
    auto server = metersim::MeterServer::tcp(engine);
    testing_support::Fd client(testing_support::dial(server->port()));
    ASSERT_GE(client.get(), 0);

    // The first line in two pieces, the second muted, the third whole.
    ASSERT_EQ(::write(client.get(), "ab", 2), 2);
    ASSERT_EQ(::write(client.get(), "c\nxy\nok\n", 8), 8);
    // Seven bytes are "ABC\n" and "OK\n". Once the last answer is here, all three lines have been
    // processed and the counters below are settled.
    EXPECT_EQ(readSome(client.get(), 7), "ABC\nOK\n");
    EXPECT_EQ(engine.framesSent(), 3);
    EXPECT_EQ(engine.received(), (std::vector<Bytes>{bytesOfText("abc\n"), bytesOfText("xy\n"), bytesOfText("ok\n")}));
}

TEST(MeterSimPlumbing, TheInProcessConnectionHandsTheAnswerBackInTheReadersCut) {
    LineEngine engine;
    metersim::EngineConnection line(engine);
    unsigned char request[] = {'h', 'i', '\n'};
    EXPECT_EQ(line.send(0, request, 3), 3);
    unsigned char answer[2];
    ASSERT_EQ(line.receive(100, answer, 2), 2);
    EXPECT_EQ(answer[0], 'H');
    EXPECT_EQ(line.unread(), 1u);
    // The answer "HI\n" does not fit the two-byte buffer, so its last byte waits for this call;
    // the next one finds nothing.
    ASSERT_EQ(line.receive(100, answer, 2), 1);
    EXPECT_EQ(answer[0], '\n');
    EXPECT_EQ(line.receive(100, answer, 2), 0);
}

TEST(MeterSimPlumbing, TheDlmsEngineNamesTheFaultKindsTheProgramAccepts) {
    metersim::MeterEngine engine(metersim::plainMeter());
    EXPECT_EQ(engine.faultKinds(),
              (std::vector<std::string>{"corrupt-fcs", "drop-byte", "oversized-length", "silence", "truncate"}));
    // Only acceptance of the name is tested: no frame is ever sent here, so the fault set for
    // frame 100 never strikes.
    for (const std::string& kind : engine.faultKinds()) EXPECT_TRUE(engine.injectFault(kind, 100)) << kind;
    EXPECT_FALSE(engine.injectFault("melt", 0));
}

}  // namespace
