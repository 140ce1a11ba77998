// The limit a listener puts on the lines its callers cause, on the test
// clock: a few calls of a peer in a gap keep every line, the others are
// counted and the count written once the gap has passed, each peer apart
// from the others, and the bursts within a connection one line a gap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peerlines.h"
#include "temp_root.h"

namespace peer_lines_test {

struct Written {
    std::vector<std::string> lines;
    tools::PeerLines peerLines{[this](const std::string&, const std::string& text,
                                      tools::TypeMessage) { lines.push_back(text); },
                               tools::FloodedLines::leftOutInEnglish};
    std::size_t count(const std::string& text) const {
        std::size_t found = 0;
        for (const std::string& line : lines) found += line == text ? 1 : 0;
        return found;
    }
};

const std::size_t kWhole = tools::PeerLines::kWholePerGap;
const long kGap = tools::FloodedLines::kGap.count();

std::string counted(const std::string& text, long others) {
    return text + tools::FloodedLines::leftOutInEnglish(others);
}

// Two peers call twelve times each within a second; a third peer comes in
// the middle of it. Each of the two keeps its first calls' lines, the third
// all of its own; after the gap the tick writes the last line left out of
// each burst with the count of the others, and the next call of a peer is
// written whole again.
TEST(PeerLines, AFewCallsOfAPeerInAGapKeepTheirLinesTheOthersAreCountedAndEachPeerIsApart) {
    testing_support::FakeClock clock(1700000000);
    Written written;
    tools::PeerLines& lines = written.peerLines;
    const long calls = 12;
    for (long call = 0; call < calls; ++call) {
        lines.peer("");
        lines.write("", "Waiting for client", tools::MSG_INFO);
        for (const char* peer : {"10.0.0.2:2404", "10.0.0.3:2404"}) {
            lines.tick();
            lines.peer(peer);
            lines.write("Peer accepted", "", std::string("Peer accepted: ") + peer, tools::MSG_INFO);
            lines.write("", "Wrong CRC", tools::MSG_ERROR);
        }
        if (call == calls / 2) {
            lines.peer("10.0.0.1:2404");
            lines.write("Peer accepted", "", "Peer accepted: 10.0.0.1:2404", tools::MSG_INFO);
            lines.write("", "Wrong CRC", tools::MSG_ERROR);
        }
        clock.sleepMs(50);
    }
    EXPECT_EQ(kWhole, written.count("Waiting for client"));
    EXPECT_EQ(kWhole, written.count("Peer accepted: 10.0.0.2:2404"));
    EXPECT_EQ(kWhole, written.count("Peer accepted: 10.0.0.3:2404"));
    EXPECT_EQ(1u, written.count("Peer accepted: 10.0.0.1:2404"));
    EXPECT_EQ(2 * kWhole + 1, written.count("Wrong CRC"));
    const std::size_t flood = written.lines.size();

    // Within the gap the tick writes nothing.
    clock.sleepMs(kGap * 1000 - calls * 50 - 1);
    lines.tick();
    EXPECT_EQ(flood, written.lines.size());

    clock.sleepMs(1);
    lines.tick();
    const long others = calls - static_cast<long>(kWhole) - 1;
    const std::vector<std::string> ended(written.lines.begin() + static_cast<long>(flood), written.lines.end());
    EXPECT_EQ((std::vector<std::string>{counted("Waiting for client", others),
                                        counted("Peer accepted: 10.0.0.2:2404", others), counted("Wrong CRC", others),
                                        counted("Peer accepted: 10.0.0.3:2404", others), counted("Wrong CRC", others)}),
              ended);

    lines.peer("10.0.0.2:2404");
    lines.write("", "Wrong CRC", tools::MSG_ERROR);
    EXPECT_EQ("Wrong CRC", written.lines.back());
}

// Damaged frames are one line a gap, not a few: a line as the burst
// begins, and the count of all the others written once the gap has passed.
TEST(PeerLines, ABurstOfAPeerIsOneLineAGapAndItsCountIsWrittenOnceTheGapHasPassed) {
    testing_support::FakeClock clock(1700000000);
    Written written;
    tools::PeerLines& lines = written.peerLines;
    lines.peer("10.0.0.2:2404");
    const std::string discarded = "FCS wrong, frame discarded";
    const long frames = 300;
    for (long frame = 1; frame <= frames; ++frame) {
        lines.tick();
        lines.writeBurst("FCS", "", discarded, tools::MSG_WARNING);
        clock.sleepMs(10);
    }
    EXPECT_EQ(std::vector<std::string>{discarded}, written.lines);
    clock.sleepMs(kGap * 1000);
    lines.tick();
    EXPECT_EQ((std::vector<std::string>{discarded, counted(discarded, frames - 2)}), written.lines);
}

}  // namespace peer_lines_test
