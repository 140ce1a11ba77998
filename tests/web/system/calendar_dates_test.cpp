// Dates the calendar does not have, asked of a running Webpanel over
// loopback: the clock set runs neither date nor hwclock with them, and the
// forms that read a date refuse them instead of reading the next month.
#include <gtest/gtest.h>

#include <string>

#include "argv_recorder.h"
#include "writer_rig.h"

namespace {

const char* const kImpossibleDays[] = {"31.02.2026", "29.02.2026", "31.04.2026", "31.06.2026", "31.09.2026",
                                       "31.11.2026", "30.02.2024", "29.02.2100"};

struct CalendarDates : web_testing::LoopbackWriters {
    testing_support::ArgvRecorder programs;
    CalendarDates() {
        programs.installFirstInPath("date");
        programs.installFirstInPath("hwclock");
    }
};

std::string isoOf(const std::string& dotted) {
    return dotted.substr(6, 4) + "-" + dotted.substr(3, 2) + "-" + dotted.substr(0, 2);
}

TEST_F(CalendarDates, TheClockIsNotSetToADayItsMonthDoesNotHave) {
    start();
    for (const std::string day : kImpossibleDays)
        EXPECT_EQ(save("set_date.html", "datemoxa=" + day + "+10%3A00&ok=1"), "Не правильно введена дата и время!")
            << day;
    EXPECT_EQ(programs.starts(), "") << "date or hwclock ran with a day that does not exist";

    EXPECT_EQ(save("set_date.html", "datemoxa=29.02.2024+10%3A00&ok=1"), "Дата и время установлены!");
    EXPECT_EQ(programs.starts(), "date -u 022907002024\nhwclock -wu\n");
}

// The box's clock holds the years 1970 to 2099 of UTC: a day of any other
// year is refused like a day that does not exist, and so is a Moscow time
// before 03:00 on 01.01.1970; the first and last moments of that range are set.
TEST_F(CalendarDates, TheClockIsNotSetToAYearTheBoxCannotHold) {
    start();
    for (const char* time : {"01.01.2100+10%3A00", "31.12.9999+10%3A00", "01.01.1900+10%3A00", "01.01.1969+10%3A00",
                             "31.12.1969+10%3A00", "29.02.2100+10%3A00", "01.01.1970+02%3A59"})
        EXPECT_EQ(save("set_date.html", "datemoxa=" + std::string(time) + "&ok=1"),
                  "Не правильно введена дата и время!")
            << time;
    EXPECT_EQ(programs.starts(), "") << "date or hwclock ran with a year the box cannot hold";

    EXPECT_EQ(save("set_date.html", "datemoxa=01.01.1970+03%3A00&ok=1"), "Дата и время установлены!");
    EXPECT_EQ(save("set_date.html", "datemoxa=31.12.2099+23%3A59&ok=1"), "Дата и время установлены!");
    EXPECT_EQ(programs.starts(), "date -u 010100001970\nhwclock -wu\ndate -u 123120592099\nhwclock -wu\n");
}

// The page says what date and hwclock did, and the log has the failure's
// line: a clock set whose hardware clock was not written is not called a
// failure, and a failed date runs no hwclock.
TEST_F(CalendarDates, TheClockPageSaysWhatDateAndHwclockDid) {
    start();
    const struct {
        const char* failing;
        std::string reply;
        std::string ran;
        std::string line;
    } rows[] = {
        {"hwclock", "Дата и время установлены, но аппаратные часы не записаны!", "date -u 123120592013\nhwclock -wu\n",
         "Clock set, hardware clock not written: hwclock -wu ended with exit status 1"},
        {"date", "Не удалось установить дату и время!", "date -u 123120592013\n",
         "Clock not set: date -u 123120592013 ended with exit status 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failing);
        programs.forget();
        for (const char* program : {"date", "hwclock"}) programs.endAs(program, 0);
        programs.endAs(row.failing, 1);
        EXPECT_EQ(save("set_date.html", "datemoxa=31.12.2013+23%3A59&ok=1"), row.reply);
        EXPECT_EQ(programs.starts(), row.ran);
        EXPECT_NE(allLogs().find(row.line), std::string::npos) << allLogs();
    }
}

TEST_F(CalendarDates, EveryFormThatReadsADateRefusesADayItsMonthDoesNotHave) {
    start();
    for (const std::string day : kImpossibleDays) {
        SCOPED_TRACE(day);
        const std::string data = get("show_data.html?idSchet=1&nameTable=d_GR&Dr=all&start_date=" + isoOf(day) +
                                     "&end_date=" + isoOf(day) + "&show=table&ok=1")
                                     .body;
        EXPECT_NE(data.find("Неправильно введены даты!"), std::string::npos);
        const std::string graph = get("show_data.html?idSchet=1&nameTable=d_GR&Dr=1&start_date=2026-02-20&end_date=" +
                                      isoOf(day) + "&show=graph&ok=1")
                                      .body;
        EXPECT_NE(graph.find("Неправильно введены даты!"), std::string::npos);
        EXPECT_NE(get("show_logs.html?idPorts=pnl&date=" + isoOf(day) + "&ok=1").body.find("Не правильная дата"),
                  std::string::npos);
        EXPECT_NE(save("update_Schet.html", "idSchetOLD=2&dt_end=" + day + "&Koef=1&ok=ok")
                      .find("Неверное значение поля dt_end: ожидается дата ДД.ММ.ГГГГ."),
                  std::string::npos);
    }
    EXPECT_EQ(sql("SELECT quote(dt_end) FROM t_Schet WHERE idSchet = 2;"), "''");
}

}  // namespace
