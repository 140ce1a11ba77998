/*
 * Shows either the balance or the stored messages of the SIM card in a port's modem. show_balans
 * reads the port row, configures a GSMCmd from it and lets balanceArea or messageTable ask the
 * modem and build the HTML. The modem is set up only after the port and, for messages, the rights
 * have been checked.
 */
#include "modem/simpage.h"

#include <memory>

#include "http/server.h"
#include "modem/gsmcmd.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

// Nine digits at most keep the number within a 32-bit int: 999999999 fits, so std::stoi cannot
// throw, while ten digits could overflow.
bool isDecimal(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string balanceArea(tools::GSMCmd& modem) {
    return "<textarea cols=\"25\" rows=\"9\" readonly>" + htmlEscape(modem.getBalans()) + "</textarea>";
}

std::string messageTable(tools::GSMCmd& modem) {
    std::string html = "<table width=30% border=0 bgcolor=\"#E6E6FA\"><tr><td>";
    for (const tools::CmdSMS& sms : modem.readSmSList())
        html += htmlEscape(sms.sender) + "<br>" + htmlEscape(sms.text) + "<br>----------------------------------<br>";
    return html + "<td><tr></table>";
}

}  // namespace

void show_balans(Replacement& page) {
    const std::string idPorts = page.param("idPorts");
    if (!page.hasParams() || idPorts.empty()) return;
    const bool balance = !page.param("bal").empty();
    // When a request carries both bal and sms, only the balance is shown.
    const bool messages = !balance && !page.param("sms").empty();
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    // An id that is not a plain number ends like a port that does not exist.
    const std::optional<Ports> port =
        isDecimal(idPorts) ? call.lookUp(call.manager().getPorts(call.db(), std::stoi(idPorts))).valueOr(std::nullopt)
                           : std::nullopt;
    if (!port) {
        page.result() = "Невозможно получить порт!";
        return;
    }
    // Reading the list deletes messages from a full SIM.
    if (messages && !page.writerRights("", "Нет прав!")) return;
    if (!balance && !messages) return;
    tools::GSMCmd modem;
    if (!modem.configure(Server::pathtocon, *port)) {
        page.result() = "Неверная конфигурация!";
        return;
    }
    // Exactly one of the two flags is set here.
    page.result() = balance ? balanceArea(modem) : messageTable(modem);
}

void registerSimPageTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("show_balans", show_balans);
}
