/*
 * Handles the page token "sendMaket": checks the request's date, port and address, then the user's
 * rights, and has MailMakets send that day's data. The outcome goes to the log and into the page's
 * result. After a failure, appendLastRun adds the sender's own log rows, so the user can see what
 * went wrong.
 */
#include "modem/maketpage.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "clock/clock.h"
#include "ConfigLoader.h"
#include "data/logrows.h"
#include "data/logreader.h"
#include "http/server.h"
#include "mailmakets.h"
#include "templates/datetext.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

namespace {

bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    // The cast matters because isdigit is undefined for negative char values, such as bytes of
    // UTF-8 text.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// YYYY-MM-DD by its shape.
bool isIsoDate(const std::string& text) {
    // The length is tested first, so the fixed positions exist. The calendar is not consulted:
    // "0000-99-99" passes.
    return text.size() == 10 && text[4] == '-' && text[7] == '-' && isDigits(text.substr(0, 4)) &&
           isDigits(text.substr(5, 2)) && isDigits(text.substr(8, 2));
}

bool isMailPart(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '+') return false;
    return true;
}

// Empty, or one at sign between a local part and a domain of plain characters.
bool isPlainAddress(const std::string& text) {
    if (text.empty()) return true;
    const size_t at = text.find('@');
    // The split is at the first at sign; a second one lands in the domain and fails there, as in
    // "a@b@c".
    return at != std::string::npos && isMailPart(text.substr(0, at)) && isMailPart(text.substr(at + 1));
}

// The rows of the sender's log from the start of its last run: why the mail
// did not go out. A piece after the last line feed is still being written.
void appendLastRun(std::string& html, int portNumber) {
    const tools::LogReader reader(Server::pathconfRelaymaster);
    const std::optional<std::string> log = reader.getLogByDate(tools::now(), tools::LOG_MMSENDER, portNumber);
    if (!log) {
        // Replaces what html held, whereas the rows further down are added to it.
        html = "Логи отсутствуют";
        return;
    }
    // The last occurrence marks the latest run in today's log. Without one, html stays as it was.
    const size_t start = log->rfind("MailMakets protocol has been started");
    if (start == std::string::npos) return;
    html += table_startLog;
    for (size_t from = start, feed = log->find('\n', from); feed != std::string::npos;
         from = feed + 1, feed = log->find('\n', from))
        html += logRow(log->substr(from, feed - from));
}

}  // namespace

void sendMaket(Replacement& page) {
    const std::string date = page.param("dateMaket");
    const std::string port = page.param("portMail");
    const std::string email = page.param("email");
    // Bad input returns without a message, before the rights are checked. Nine digits at most keep
    // std::stoi within a 32-bit int, and isDigits ensures that it has a number to convert.
    if (!isIsoDate(date) || !isDigits(port) || port.size() > 9 || !isPlainAddress(email)) return;
    if (!page.writerRights("Sending maket attempt fault. Not enought rights.", "Нет прав!")) return;

    const long day = dateStrToInt(convertDate(date, true), false);
    const int portNumber = std::stoi(port);
    // The sender owns the configuration reader and frees it.
    outprotocol::mailmakets::MailMakets sender(new tools::ConfigLoader(Server::pathconfRelaymaster), nullptr,
                                               portNumber);
    // The address is used only in this log text; the sender gets just the day and the port.
    const std::string values = "Email: " + email + ". Date: " + date + ". Port: " + port;
    if (sender.sendMakets(day)) {
        page.logChange("Sending maket excecuted. " + values, tools::MSG_INFO);
        page.result() = "Отправка макета выполнена успешно!";
        return;
    }
    page.log("Sending maket attempt fault. " + values, tools::MSG_ERROR);
    // Set before appendLastRun, which adds its rows after this text.
    page.result() = "Ошибка при отправке макета!<br>\n";
    appendLastRun(page.result(), portNumber);
}

void registerMaketPageTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("sendMaket", sendMaket);
}
