// The discrete inputs' day logs: written by the pulse-counting side on the
// fake clock, shown by the show_digPorts page as its input log table.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pagefamilies.h"
#include "platform.h"
#include "system/dioprotocol.h"
#include "temp_root.h"
#include "templates/builtpage.h"
#include "templates/replacement.h"

using testing_support::localTime;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Members are built in the order declared, and that order matters: the zone is pinned before
// localTime turns 10:20:30 into the clock's starting moment, and the temporary root exists before
// the constructor body writes below it.
struct InputLogs : ::testing::Test {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::TempRoot root;
    testing_support::FakeClock clock{localTime(2026, 3, 14, 10, 20, 30)};

    InputLogs() {
        root.makeDir("/var/sd/log");
        root.makeDir("/etc/Kestrova");
        // Gives the tests one counting input (1), two alarm inputs (2 and 4) and one in mode 0
        // (3). It is written before a test creates its DIOProtocol.
        writeFile(tools::platformPath("/etc/Kestrova/Pollmaster.conf"),
                  "port1_mode:\t1\nport2_mode:\t2\nport3_mode:\t0\nport4_mode:\t2\n");
    }

    static std::string inputLog(const std::string& day, int n) {
        return tools::platformPath("/var/sd/log/" + day + "/PortDIN_id" + std::to_string(n) + ".log");
    }

    // Renders the log token as a logged-in user would get it. The answer may be plain text alone
    // or text followed by a stream of rows, so both are joined into one string.
    std::string token(const RequestParams& params) {
        LoginState login;
        login.passOk = true;
        registerPageFamilies();
        Replacement page(login);
        page.setParam(params);
        std::string text = page.replace("showLogDigPortSign");
        std::unique_ptr<TextStream> rows = page.takeStream();
        return rows ? text + readOut(*rows) : text;
    }
};

TEST_F(InputLogs, AlarmInputsLogTheirSignalsCountingInputsCountThem) {
    // dinSignal counts inputs from 0, while getDINCounter and the log names count from 1:
    // dinSignal(1) is input 2.
    DIOProtocol inputs;
    inputs.dinSignal(0);
    inputs.dinSignal(1);
    inputs.dinSignal(2);
    inputs.dinSignal(7);  // no such input
    // Two seconds apart across midnight: the signal at 23:59:59 must go to the log of the 14th and
    // the one at 00:00:01 to that of the 15th, with the same object still in use.
    clock.set(localTime(2026, 3, 14, 23, 59, 59));
    inputs.dinSignal(1);
    clock.set(localTime(2026, 3, 15, 0, 0, 1));
    inputs.dinSignal(1);

    EXPECT_EQ(DIOProtocol::getDINCounter(1), 1);
    // An alarm input has no count, which is reported as -1 rather than 0.
    EXPECT_EQ(DIOProtocol::getDINCounter(2), -1);
    EXPECT_EQ(readFile(inputLog("2026_03_14", 2)),
              "14_03_2026 10:20:30 : [warning]: DIOProtocol   Alarm signal on input 2\r\n"
              "14_03_2026 23:59:59 : [warning]: DIOProtocol   Alarm signal on input 2\r\n");
    EXPECT_EQ(readFile(inputLog("2026_03_15", 2)),
              "15_03_2026 00:00:01 : [warning]: DIOProtocol   Alarm signal on input 2\r\n");
    EXPECT_EQ(readFile(inputLog("2026_03_14", 1)), "");
    EXPECT_EQ(readFile(inputLog("2026_03_14", 3)), "");
}

TEST_F(InputLogs, TheLoggersOutliveEveryObjectButTheLast) {
    auto first = std::make_unique<DIOProtocol>();
    DIOProtocol second;
    first->dinSignal(3);
    // Destroying one object must not close the log under the other. The clock stands still, so
    // both signals give the same line, and exactly two of them are expected.
    first.reset();
    second.dinSignal(3);
    EXPECT_EQ(readFile(inputLog("2026_03_14", 4)),
              "14_03_2026 10:20:30 : [warning]: DIOProtocol   Alarm signal on input 4\r\n"
              "14_03_2026 10:20:30 : [warning]: DIOProtocol   Alarm signal on input 4\r\n");
}

TEST_F(InputLogs, TodaysLogIsShownAsColouredEscapedRows) {
    root.makeDir("/var/sd/log/2026_03_13");
    writeFile(inputLog("2026_03_13", 2), "13_03_2026 09:00:00 : [warning]: DIOProtocol   yesterday\r\n");
    // Only yesterday's file exists at this point, so the page must say there are no logs instead
    // of showing the older one.
    EXPECT_EQ(token({{"idPLog", "2"}}), "Логи отсутствуют!");

    root.makeDir("/var/sd/log/2026_03_14");
    // The last line has no line end, as if still being written, and is left out of the expected
    // table. The second carries markup characters, which must come out escaped.
    writeFile(inputLog("2026_03_14", 2),
              "14_03_2026 10:00:00 : [warning]: DIOProtocol   Alarm signal on input 2\r\n"
              "14_03_2026 10:05:00 : [error]: <script>alert(1)</script> & [info]\r\n"
              "14_03_2026 10:06:00 : [info]: half a line");
    EXPECT_EQ(token({{"idPLog", "2"}}),
              "<table border=1 frame=\"border\" rules=\"rows\" bgcolor=#F8F8FF bordercolor=#8B8682 cellspacing=0>\n"
              "<tr><td><font size=2 color=\"#CD6600\">14_03_2026 10:00:00 : [warning]: DIOProtocol   Alarm signal "
              "on input 2\r</font></strong></td></tr>"
              "<tr><td><font size=2 color=\"#006400\">\n14_03_2026 10:05:00 : [error]: "
              "&lt;script&gt;alert(1)&lt;/script&gt; &amp; [info]\r</font></strong></td></tr>"
              "</table></font>");

    EXPECT_EQ(token({}), "");
    // Input 1 counts and so has no log, 5 and 0 lie outside inputs 1 to 4, and x is no number; all
    // get the same message, whereas a request without idPLog gives nothing.
    for (const char* input : {"1", "5", "0", "x"}) EXPECT_EQ(token({{"idPLog", input}}), "Логи отсутствуют!") << input;
}

}  // namespace
