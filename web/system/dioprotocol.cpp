/*
 * Counts pulses and records alarms on the discrete inputs, and builds the page parts that show and
 * change them. dinSignal looks up the input's mode and either raises the counter file or writes to
 * the input's log. The page functions use the static methods, which need no object and meet the
 * counting side in the same files. Inputs are numbered 1 to 4 there, while the signal methods take
 * an index from 0 to 3.
 */
#include "system/dioprotocol.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "clock/clock.h"
#include "data/logpage.h"
#include "data/logreader.h"
#include "http/server.h"
#include "logger.h"
#include "platform.h"
#include "replacefile.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "templates/textfile.h"
#include "utils.h"

namespace {

bool isInput(int n) { return n >= 1 && n <= 4; }

std::string counterPath(int n) { return tools::platformPath("/var/sd/din/din" + std::to_string(n)); }

// Copies the count's bytes as they lie in memory; getDINCounter reads them back with the same type
// and size.
std::string countBytes(int32_t count) {
    std::string bytes(sizeof count, '\0');
    std::memcpy(&bytes[0], &count, sizeof count);
    return bytes;
}

const char kInputLogTable[] =
    "<table border=1 frame=\"border\" rules=\"rows\" bgcolor=#F8F8FF bordercolor=#8B8682 cellspacing=0>\n";

}  // namespace

struct DIOProtocol::InputLogs {
    tools::Logger input[4];

    InputLogs() {
        for (int n = 1; n <= 4; ++n)
            input[n - 1].SetLogFile(tools::platformPath("/var/sd/log/"), "PortDIN_id" + std::to_string(n) + ".log");
    }
};

std::shared_ptr<DIOProtocol::InputLogs> DIOProtocol::sharedLogs() {
    static std::mutex guard;
    // A weak pointer keeps the loggers findable without keeping them alive; the lock stops two
    // objects created at once from making two sets.
    static std::weak_ptr<InputLogs> current;
    std::lock_guard<std::mutex> lock(guard);
    std::shared_ptr<InputLogs> logs = current.lock();
    if (!logs) current = logs = std::make_shared<InputLogs>();
    return logs;
}

// The web server reads the counters: the mode does not depend on the umask.
DIOProtocol::DIOProtocol()
    : config_(tools::platformPath("/etc/Kestrova/Pollmaster.conf")), logs_(sharedLogs()) {
    config_.loadConfig();
    const std::string directory = tools::platformPath("/var/sd/din");
    // mkdir returns 0 only when it made the directory, so an existing one keeps its mode. The mode
    // given to mkdir is cut by the umask, hence the chmod.
    if (mkdir(directory.c_str(), 0755) == 0) chmod(directory.c_str(), 0755);
}

DIOProtocol::~DIOProtocol() = default;

void DIOProtocol::dinSignal(int index) {
    if (index < 0 || index > 3) return;
    const std::string input = std::to_string(index + 1);
    // Index 0 reads port1_mode. The values are those show_digPortMode offers: 1 counts pulses, 2
    // logs an alarm.
    const std::string mode = config_.getValue("port" + input + "_mode");
    if (mode == "1") dinCounter(index);
    if (mode == "2")
        logs_->input[index].SaveMessage("DIOProtocol", "Alarm signal on input " + input, tools::MSG_WARNING);
}

// A counter is replaced whole, so a reader never sees half a count.
void DIOProtocol::dinCounter(int index) {
    if (index < 0 || index > 3) return;
    // An unreadable count comes back as -1 and restarts at 1, this pulse included; a stored 7
    // becomes 8.
    int count = getDINCounter(index + 1);
    tools::replaceFile(counterPath(index + 1), countBytes(count < 0 ? 1 : count + 1));
}

int DIOProtocol::getDINCounter(int n) {
    if (!isInput(n)) return -1;
    tools::sweepLeftTemporaries(counterPath(n));
    OpenedFile file(std::fopen(counterPath(n).c_str(), "rbe"));
    int32_t count = 0;
    // A missing file and one shorter than four bytes both give -1.
    if (!file || std::fread(&count, sizeof count, 1, file.get()) != 1) return -1;
    return count;
}

bool DIOProtocol::resetCounter(int n) { return isInput(n) && tools::replaceFile(counterPath(n), countBytes(0)); }

// The input logs lie below the platform's log directory: the reader needs no
// configuration for them.
std::optional<tools::LogText> DIOProtocol::getLog(int n) {
    if (!isInput(n)) return std::nullopt;
    return tools::LogReader("").logByDate(tools::now(), tools::LOG_DIGITALINPUT, n);
}

int DIOProtocol::setDOUT(int n, int) { return n; }

// The answer is 0 for each output, so the pages show them as off and unchecked.
int DIOProtocol::getDOUTVal(int) { return 0; }

