/*
 * Shows and saves the settings of the configuration held in page.openConfig. The display handlers
 * turn a key into a table row with an input field or into its bare value, and add buttons for
 * users who may write. save_configure applies the request to a copy, writes that copy to its file
 * and only then replaces the open configuration, so a refused value or a failed save leaves the
 * settings in memory as they were. The two key sets steer both what is displayed and what may be
 * saved.
 */
#include "confpage.h"

#include <set>

#include "logger.h"
#include "pagetexts.h"
#include "replacement.h"
#include "server.h"

namespace {

const char kNotOpened[] = "Ошибка при открытии файла!<br>";

// Secrets: never shown, kept when they come back empty.
const std::set<std::string> kMaskedKeys = {"smtp_pass", "uppd_key", "uppd_n1", "uppd_q1", "sl7k_aare_value"};
// Program paths and command lines: this page must not let a browser choose
// what the supervisors or the web server run, nor where they read plug-ins.
const std::set<std::string> kReadOnlyKeys = {"pathtos3",       "pathtopr",        "pathtocon",
                                             "pollworkername", "relayworkername", "webpanel",
                                             "maket_file",     "webpanel_args"};

// Has to be asked before page.openConfig is dereferenced: the pointer must be set and errorFile
// must not be -1.
bool isOpen(Replacement& page) { return page.openConfig && errorFile != -1; }

// Looking a key up must not add it to the file at the next save.
std::string storedValue(const tools::ConfigLoader& config, const std::string& key) {
    auto found = config.values().find(key);
    return found == config.values().end() ? "" : found->second;
}

// When the stored level is none of the three, no option is marked and a browser preselects the
// first, normal.
std::string levelSelect(const std::string& stored) {
    std::string html = "<td><select name=\"loglevel\" size=1>\n";
    for (const char* level : {"normal", "debug", "trace"})
        html += std::string("<option value=") + level + (stored == level ? " SELECTED" : "") + ">" + level +
                "</option>\n";
    return html + "</select></td>\n";
}

std::string inputCell(const std::string& key, const std::string& stored) {
    // A masked field goes out empty even when a value is stored. As applyRequest takes an empty
    // masked value for "unchanged", a secret can be replaced from this page but not cleared.
    const bool masked = kMaskedKeys.count(key) != 0;
    return std::string("<td> <input type=\"") + (masked ? "password" : "text") + "\" name=\"" + key +
           "\" value=\"" + (masked ? "" : htmlEscape(stored)) + "\"" +
           (kReadOnlyKeys.count(key) ? " readonly" : "") + " size=31 maxlength=50> </td>\n";
}

// The search resumes behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, since an empty text matches at every position and the loop would
// not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Applies the request to a copy of the configuration: false, naming the
// key, when a value is refused; the caller then writes nothing.
bool applyRequest(Replacement& page, tools::ConfigLoader& config, std::string& refusedKey) {
    for (const auto& [key, raw] : page.params()) {
        // A path sent as var%2Flog is compared and stored as var/log.
        const std::string value = replaceAll(raw, "%2F", "/");
        // Fields that are no existing key, such as the submit button's "ok", are passed over, so a
        // request cannot add keys.
        if (config.values().count(key) == 0) continue;
        if (kMaskedKeys.count(key) && value.empty()) continue;
        // Browsers submit readonly fields with the rest of the form, so an unchanged value has to
        // pass; a changed one is refused by the next test.
        if (kReadOnlyKeys.count(key) && value == config.values().at(key)) continue;
        // setValue comes last because it already changes the copy. One refusal ends the whole
        // save, and the copy may by then hold earlier keys' new values, so the caller must drop
        // it.
        if (kReadOnlyKeys.count(key) || value.find('#') != std::string::npos || !config.setValue(key, value)) {
            refusedKey = key;
            return false;
        }
    }
    return true;
}

}  // namespace

void showConfParam(Replacement& page, const std::string& argument) {
    if (!isOpen(page)) {
        page.result() = kNotOpened;
        return;
    }
    // The first blank parts key from caption: "loglevel Level of detail" gives the key loglevel
    // and the caption "Level of detail". Without a blank the whole argument serves as both.
    size_t blank = argument.find(' ');
    const std::string key = argument.substr(0, blank);
    const std::string caption = blank == std::string::npos ? argument : argument.substr(blank + 1);
    const std::string stored = storedValue(*page.openConfig, key);
    page.result() += "<tr>\n<td>" + key + "</td>\n";
    page.result() += key == "loglevel" ? levelSelect(stored) : inputCell(key, stored);
    page.result() += "<td>" + caption + "</td>\n</tr>\n";
}

void showConfParamValue(Replacement& page, const std::string& key) {
    if (!isOpen(page)) {
        page.result() = kNotOpened;
        return;
    }
    // A masked key sets no result at all, not even a placeholder.
    if (kMaskedKeys.count(key) == 0) page.result() = htmlEscape(storedValue(*page.openConfig, key));
}

void show_confButtons(Replacement& page) {
    // Hiding the buttons is a matter of display; save_configure makes its own rights check.
    if (!page.login().mayWrite() || !isOpen(page)) return;
    page.result() =
        "<br><center> <input type=\"submit\" value=\"  Сохранить  \" name=\"ok\"> <input type=\"reset\" "
        "value=\"Сброс\" name=\"reset\"> </center>";
}

void save_configure(Replacement& page) {
    if (!page.writerRights("Save configuration attempt fault. Not enought rights.", "Нет прав!")) return;
    if (!isOpen(page)) {
        page.log("Save 's configuration attempt fault. File is not opened.", tools::MSG_ERROR);
        page.result() = "SAVE FAILED!";
        return;
    }
    // Used in the log lines alone; a path other than the relay master's counts as Poller.
    const std::string name =
        page.openConfig->getConfigPath() == Server::pathconfRelaymaster ? "Relayer" : "Poller";
    tools::ConfigLoader updated = *page.openConfig;
    std::string refusedKey;
    if (!applyRequest(page, updated, refusedKey)) {
        // The log names the refused key but not its value, which might be a secret.
        page.log("Save " + name + "'s configuration attempt fault. Value of " + refusedKey + " refused.",
                 tools::MSG_ERROR);
        page.result() = "SAVE FAILED!";
        return;
    }
    // The file is written from the copy while page.openConfig still holds the old values, so on
    // failure there is nothing to undo in memory.
    if (updated.saveConfig() == -1) {
        page.log("Save " + name + "'s configuration attempt fault. Error when saving.", tools::MSG_ERROR);
        page.result() = "SAVE FAILED!";
        return;
    }
    *page.openConfig = updated;
    page.log("Save " + name + "'s configuration executed.", tools::MSG_INFO);
    page.result() = "SAVE OK!";
}
