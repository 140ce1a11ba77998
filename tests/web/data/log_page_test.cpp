// The log reader and the log page: cutting and colouring of log lines, the
// tail of a large file, and the page of a running Webpanel over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "data/logreader.h"
#include "data/logrows.h"
#include "fixture_support.h"
#include "loopback.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

const char kLogStart[] =
    "<table border=1 frame=\"border\" rules=\"rows\" bgcolor=#F8F8FF bordercolor=#8B8682 width=\"100%\" "
    "cellpadding=1 cellspacing=0>\n";
const char kLogEnd[] = "</table></font>";

// The closing tags are the same for every row; only the opening tells a fatal error from a plain
// line.
std::string row(const std::string& opening, const std::string& text) {
    return "<tr><td>" + opening + text + "</font></strong></td></tr>";
}

// A row ends before its line feed, which then opens the next row, while a carriage return stays at
// the end. Text after the last line feed is dropped, and a line feed at the very start makes no
// row. The line with [error] before [info] gets the info colour, so the position of the tags in
// the line does not decide.
TEST(LogTable, LinesAreCutAtLineFeedsAndColouredByTheirFirstKnownTag) {
    const struct {
        const char* text;
        std::string rows;
    } cases[] = {
        {"a [info] x\r\nb [error] [info] y\r\n",
         row("<font size=2 color=\"#006400\">", "a [info] x\r") + row("<font size=2 color=\"#006400\">",
                                                                       "\nb [error] [info] y\r")},
        {"[warning] w\n[error] e\n[fatal error] f\n[debug] d\n[trace] t\n",
         row("<font size=2 color=\"#CD6600\">", "[warning] w") + row("<font size=2 color=\"#FF0000\">", "\n[error] e") +
             row("<strong><font size=2 color=\"#8B0000\">", "\n[fatal error] f") +
             row("<font size=2 color=black>", "\n[debug] d") + row("<font size=2 color=black>", "\n[trace] t")},
        {"shown\nnot shown", row("<font size=2 color=black>", "shown")},
        {"no line feed at all", ""},
        {"", ""},
        {"\n\nx\n", row("<font size=2 color=black>", "\n") + row("<font size=2 color=black>", "\nx")},
    };
    for (const auto& c : cases) EXPECT_EQ(logTable(c.text), kLogStart + c.rows + kLogEnd) << c.text;
}

TEST(LogTable, LineTextIsEscaped) {
    // Only the angle brackets, the ampersand and the quotes change, and the [info] tag still
    // colours the line.
    EXPECT_EQ(logTable("[info] user <img src=x onerror=alert(1)> & \"q\"\n"),
              kLogStart +
                  row("<font size=2 color=\"#006400\">",
                      "[info] user &lt;img src=x onerror=alert(1)&gt; &amp; &quot;q&quot;") +
                  kLogEnd);
}

TEST(LogReaderTail, LargeFileIsReadFromALineStartWithinTheLastMegabytes) {
    testing_support::TempDir dir;
    std::string path = dir.path() + "/big.log";
    std::string line(99, 'x');
    line += '\n';
    std::string content;
    // Lines of 100 bytes, a little over twice the tail in all, so the reader has to leave out the
    // beginning.
    for (long i = 0; i < 2 * tools::LogReader::kTailBytes / 100 + 33; ++i) content += line;
    content += "last\n";
    testing_support::writeFile(path, content);
    auto tail = tools::LogReader::readTail(path);
    ASSERT_TRUE(tail);
    EXPECT_LE(static_cast<long>(tail->size()), tools::LogReader::kTailBytes);
    // Dropping a line cut by the tail's start costs less than 100 bytes, so the result may fall
    // only slightly short of the limit.
    EXPECT_GT(static_cast<long>(tail->size()), tools::LogReader::kTailBytes - 200);
    EXPECT_EQ(tail->substr(0, 100), line);
    EXPECT_EQ(tail->substr(tail->size() - 5), "last\n");

    // A tail that starts exactly at a line keeps that line.
    std::string exact = std::string(99, 'a') + "\n" + std::string(tools::LogReader::kTailBytes - 1, 'b') + "\n";
    // The first line is 100 bytes and the second exactly kTailBytes, so the tail starts right
    // after a line feed. A reader that always skipped to the next line feed would lose the whole
    // second line.
    testing_support::writeFile(path, exact);
    EXPECT_EQ(tools::LogReader::readTail(path), exact.substr(100));

    testing_support::writeFile(path, "small\n");
    EXPECT_EQ(tools::LogReader::readTail(path), "small\n");
    // A file that does not exist gives no value rather than an empty text.
    EXPECT_FALSE(tools::LogReader::readTail(dir.path() + "/none.log"));
}

