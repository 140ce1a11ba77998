/*
 * Answers the log page by turning the request's date and idPorts into a LogText and handing its
 * rows to the page as a stream. logOf chooses the program's log, and showRows, which serves any
 * LogText, tells by its result whether there was something to show.
 */
#include "data/logpage.h"

#include <memory>
#include <optional>
#include <utility>

#include "data/logreader.h"
#include "data/logrows.h"
#include "http/server.h"
#include "templates/datetext.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

// 2024-03-07 becomes 07.03.2024. Only the length is checked here; what the pieces hold is left to
// testDate.
std::string dottedDate(const std::string& isoDate) {
    if (isoDate.size() != 10) return "..";
    return isoDate.substr(8, 2) + "." + isoDate.substr(5, 2) + "." + isoDate.substr(0, 4);
}

std::optional<tools::LogText> portLogs(const tools::LogReader& reader, long day, const std::string& port) {
    int id = tools::Converter::GetInt32s(port);
    auto poll = reader.logByDate(day, tools::LOG_POLLWORKER, id);
    auto relay = reader.logByDate(day, tools::LOG_RELAYWORKER, id);
    // The relay worker's log follows the poll worker's as a block; lines are not merged by time.
    // If just one of the two exists, it is shown alone.
    if (poll && relay) poll->append(std::move(*relay));
    return poll ? poll : relay;
}

std::optional<tools::LogText> logOf(const tools::LogReader& reader, long day, const std::string& idPorts) {
    if (idPorts == "poller") return reader.logByDate(day, tools::LOG_POLLMASTER, 0);
    if (idPorts == "relayer") return reader.logByDate(day, tools::LOG_RELAYMASTER, 0);
    if (idPorts == "db") return reader.logByDate(day, tools::LOG_DATABASE, 0);
    if (idPorts == "pnl") return reader.logByDate(day, tools::LOG_WEBPANEL, 0);
    // Whatever is none of the four names is taken for a port number.
    return portLogs(reader, day, idPorts);
}

}  // namespace

void show_logs(Replacement& page) {
    std::string date = dottedDate(page.param("date"));
    if (!testDate(date, false)) {
        page.result() = "Не правильная дата";
        return;
    }
    tools::LogReader reader(Server::pathconfRelaymaster);
    auto text = logOf(reader, dateStrToInt(date, false), page.param("idPorts"));
    // A missing log and an unreadable one get the same text.
    if (!showRows(page, std::move(text), table_startLog)) page.result() = "Логи отсутствуют";
}

// A day's log is megabytes: its rows are made as the page is sent.
bool showRows(Replacement& page, std::optional<tools::LogText> log, const std::string& tableStart) {
    if (!log) return false;
    auto rows = std::make_unique<LogRows>(std::move(*log), tableStart, "</table></font>");
    // The constructor has already read through the log to count its length, so a read error shows
    // now, while the caller can still answer with a text instead.
    if (rows->failed()) return false;
    page.resultStream(std::move(rows));
    return true;
}

void registerLogPageTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("show_logs", show_logs);
}
