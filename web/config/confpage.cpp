#include "config/confpage.h"

#include <algorithm>
#include <set>
#include <vector>

#include "http/server.h"
#include "logger.h"
#include "secretmask.h"
#include "templates/formnumbers.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

namespace {

const char kNotOpened[] = "Ошибка при открытии файла!<br>";

// Program paths and command lines: this page must not let a browser choose
// what the supervisors or the web server run, nor where they read plug-ins.
const std::set<std::string> kReadOnlyKeys = {"pathtos3",       "pathtopr",        "pathtocon",
                                             "pollworkername", "relayworkername", "webpanel",
                                             "maket_file",     "webpanel_args"};

// Keys the programs read as a choice or a number; other keys are free text.
struct KeyForm {
    const char* key;
    std::vector<std::string> choices;  // empty: a whole number in [min, max]
    long long min = 0;
    long long max = 0;
};
const KeyForm kKeyForms[] = {
    {"loglevel", {"normal", "debug", "trace"}},
    {"port1_mode", {"0", "1", "2"}},
    {"port2_mode", {"0", "1", "2"}},
    {"port3_mode", {"0", "1", "2"}},
    {"port4_mode", {"0", "1", "2"}},
    {"rdepth", {}, 0, 3650},
    {"interval", {}, 1, 86400},
    {"cleartime", {}, 1, 864000},
};

// Why the value does not fit the key; empty when it does.
std::string keyValueFault(const std::string& key, const std::string& value) {
    for (const KeyForm& form : kKeyForms) {
        if (key != form.key) continue;
        long long number = 0;
        if (form.choices.empty() ? integerValue(value, number) && number >= form.min && number <= form.max
                                 : std::find(form.choices.begin(), form.choices.end(), value) != form.choices.end())
            return "";
        std::string wanted;
        for (const std::string& choice : form.choices) wanted += (wanted.empty() ? "" : ", ") + choice;
        if (form.choices.empty())
            wanted = "целое число от " + std::to_string(form.min) + " до " + std::to_string(form.max);
        return "Неверное значение " + key + ": ожидается " + wanted + ".";
    }
    return "";
}

// Secrets (tools::isSecretName) are never shown and kept when they come back empty.
bool isOpen(Replacement& page) { return page.openConfig && errorFile != -1; }

// Looking a key up must not add it to the file at the next save.
std::string storedValue(const tools::ConfigLoader& config, const std::string& key) {
    auto found = config.values().find(key);
    return found == config.values().end() ? "" : found->second;
}

std::string levelSelect(const std::string& stored) {
    std::string html = "<td><select name=\"loglevel\" size=1>\n";
    for (const char* level : {"normal", "debug", "trace"})
        html += std::string("<option value=") + level + (stored == level ? " SELECTED" : "") + ">" + level +
                "</option>\n";
    return html + "</select></td>\n";
}

std::string inputCell(const std::string& key, const std::string& stored) {
    const bool masked = tools::isSecretName(key);
    return std::string("<td> <input type=\"") + (masked ? "password" : "text") + "\" name=\"" + key +
           "\" value=\"" + (masked ? "" : htmlEscape(stored)) + "\"" +
           (kReadOnlyKeys.count(key) ? " readonly" : "") + " size=31 maxlength=50> </td>\n";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Applies the request to a copy of the configuration: false, naming the
// key, when a value is refused (with the fault for the page when its form is
// wrong); the caller then writes nothing.
bool applyRequest(Replacement& page, tools::ConfigLoader& config, std::string& refusedKey, std::string& fault) {
    for (const auto& [key, raw] : page.params()) {
        const std::string value = replaceAll(raw, "%2F", "/");
        if (config.values().count(key) == 0) continue;
        if (tools::isSecretName(key) && value.empty()) continue;
        if (kReadOnlyKeys.count(key) && value == config.values().at(key)) continue;
        fault = keyValueFault(key, value);
        if (!fault.empty() || kReadOnlyKeys.count(key) || value.find('#') != std::string::npos ||
            !config.setValue(key, value)) {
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
    if (!tools::isSecretName(key)) page.result() = htmlEscape(storedValue(*page.openConfig, key));
}

void show_confButtons(Replacement& page) {
    // Shown by the level alone: a page opened by address has no Referer, and
    // the save that the button sends checks the origin itself.
    if (!page.login().writingLevel() || !isOpen(page)) return;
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
    const std::string name =
        page.openConfig->getConfigPath() == Server::pathconfRelaymaster ? "Relayer" : "Poller";
    tools::ConfigLoader updated = *page.openConfig;
    std::string refusedKey, fault;
    if (!applyRequest(page, updated, refusedKey, fault)) {
        page.log("Save " + name + "'s configuration attempt fault. Value of " + refusedKey + " refused.",
                 tools::MSG_ERROR);
        page.result() = "SAVE FAILED!" + (fault.empty() ? "" : " " + fault);
        return;
    }
    if (updated.saveConfig() == -1) {
        page.log("Save " + name + "'s configuration attempt fault. Error when saving.", tools::MSG_ERROR);
        page.result() = "SAVE FAILED!";
        return;
    }
    *page.openConfig = updated;
    page.logChange("Save " + name + "'s configuration executed.", tools::MSG_INFO);
    page.result() = "SAVE OK!";
}

void registerConfPageTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"show_confButtons", show_confButtons},
        {"save_ConfParam", save_configure},
    });
    handlers.commands.insert({
        {"show_ConfParam", showConfParam},
        {"show_ConfParamValue", showConfParamValue},
    });
}
