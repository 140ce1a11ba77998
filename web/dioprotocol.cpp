/*
 * Keeps the pulse counts of four inputs in one small file each and makes the page parts that show
 * or change inputs and outputs. dinCounter reads a count, adds one and replaces the file; the page
 * functions read or reset the same files, which are the state both sides share. Outputs are not
 * driven: getDOUTVal gives 0 whatever was set, so they show as off and are never checked.
 */
#include "dioprotocol.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ConfigLoader.h"
#include "platform.h"
#include "replacefile.h"
#include "replacement.h"
#include "server.h"
#include "utils.h"

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool isInput(int n) { return n >= 1 && n <= 4; }

std::string counterPath(int n) { return tools::platformPath("/var/sd/din/din" + std::to_string(n)); }

std::string countBytes(int32_t count) {
    std::string bytes(sizeof count, '\0');
    std::memcpy(&bytes[0], &count, sizeof count);
    return bytes;
}

}  // namespace

// The web server reads the counters: the mode does not depend on the umask.
DIOProtocol::DIOProtocol() {
    const std::string directory = tools::platformPath("/var/sd/din");
    // mkdir's mode is cut by the umask: with 077 it would make 0700. A directory that exists
    // already keeps its mode.
    if (mkdir(directory.c_str(), 0755) == 0) chmod(directory.c_str(), 0755);
}

// A counter is replaced whole, so a reader never sees half a count.
void DIOProtocol::dinCounter(int index) {
    if (index < 0 || index > 3) return;
    int count = getDINCounter(index + 1);
    // Indexes start at 0, inputs at 1. A count of 7 becomes 8; an unreadable one, -1, starts again
    // at 1 for this pulse.
    tools::replaceFile(counterPath(index + 1), countBytes(count < 0 ? 1 : count + 1));
}

int DIOProtocol::getDINCounter(int n) {
    if (!isInput(n)) return -1;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(counterPath(n).c_str(), "rbe"));
    int32_t count = 0;
    if (!file || std::fread(&count, sizeof count, 1, file.get()) != 1) return -1;
    return count;
}

void DIOProtocol::resetCounter(int n) {
    if (isInput(n)) tools::replaceFile(counterPath(n), countBytes(0));
}

int DIOProtocol::setDOUT(int n, int) { return n; }

int DIOProtocol::getDOUTVal(int) { return 0; }

void set_digPortSignal(Replacement& page) {
    if (!page.writerRights("", "Нет прав!")) return;
    // Only the text 1 means on; any other value means off.
    for (int n = 1; n <= 4; ++n) DIOProtocol::setDOUT(n, page.param("outport" + std::to_string(n)) == "1" ? 1 : 0);
}

void setNullDigPortImp(Replacement& page) {
    if (!page.writerRights("", "Нет прав!")) return;
    DIOProtocol::resetCounter(tools::Converter::GetInt32s(page.param("idDigPort")));
}

std::string show_OnOffdigOutPort(const std::string& n) {
    return DIOProtocol::getDOUTVal(tools::Converter::GetInt32s(n)) == 1 ? "<font color=green>on</font>"
                                                                          : "<font color=red>off</font>";
}

std::string show_kolImpdigPort(const std::string& n) {
    const std::string field = "<input type=\"text\" name=\"colImp\" value=\"" +
                              std::to_string(DIOProtocol::getDINCounter(tools::Converter::GetInt32s(n))) +
                              "\" size=15 maxlength=15>";
    tools::ConfigLoader config(Server::pathconfPollmaster);
    if (config.loadConfig() != 0) return field;
    auto mode = config.values().find("port" + n + "_mode");
    // Mode 2 gets a link to the logs in place of the count; when the configuration cannot be
    // loaded the count field is shown.
    if (mode == config.values().end() || mode->second != "2") return field;
    return "<a style=\"color: #2E8B57\" href=\"show_digPorts.html?idPLog=" + n + "\">Показать логи</a>";
}

void show_digPortMode(Replacement& page, const std::string& n) {
    if (!page.openConfig || errorFile == -1) return;
    const std::string key = "port" + n + "_mode";
    auto found = page.openConfig->values().find(key);
    // A mode not configured matches none of the options, so none is marked as selected.
    const std::string value = found == page.openConfig->values().end() ? "" : found->second;
    std::string& html = page.result();
    html = "<select name=\"" + key + "\" size=1>\n";
    const char* captions[] = {"Не используется", "Подсчет импульсов", "Сигнализация"};
    // A caption's place is the mode's number in the configuration, so the order is fixed; 2 is the
    // mode show_kolImpdigPort looks for.
    for (int mode = 0; mode < 3; ++mode)
        html += "<option value=" + std::to_string(mode) + (value == std::to_string(mode) ? " SELECTED" : "") + ">" +
                captions[mode] + "</option>\n";
    html += "</select>\n";
}

void isCheckedDigPort(Replacement& page, const std::string& n) {
    if (DIOProtocol::getDOUTVal(tools::Converter::GetInt32s(n)) == 1) page.result() = "checked";
}
