#include "data/logpage.h"

#include "data/logreader.h"
#include "data/logrows.h"
#include "http/server.h"
#include "templates/datetext.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

std::string dottedDate(const std::string& isoDate) {
    if (isoDate.size() != 10) return "..";
    return isoDate.substr(8, 2) + "." + isoDate.substr(5, 2) + "." + isoDate.substr(0, 4);
}

std::optional<std::string> portLogs(const tools::LogReader& reader, long day, const std::string& port) {
    int id = tools::Converter::GetInt32s(port);
    auto poll = reader.getLogByDate(day, tools::LOG_POLLWORKER, id);
    auto relay = reader.getLogByDate(day, tools::LOG_RELAYWORKER, id);
    if (poll && relay) return *poll + *relay;
    return poll ? poll : relay;
}

std::optional<std::string> logOf(const tools::LogReader& reader, long day, const std::string& idPorts) {
    if (idPorts == "poller") return reader.getLogByDate(day, tools::LOG_POLLMASTER, 0);
    if (idPorts == "relayer") return reader.getLogByDate(day, tools::LOG_RELAYMASTER, 0);
    if (idPorts == "db") return reader.getLogByDate(day, tools::LOG_DATABASE, 0);
    if (idPorts == "pnl") return reader.getLogByDate(day, tools::LOG_WEBPANEL, 0);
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
    page.result() = text ? logTable(*text) : "Логи отсутствуют";
}

void registerLogPageTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("show_logs", show_logs);
}
