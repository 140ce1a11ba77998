/*
 * Gathers the texts of the version page: plug-in rows from a catalogue made for their directory,
 * program rows from running each program, and the system's own version from two release constants.
 * The registered tokens put these texts into the page's result as they stand, and nothing is kept
 * here, so each request collects them anew.
 */
#include "system/versionpage.h"

#include "connectionsmanager.h"
#include "http/server.h"
#include "platform.h"
#include "protocolsmanager.h"
#include "release.h"
#include "startprogram.h"
#include "templates/replacement.h"

namespace {

std::string row(const std::string& name, const std::string& version) {
    return "<tr><td><font size=2>" + name + "</td><td><font size=2>" + version + "</td></tr>\n";
}

// Fits any type that is made from a directory and whose getAllAvailable() gives entries with a
// name and a version. An empty list gives the empty text.
template <typename Catalogue>
std::string pluginRows(const std::string& directory) {
    std::string rows;
    for (const auto& entry : Catalogue(directory).getAllAvailable()) rows += row(entry.name, entry.version);
    return rows;
}

}  // namespace

std::string show_VersionsCon() { return pluginRows<ConnectionManager>(Server::pathtocon); }

std::string show_VersionsPr() { return pluginRows<ProtocolsManager>(Server::pathtopr); }

// Output is read through a pipe: nothing is left in the document root.
std::string show_VersionsBin() {
    std::string rows;
    for (const char* name : {"Relaymaster", "Pollmaster", "Relayworker", "Pollworker"}) {
        const std::string program = tools::platformPath(std::string("/var/sd/Kestrova/") + name);
        std::string output;
        // The program's path is passed twice, as what to run and as its argument zero. The row is
        // added whatever the call returns, so a program that printed nothing still appears, with
        // an empty version cell.
        tools::runProgramOutput(program, {program, "-v"}, output);
        rows += row(name, output);
    }
    return rows;
}

std::string show_VersionsKestrova() { return std::string(MAIN_VERSION) + " - " + CODE_NAME; }

void registerVersionTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"show_Versions_kestroVa", [](Replacement& p) { p.result() = show_VersionsKestrova(); }},
        {"show_Versions_connections", [](Replacement& p) { p.result() = show_VersionsCon(); }},
        {"show_Versions_protocols", [](Replacement& p) { p.result() = show_VersionsPr(); }},
        {"show_Versions_binfiles", [](Replacement& p) { p.result() = show_VersionsBin(); }},
    });
}
