#include "system/systemactions.h"

#include <cctype>

#include "clock/boxclock.h"
#include "clock/clock.h"
#include "logger.h"
#include "platform.h"
#include "startprogram.h"
#include "templates/datetext.h"
#include "utils.h"
#include "templates/replacement.h"

namespace {

// DD.MM.YYYY HH:MM exactly; the calendar is checked where the moment is composed.
bool isDateTimeForm(const std::string& text) {
    const std::string form = "00.00.0000 00:00";
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (form[i] == '0' ? !digit : text[i] != form[i]) return false;
    }
    return true;
}

tools::CalendarTime calendarOf(const std::string& text) {
    auto field = [&text](size_t at, size_t width) { return tools::Converter::GetInt32s(text.substr(at, width)); };
    tools::CalendarTime time;
    time.day = field(0, 2);
    time.month = field(3, 2);
    time.year = field(6, 4);
    time.hour = field(11, 2);
    time.minute = field(14, 2);
    return time;
}

// ctime's whole text, its line end included; "" where it gives none.
std::string ctimeText(long time) {
    const std::string text = tools::Converter::getCtimeStr(time);
    return text.empty() ? text : text + "\n";
}

// What the page says of each way setting the clock can end.
std::string clockSetReply(tools::ClockSetResult result) {
    switch (result) {
        case tools::ClockSetResult::Set: return "Дата и время установлены!";
        case tools::ClockSetResult::HardwareClockNotWritten:
            return "Дата и время установлены, но аппаратные часы не записаны!";
        case tools::ClockSetResult::Refused: return "Не правильно введена дата и время!";
        default: return "Не удалось установить дату и время!";
    }
}

}  // namespace

// A time typed in the hour an autumn change repeats is the showing nearest
// the box's clock, which a person setting it by a watch is near; one the
// spring change skips is no time the clock shows.
void setDateTime(Replacement& page) {
    if (!page.writerRights("Date change attempt fault. Not enought rights.", "Нет прав!")) return;
    const std::string wanted = page.param("datemoxa");
    long before = tools::now();
    const std::optional<long> moment =
        isDateTimeForm(wanted)
            ? tools::momentOfClockTime(calendarOf(wanted), tools::ClockTimeEvidence::nearest(before))
            : std::nullopt;
    if (!moment || !tools::isBoxClockTime(*moment)) {
        page.result() = clockSetReply(tools::ClockSetResult::Refused);
        return;
    }
    const tools::ClockSetOutcome set = tools::setBoxClock(*moment, false);
    long after = tools::now();
    page.logChange("Date change command excecuted. From: " + ctimeText(before) + " To: " + ctimeText(after), tools::MSG_INFO);
    if (!set.error.empty()) page.logChange(set.error, tools::MSG_ERROR);
    page.result() = clockSetReply(set.result);
}

void execReboot(Replacement& page) {
    if (!page.writerRights("Reboot attempt fault. Not enought rights", "Нет прав!")) return;
    page.logChange("Reboot command excecuted.", tools::MSG_INFO);
    tools::runProgram("reboot", {"reboot"});
    page.result() = "REBOOT!";
}

// The restart stops this server too: it must not wait for the script.
void restartKestrova(Replacement& page) {
    if (!page.writerRights("", "Нет прав!")) return;
    const std::string script = tools::platformPath("/etc/init.d/kestrova");
    if (!tools::startDetached(script, {script, "restart"})) {
        page.log("Restart attempt fault. The init script did not start.", tools::MSG_ERROR);
        page.result() = "Не удалось перезапустить программы!";
        return;
    }
    page.logChange("Restart command excecuted.", tools::MSG_INFO);
    page.result() = "Программы перезапускаются. Страницы снова откроются через минуту.";
}

void registerSystemActionTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"restartKestrova", restartKestrova},
        {"setNewDateTime", setDateTime},
        {"rebootmoxa", execReboot},
    });
}