// The server is held by pointer because it may start only after SetUp has written the
// configuration. Declared after web, it is destroyed first, before the root it serves from.
struct LogPage : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    WebRoot web;
    std::unique_ptr<RunningWebpanel> server;
    std::string sid;
    std::string programLogs = web.root.path() + "/programlogs/";

    void SetUp() override {
        std::string relayConf = web.root.path() + "/Relaymaster.conf";
        testing_support::writeFile(relayConf, "pathtologdir:\t" + programLogs + "\n");
        web.put("testpass.html", "##testpass##");
        // The page is nothing but its token, so a test can compare the whole body with the
        // expected table.
        web.put("log.html", "##show_logs##");
        web.writeConfig("pathtorelayconf:\t" + relayConf + "\nadmin:\tpw@0\n");
        server = std::make_unique<RunningWebpanel>(web);
        sid = web_testing::logIn(server->port(), "admin", "pw");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without a session.
        ASSERT_FALSE(sid.empty());
    }

    // root and day are joined as they are, so root must end with a slash.
    void putLog(const std::string& root, const std::string& day, const std::string& file, const std::string& text) {
        std::string dir = root + day;
        std::filesystem::create_directories(dir);
        testing_support::writeFile(dir + "/" + file, text);
    }

    Reply get(const std::string& path) { return web_testing::getPage(server->port(), sid, path); }

    std::string logPage(const std::string& query) { return get("log.html?" + query).body; }
};

TEST_F(LogPage, EachChoiceReadsItsFileOfTheDay) {
    putLog(programLogs, "2023_06_15", "Poller.log", "P [info] poller\r\n");
    putLog(programLogs, "2023_06_15", "Relayer.log", "R [error] relayer\r\n");
    putLog(programLogs, "2023_06_15", "database.log", "D [warning] db\r\n");
    putLog(programLogs, "2023_06_15", "Pollworker_id05.log", "W5\r\n");
    putLog(programLogs, "2023_06_15", "Relayworker_id05.log", "RW5\r\n");
    putLog(programLogs, "2023_06_15", "Relayworker_id12.log", "RW12\r\n");
    putLog(programLogs, "2023_06_16", "Poller.log", "other day\r\n");
    // A port number is padded to two digits, 5 reading the files of id05, first Pollworker and
    // then Relayworker. Their texts are joined before the cutting: the line feed ending the first
    // file opens the row of the second. Port 12 shows that one of the two files is enough.
    const struct {
        const char* idPorts;
        std::string rows;
    } cases[] = {
        {"poller", row("<font size=2 color=\"#006400\">", "P [info] poller\r")},
        {"relayer", row("<font size=2 color=\"#FF0000\">", "R [error] relayer\r")},
        {"db", row("<font size=2 color=\"#CD6600\">", "D [warning] db\r")},
        {"5", row("<font size=2 color=black>", "W5\r") + row("<font size=2 color=black>", "\nRW5\r")},
        {"12", row("<font size=2 color=black>", "RW12\r")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logPage(std::string("date=2023-06-15&idPorts=") + c.idPorts + "&"), kLogStart + c.rows + kLogEnd)
            << c.idPorts;
    // A day without a directory and a port without files get the same answer.
    EXPECT_EQ(logPage("date=2023-06-14&idPorts=poller&"), "Логи отсутствуют");
    EXPECT_EQ(logPage("date=2023-06-15&idPorts=7&"), "Логи отсутствуют");
    // The date must have two-digit months and days and must exist: 2023-1-5 fails by its form,
    // month 13 by its value. Both are told apart from a day without logs.
    EXPECT_EQ(logPage("date=2023-1-5&idPorts=poller&"), "Не правильная дата");
    EXPECT_EQ(logPage("date=2023-13-05&idPorts=poller&"), "Не правильная дата");
}

TEST_F(LogPage, WebServerLogIsReadBelowThePlatformLogDirectoryAndEscaped) {
    // This choice reads below web.logDir, not below the directory named in the relay
    // configuration, where the other choices look.
    putLog(web.logDir, "2023_06_15", "Webpanel.log", "[info] <b>x</b>\r\n");
    EXPECT_EQ(logPage("date=2023-06-15&idPorts=pnl&"),
              kLogStart + row("<font size=2 color=\"#006400\">", "[info] &lt;b&gt;x&lt;/b&gt;\r") + kLogEnd);
}

}  // namespace
