/*
 * Answers a request to test one meter: finds the meter's feeder and then the feeder's port in the
 * data base, lets MeterTester poll through that port and appends its lines to the reply as table
 * rows. A request without a meter id ends silently, while a missing feeder or port is named in the
 * reply. The outcome is also logged, as an error when a line carries the error marker.
 */
#include "modem/metertestpage.h"

#include <memory>

#include "http/server.h"
#include "http/weblogin.h"
#include "modem/metertester.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

const char kFeederOfMeter[] = "SELECT idFiders FROM t_Schet WHERE idSchet = ?";
const char kPortOfFeeder[] = "SELECT idPorts FROM t_PortDescr WHERE idFiders = ?";

struct MeterPlace {
    std::string feeder;
    std::string port;
};

// A look-up that failed is said and logged as such, never as a meter without
// a feeder or port; true when one did.
bool lookUpFailed(Replacement& page, const DbCall& call, const std::string& loggedId) {
    const std::optional<std::string> said = failedReadSaid(
        page, call, cERROR_READ_DB, "Testing meter attempt fault. Unable to read the data base. idSchet: " + loggedId);
    if (said) page.result() += "<tr><td>" + *said + "</td></tr>";
    return said.has_value();
}

// The feeder and port of the meter; false once the reply names what is missing.
bool findMeterPlace(Replacement& page, const std::string& idSchet, const std::string& loggedId,
                    MeterPlace& place) {
    // Lives only for the two look-ups and is gone before MeterTester opens the data base itself.
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return false;
    }
    place.feeder = call.text(kFeederOfMeter, {tools::SqlValue(idSchet)});
    // Asked before the empty test, since a failed read may also leave the text empty.
    if (lookUpFailed(page, call, loggedId)) return false;
    if (place.feeder.empty()) {
        page.result() += "<tr><td>Счетчик не привязан к фидеру</td></tr>";
        page.log(". Testing meter attempt fault. Fider not faund. idSchet: " + loggedId, tools::MSG_ERROR);
        return false;
    }
    place.port = call.text(kPortOfFeeder, {tools::SqlValue(place.feeder)});
    if (lookUpFailed(page, call, loggedId)) return false;
    if (place.port.empty()) {
        page.result() += "<tr><td>Счетчик не привязан к порту</td></tr>";
        page.log("Testing meter attempt fault. Port not found. idSchet: " + loggedId, tools::MSG_ERROR);
        return false;
    }
    return true;
}

}  // namespace

void test_Schet(Replacement& page) {
    const std::string idSchet = page.param("idSchet");
    if (idSchet.empty()) return;
    // The id goes into log lines: nothing in it may start a line of its own.
    const std::string loggedId = loggableUserName(idSchet);
    // Checked before the look-ups, because the test goes on to talk to a real device.
    if (!page.writerRights("Testing meter attempt fault. Not enought rights.", "Нет прав!")) return;
    MeterPlace place;
    if (!findMeterPlace(page, idSchet, loggedId, place)) return;

    tools::MeterTester tester(Server::pathconfPollmaster);
    std::unique_ptr<std::list<std::string>> lines(tester.initTest(
        tools::Converter::GetInt32s(place.port), tools::Converter::GetInt32s(idSchet)));
    bool failed = false;
    for (const std::string& line : *lines) {
        // The marker is searched anywhere in the line because a time stamp usually stands before
        // it; the line of a tester that is not ready starts with it.
        const bool error = line.find("ERROR.") != std::string::npos;
        failed = failed || error;
        // Lines can carry data base names and a connection's own error text, hence the escaping.
        page.result() += "<tr><td>" + std::string(error ? "<font color=\"#CD0000\">" : "") + htmlEscape(line) +
                         "</td></tr>";
    }
    if (failed) page.log("Testing meter executed width error. idSchet: " + loggedId, tools::MSG_ERROR);
    else page.logChange("Testing meter executed. idSchet: " + loggedId, tools::MSG_INFO);
}

void registerMeterTestTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("show_resultTestSchet", test_Schet);
}