void set_digPortSignal(Replacement& page) {
    if (!page.writerRights("", "Нет прав!")) return;
    // Output 3 is read from outport3; anything other than "1" there means 0.
    for (int n = 1; n <= 4; ++n) DIOProtocol::setDOUT(n, page.param("outport" + std::to_string(n)) == "1" ? 1 : 0);
}

void setNullDigPortImp(Replacement& page) {
    if (!page.writerRights("", "Нет прав!")) return;
    const int input = tools::Converter::GetInt32s(page.param("idDigPort"));
    // resetCounter checks the range itself, so a number outside 1 to 4 ends in the error branch
    // without touching a file.
    if (DIOProtocol::resetCounter(input)) {
        page.logChange("Pulse counter of input " + std::to_string(input) + " reset.", tools::MSG_INFO);
        page.result() = "Счетчик импульсов входа " + std::to_string(input) + " сброшен.";
    } else {
        page.log("Pulse counter reset attempt fault. Input: " + std::to_string(input), tools::MSG_ERROR);
        page.result() = "Не удалось сбросить счетчик импульсов!";
    }
}

std::string show_OnOffdigOutPort(const std::string& n) {
    return DIOProtocol::getDOUTVal(tools::Converter::GetInt32s(n)) == 1 ? "<font color=green>on</font>"
                                                                          : "<font color=red>off</font>";
}

// The count is shown, not edited: only "Сбросить" changes it.
std::string show_kolImpdigPort(const std::string& n) {
    const std::string field = "<span id=\"count" + htmlEscape(n) + "\">" +
                              std::to_string(DIOProtocol::getDINCounter(tools::Converter::GetInt32s(n))) + "</span>";
    // Loaded anew on each call, so a changed mode shows on the next page. When the configuration
    // cannot be loaded, the count is shown.
    tools::ConfigLoader config(Server::pathconfPollmaster);
    if (config.loadConfig() != 0) return field;
    auto mode = config.values().find("port" + n + "_mode");
    if (mode == config.values().end() || mode->second != "2") return field;
    // An alarm input shows a link to its log instead of a count. The link passes the number as
    // idPLog, which the showLogDigPortSign token takes up; the query parser keeps that key even as
    // the final pair.
    return "<a style=\"color: #2E8B57\" href=\"show_digPorts.html?idPLog=" + n + "\">Показать логи</a>";
}

void showLogDigPortSign(Replacement& page, const std::string& n) {
    std::optional<tools::LogText> log = DIOProtocol::getLog(tools::Converter::GetInt32s(n));
    // The order matters: log is tested for presence and size before it is moved into showRows.
    if (!log || log->size() == 0 || !showRows(page, std::move(log), kInputLogTable))
        page.result() = "Логи отсутствуют!";
}

void show_digPortMode(Replacement& page, const std::string& n) {
    if (!page.openConfig || errorFile == -1) return;
    const std::string key = "port" + n + "_mode";
    auto found = page.openConfig->values().find(key);
    // With no stored mode no option is marked SELECTED, and the browser shows the first one.
    const std::string value = found == page.openConfig->values().end() ? "" : found->second;
    std::string& html = page.result();
    html = "<select name=\"" + key + "\" size=1>\n";
    const char* captions[] = {"Не используется", "Подсчет импульсов", "Сигнализация"};
    for (int mode = 0; mode < 3; ++mode)
        html += "<option value=" + std::to_string(mode) + (value == std::to_string(mode) ? " SELECTED" : "") + ">" +
                captions[mode] + "</option>\n";
    html += "</select>\n";
}

void isCheckedDigPort(Replacement& page, const std::string& n) {
    if (DIOProtocol::getDOUTVal(tools::Converter::GetInt32s(n)) == 1) page.result() = "checked";
}

void registerDiscreteInputTokens(PageHandlers& handlers) {
    // These handlers take no argument. The log token does nothing when the request has no idPLog.
    handlers.wholeTokens.insert({
        {"set_digPortSignal", set_digPortSignal},
        {"setNullDigPortImp", setNullDigPortImp},
        {"showLogDigPortSign",
         [](Replacement& p) {
             if (!p.param("idPLog").empty()) showLogDigPortSign(p, p.param("idPLog"));
         }},
    });
    // These handlers get an argument n, the number of the input or output they show.
    handlers.commands.insert({
        {"isCheckedDigPort", isCheckedDigPort},
        {"show_digPortMode", show_digPortMode},
        {"isOnOffDigOutPort", [](Replacement& p, const std::string& n) { p.result() = show_OnOffdigOutPort(n); }},
        {"show_kolImpdigPort", [](Replacement& p, const std::string& n) { p.result() = show_kolImpdigPort(n); }},
    });
}
