/*
 * Builds a status box that shows whether a program is running and, for the two master programs,
 * adds a lamp for the worker on each configured port. The program's own lamp comes from the
 * process table. The port list comes from the database and the worker's name from the master's
 * configuration file; a worker counts as running when a process of that name has the port as its
 * first argument.
 */
#include "system/processlamps.h"

#include <list>
#include <memory>

#include "ConfigLoader.h"
#include "http/server.h"
#include "platform.h"
#include "proclookup.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

namespace {

// Ties a master to the configuration key naming its worker, the opening text of each port row and
// the port list to query.
struct Supervised {
    const char* configKey;
    const char* rowText;
    bool forRelay;
};

// Found by the process table alone: the server never reaps other programs'
// children (the status of its own commands must stay its own).
bool runsProgram(const std::string& program) { return !tools::findProcessesByProgram(program).empty(); }

bool runsWorker(const std::string& worker, int port) {
    // An empty name means the configuration gave none, so every port of that master shows the off
    // lamp.
    if (worker.empty()) return false;
    for (pid_t pid : tools::findProcessesByProgram(worker)) {
        std::vector<std::string> args = tools::commandLineOf(pid);
        // Entry 0 is the program, entry 1 the port. Comparing whole strings keeps port 1 from
        // matching a worker on port 12, and the size check covers a process without arguments.
        if (args.size() > 1 && args[1] == std::to_string(port)) return true;
    }
    return false;
}

// An unreadable configuration and a missing key both give "", which runsWorker takes as not
// running.
std::string workerProgram(const std::string& configPath, const char* key) {
    tools::ConfigLoader config(configPath);
    if (config.loadConfig() != 0) return "";
    auto found = config.values().find(key);
    return found == config.values().end() ? "" : found->second;
}

}  // namespace

void show_ImgBut_work(Replacement& page, const std::string& program) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    const bool full = page.login().standInterface;
    const std::string on = full ? "<img src=\"/pic/circle_green.png\" width=\"20\" height=\"20\">"
                                : "<font color=green>ok</font>";
    const std::string off =
        full ? "<img src=\"/pic/circle_red.png\" width=\"20\" height=\"20\">" : "<font color=red>no</font>";
    const bool known = program == "Relaymaster" || program == "Pollmaster";
    // Only these four names are looked up. Any other leaves the lamp off, and no path is built
    // from it.
    const bool installed = known || program == "Relayworker" || program == "Pollworker";
    const bool running = installed && runsProgram(tools::platformPath("/var/sd/Kestrova/" + program));
    page.result() = (running ? on : off) + "<br><br>\n<table>\n";
    if (known) {
        const bool relay = program == "Relaymaster";
        // The rows open a table cell that the loop below closes, so the text and the loop's
        // closing tags have to be changed together.
        const Supervised supervised = relay ? Supervised{"relayworkername", "<tr><td>\n Ретранслятор Порт ", true}
                                            : Supervised{"pollworkername", "<tr><td>\n Опросчик Порт ", false};
        const std::string worker =
            workerProgram(relay ? Server::pathconfRelaymaster : Server::pathconfPollmaster, supervised.configKey);
        const tools::Read<std::list<int>> ports =
            call.lookUp(supervised.forRelay ? call.manager().getIDPortsListForRelay(call.db())
                                            : call.manager().getIDPortsListForPoll(call.db()));
        if (ports)
            for (int port : *ports)
                page.result() += supervised.rowText + std::to_string(port) + " " + (runsWorker(worker, port) ? on : off) +
                                 "<br>\n</td></tr>";
        // No list at all is also what a port list that failed gives: that is said, never a box without ports.
        if (const auto said = failedReadSaid(page, call, cERROR_READ_DB, "Error reading the ports of " + program + "."))
            page.result() += "<tr><td>" + *said + "</td></tr>";
    }
    // Closed last, so that port rows and a read error both land inside the table.
    page.result() += "</table>";
}

void registerProcessLampTokens(PageHandlers& handlers) {
    handlers.commands.emplace("show_image_button_work", show_ImgBut_work);
}
