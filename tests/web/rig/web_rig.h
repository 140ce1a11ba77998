#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "hurried_time.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "templates/pagegenerator.h"
#include "waiting.h"

namespace web_testing {

// How every table of rows the pages show begins, written out as a browser
// receives it.
inline constexpr char kTableStart[] =
    "<table border=2 bgcolor=#DCDCDC bordercolor=#708090 width=90% cellpadding=0 cellspacing=0>\n";

// One HTTP exchange over a real socket: sends request, reads until the
// server closes. Gives up reading after seconds of silence, by default the
// one guard: a loaded machine may keep a server making a large page silent
// for long. from: the loopback address (such as "127.0.0.2") the client
// comes from.
std::string exchange(int port, const std::string& request, int seconds = testing_support::kGuardSeconds,
                     const char* from = nullptr);

// The request served in this process by ConnectionReqv over a socket pair,
// its pages made by the generator the test put in ConnectionReqv::generatorFactory.
std::string serveInProcess(const std::string& request);

// A reply split into its head (up to the empty line) and body.
struct Reply {
    std::string head;
    std::string body;
    explicit Reply(const std::string& raw);
};

// A platform root with a document root and a Webpanel.conf naming it at its
// platform default path; the files are the caller's to put there.
class WebRoot {
public:
    WebRoot();
    void put(const std::string& file, const std::string& content) const;
    // Writes Webpanel.conf with the document root, plus extra lines.
    void writeConfig(const std::string& extra = "") const;

    testing_support::TempRoot root;
    const std::string docRoot;
    const std::string configPath;
    const std::string logDir;
};

// Everything the web server logged to Webpanel.log below web's log root.
std::string programLog(const WebRoot& web);
// The same for the log root logDir (the day directories below it), or the
// log file file there.
std::string programLogIn(const std::string& logDir, const std::string& file = "Webpanel.log");
// The events of a rate-limited log that the lines holding marker account
// for: each such line, and the ones it says were left out.
long eventsAccountedFor(const std::string& log, const std::string& marker);

extern const std::string kWebpanel;
// Webpanel linked with a clock that KESTROVA_TEST_SPEEDUP=N hurries N times
// and KESTROVA_TEST_CLOCK_AHEAD=FILE puts ahead when the test says so.
extern const std::string kHurriedWebpanel;

// Whether a Webpanel whose options name no trace keeps one of its own.
enum class OwnTrace { Kept, None };

// Webpanel started as a program on a free loopback port of its own. It keeps
// a trace of every connection and request (-l): the one extraArgs names, or
// one of its own below web's root where the options leave room for it.
class RunningWebpanel {
public:
    RunningWebpanel(const WebRoot& web, const std::vector<std::string>& extraArgs = {},
                    const std::string& program = kWebpanel, const testing_support::Environment& env = {},
                    OwnTrace ownTrace = OwnTrace::Kept);
    ~RunningWebpanel();
    RunningWebpanel(const RunningWebpanel&) = delete;
    RunningWebpanel& operator=(const RunningWebpanel&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }
    // Its trace's path; empty when it keeps none.
    const std::string& trace() const { return trace_; }

private:
    int port_ = 0;
    int pid_ = -1;
    // Its trace's path; empty when it keeps none.
    std::string trace_;
};

// The last lines of the traces of the Webpanels running in this process,
// each under a line naming it: what the servers did up to a browser visit
// that failed.
std::string runningWebpanelsTraceTails();

// The connections that wait for a place of server now, by its trace.
size_t waitingForAPlace(const RunningWebpanel& server);
// The times the trace of server says a connection from the address from
// waits for a place.
size_t timesWaitingForAPlace(const RunningWebpanel& server, const std::string& from);

// The replies that hold every place of a Webpanel whose time stands still,
// their clients having acknowledged all that came (acknowledgeWhatCame), are
// made idle for span: a newcomer from probeFrom has the server look at what
// each client took first, and waits for a place when every place is held,
// since none has taken nothing for a while yet; then the server's time moves
// on by span at once, and stands still again. The newcomer's reply: served
// in the place of a reply idle since, or at once when a place was free.
Reply idleEveryHeldReply(const testing_support::HurriedTime& time, const RunningWebpanel& server,
                         const char* probeFrom, std::chrono::milliseconds span);

// A GET of path with the session cookie sid (none when sid is empty).
Reply getPage(int port, const std::string& sid, const std::string& path);
// Logs in through testpass.html, which must answer ##testpass##; the session
// id, or the empty text when the login set none.
std::string logIn(int port, const std::string& user, const std::string& password);

// A started program's exit status and what it wrote to standard error.
struct Finished {
    int status = -1;
    std::string errors;
};
Finished runWebpanel(const std::vector<std::string>& args, const std::string& directory = "");

// The text of one token for a logged-in user "tester" whose request came from
// the server's own page: a writer (level 0) or a reader (level 2).
std::string tokenInProcess(const std::string& token, const RequestParams& params, bool writer);


}  // namespace web_testing
