// The rows of a day's log made as the page is sent, a piece at a time from
// the log files: lines longer than what is read at once, tags and escapes at
// the edges of the reads, two logs joined, a log cut short after its length
// was counted; and megabytes of logs as one page of a running Webpanel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <memory>
#include <string>

#include "data/logreader.h"
#include "data/logrows.h"
#include "process_table.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

const char kBlack[] = "<font size=2 color=black>";
const char kGreen[] = "<font size=2 color=\"#006400\">";
const char kOrange[] = "<font size=2 color=\"#CD6600\">";
const char kRed[] = "<font size=2 color=\"#FF0000\">";

std::string rowOf(const std::string& opening, const std::string& text) {
    return "<tr><td>" + opening + text + "</font></strong></td></tr>";
}

// The log text of files written into dir, one after the other, as the log
// page reads them.
tools::LogText logOfFiles(const testing_support::TempDir& dir, const std::vector<std::string>& texts) {
    std::optional<tools::LogText> log;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string path = dir.file("log" + std::to_string(i));
        testing_support::writeFile(path, texts[i]);
        std::optional<tools::LogText> tail = tools::LogReader::openTail(path);
        EXPECT_TRUE(tail);
        if (!log)
            log = std::move(tail);
        else
            log->append(std::move(*tail));
    }
    return std::move(*log);
}

// Everything rows gives, and the largest piece it gave.
std::string allOf(LogRows& rows, size_t* largest = nullptr) {
    std::string text;
    for (;;) {
        std::string piece;
        if (rows.next(piece) != TextStream::Piece::Given) break;
        if (largest) *largest = std::max(*largest, piece.size());
        text += piece;
    }
    return text;
}

TEST(LogRowsAsSent, ATagAcrossTheEdgeOfARead) {
    testing_support::TempDir dir;
    // Each line's tag begins three bytes before 16 kB from where its row begins.
    const std::string first = std::string(16381, 'x') + "[error] e";
    const std::string second = std::string(16380, 'y') + "[warning] w";
    LogRows rows(logOfFiles(dir, {first + "\n" + second + "\n"}), "<table>", "</table>");
    EXPECT_EQ(allOf(rows), "<table>" + rowOf(kRed, first) + rowOf(kOrange, "\n" + second) + "</table>");
}

TEST(LogRowsAsSent, ALineLongerThanTheReadsComesEscapedWhole) {
    testing_support::TempDir dir;
    const std::string line =
        std::string(4095, 'a') + "<" + std::string(4096, 'b') + "&" + std::string(40000, 'c') + "\"";
    const std::string escaped =
        std::string(4095, 'a') + "&lt;" + std::string(4096, 'b') + "&amp;" + std::string(40000, 'c') + "&quot;";
    LogRows rows(logOfFiles(dir, {line + "\n[info] next\n"}), "", "");
    EXPECT_EQ(allOf(rows), rowOf(kBlack, escaped) + rowOf(kGreen, "\n[info] next"));
}

// The logs of a port are shown as one text, as they were when joined whole.
TEST(LogRowsAsSent, ThePollworkersUnfinishedLastLineJoinsTheRelayworkersFirst) {
    testing_support::TempDir dir;
    LogRows rows(logOfFiles(dir, {"a [info] 1\nb unfinished", " [error] end\nc\n", "d\n"}), "", "");
    EXPECT_EQ(allOf(rows), rowOf(kGreen, "a [info] 1") + rowOf(kRed, "\nb unfinished [error] end") +
                               rowOf(kBlack, "\nc") + rowOf(kBlack, "\nd"));
}

// Megabytes of log are never made whole: each piece stays small, and the
// pieces together are the length counted first.
TEST(LogRowsAsSent, ItsPiecesAreSmallAndTogetherTheLengthCountedFirst) {
    testing_support::TempDir dir;
    std::string text;
    while (text.size() < (3u << 20)) text += "01_01_2024 00:00:00 : [info]: <&>\r\n\n" + std::string(70000, 'z') + "\n";
    LogRows rows(logOfFiles(dir, {text}), "<table>", "</table>");
    const long long counted = rows.left();
    size_t largest = 0;
    const std::string made = allOf(rows, &largest);
    EXPECT_EQ(static_cast<long long>(made.size()), counted);
    EXPECT_EQ(rows.left(), 0);
    EXPECT_LE(largest, 64u << 10);
    EXPECT_TRUE(made == "<table>" + logRows(text) + "</table>") << "the rows differ from those of the text held whole";
}

// The read calls this process has made so far, as the kernel counts them;
// its one thread reads only what the test does.
long long readCalls() {
    std::istringstream io(testing_support::procFile(getpid(), "io"));
    std::string field;
    for (long long value = 0; io >> field >> value;)
        if (field == "syscr:") return value;
    return -1;
}

// Each line was found by reading a block of 16 kB from its start and then
// read again, and the page was made whole once to count it: 202,143 reads
// for a 7 MB page. Now each block of the log is read once to count the page
// and once to make it, lines shorter than a block crossing from one block to
// the next included.
TEST(LogRowsAsSent, EachBlockOfTheLogIsReadOnceToCountThePageAndOnceToMakeIt) {
    const size_t kBlock = 16 << 10;
    testing_support::TempDir dir;
    const struct {
        const char* what;
        size_t lineBytes;
    } cases[] = {{"lines of 60 bytes", 60}, {"lines of 5000 bytes", 5000}, {"lines of 16000 bytes", 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (int i = 0; text.size() < (2u << 20); ++i) {
            const std::string stamp = "[info] " + std::to_string(i) + " <";
            text += stamp + std::string(c.lineBytes - stamp.size() - 1, 'r') + "\n";
        }
        tools::LogText log = logOfFiles(dir, {text});
        // The look at the count reads too.
        const long long looked = readCalls();
        const long long before = readCalls();
        LogRows rows(std::move(log), "<table>", "</table>");
        const std::string made = allOf(rows);
        const long long reads = readCalls() - before - (before - looked);
        const long long blocks = static_cast<long long>((text.size() + kBlock - 1) / kBlock);
        EXPECT_LE(reads, 2 * blocks);
        EXPECT_TRUE(made == "<table>" + logRows(text) + "</table>") << "the rows differ from those of the text held whole";
    }
}

// The length a reply declares is counted before it is sent: a log that reads
// otherwise by then ends the stream as failed, never as a shorter whole.
TEST(LogRowsAsSent, ALogCutShortAfterItsLengthWasCountedFailsTheStream) {
    testing_support::TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "[info] line " + std::to_string(i) + "\n";
    LogRows rows(logOfFiles(dir, {text}), "", "");
    const long long counted = rows.left();
    ASSERT_EQ(truncate(dir.file("log0").c_str(), static_cast<off_t>(text.size() / 2)), 0);
    std::string given;
    TextStream::Piece last;
    while ((last = rows.next(given)) == TextStream::Piece::Given) {
    }
    EXPECT_EQ(last, TextStream::Piece::Failed);
    EXPECT_LT(static_cast<long long>(given.size()), counted);
}

// The log page of a port, two logs of megabytes, comes as one page whose
// length the header declares, row for row as the joined text's table.
TEST(LogPageAsSent, APortsTwoLogsOfMegabytesComeWholeAsOnePage) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    const std::string logs = web.root.path() + "/programlogs/";
    std::filesystem::create_directories(logs + "2023_06_15");
    std::string poll, relay;
    for (int i = 0; poll.size() < (5u << 20); ++i)
        poll += "15_06_2023 10:00:00 : [info]: Meter " + std::to_string(i) + " <read> & stored\r\n";
    for (int i = 0; relay.size() < (4u << 20); ++i)
        relay += "15_06_2023 11:00:00 : [error]: UPPD " + std::to_string(i) + " \"refused\"\r\n";
    testing_support::writeFile(logs + "2023_06_15/Pollworker_id07.log", poll);
    testing_support::writeFile(logs + "2023_06_15/Relayworker_id07.log", relay + "unfinished");
    testing_support::writeFile(web.root.path() + "/Relaymaster.conf", "pathtologdir:\t" + logs + "\n");
    web.put("testpass.html", "##testpass##");
    web.put("log.html", "<p>##show_logs##</p>");
    web.writeConfig("pathtorelayconf:\t" + web.root.path() + "/Relaymaster.conf\nadmin:\tpw@0\n");
    // The trace says why a reply ended early.
    const std::string trace = web.root.file("trace.log");
    RunningWebpanel server(web, {"-l", trace});
    const std::string sid = web_testing::logIn(server.port(), "admin", "pw");
    ASSERT_FALSE(sid.empty());

    Reply page = web_testing::getPage(server.port(), sid, "log.html?date=2023-06-15&idPorts=7&");
    const std::string joined = *tools::LogReader::readTail(logs + "2023_06_15/Pollworker_id07.log") +
                               *tools::LogReader::readTail(logs + "2023_06_15/Relayworker_id07.log");
    const std::string expected = "<p>" + logTable(joined) + "</p>";
    EXPECT_NE(page.head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(page.body.size(), expected.size()) << testing_support::readFile(trace);
    EXPECT_TRUE(page.body == expected) << "the page differs from the joined logs' table";
}

}  // namespace
