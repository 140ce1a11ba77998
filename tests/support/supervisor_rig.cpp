/*
 * Runs copies of a supervisor and its children under a private root and watches them from outside,
 * through the process list and the log files. The rig's constructor lays out the root, the program
 * copies and the data base; each start writes the configuration anew, launches the supervisor and
 * notes its pid for the destructor. The free functions start a program and either collect its
 * output at once or hand back a pid whose end is asked for later. Processes are matched by the
 * path of their first command word, so a rig sees its own copies only. Most waiting polls a
 * condition through eventually, which gives up after a time.
 */
#include "supervisor_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "dbman_fixture.h"
#include "process_table.h"
#include "sqlite_cli.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> wordsOf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Joins the fileName of every directory directly under logDir. They are sorted by path, so the
// text is in time order only as far as the directory names sort that way. A logDir that cannot be
// opened gives the empty text, not an exception, so callers can poll before anything is logged.
std::string readLogs(const std::string& logDir, const std::string& fileName) {
    std::vector<std::string> days;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(logDir, ignored))
        if (fs::exists(entry.path() / fileName)) days.push_back(entry.path() / fileName);
    std::sort(days.begin(), days.end());
    std::string text;
    for (const auto& file : days) text += readFile(file);
    return text;
}

std::string twoDigits(int id) { return id < 10 ? "0" + std::to_string(id) : std::to_string(id); }

// Polls with WNOHANG so that a child that hangs cannot hang the test. Reporting an end also reaps
// the child: a second call for the same pid matches nothing and gives "running" once the wait is
// over. A stop is seen only with WUNTRACED in options and leaves the child to be waited for again.
std::string waitedFor(int pid, int options) {
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG | options) == pid; })) return "running";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSTOPPED(status)) return "stopped " + std::to_string(WSTOPSIG(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

RunResult runCaptured(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    int out[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy
    // of the write end would hold back the end of file.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ChildSetup setup;
    setup.env = env;
    setup.output = out[1];
    const pid_t pid = startChild(wordsOf(program, args), setup);
    // The caller's write end must go before the loop below, or read would never return 0. Reading
    // comes before waitpid because a child that fills the pipe blocks until someone reads.
    close(out[1]);
    RunResult result;
    char buffer[4096];
    ssize_t length;
    while ((length = read(out[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(length));
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

int spawnProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                 const std::string& directory) {
    ChildSetup setup;
    setup.env = env;
    setup.directory = directory;
    return startChild(wordsOf(program, args), setup);
}

std::string howItEnded(int pid) { return waitedFor(pid, 0); }

std::string howItEndedOrStopped(int pid) { return waitedFor(pid, WUNTRACED); }

// The words in cmdline each end with a zero byte: "prog\0a\0b\0" splits into prog, a, b and
// returns a, b. An empty cmdline gives an empty list.
std::vector<std::string> argumentsOf(int pid) {
    std::string line = procFile(pid, "cmdline");
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find('\0', at);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::vector<int> processesOf(const std::string& program) {
    std::vector<int> found;
    for (int pid : runningPids())
        if (commandWord(pid) == program) found.push_back(pid);
    return found;
}

bool waitUntilNoneRuns(const std::string& program) {
    return eventually([&] { return processesOf(program).empty(); });
}

// Members are initialised in the order the header declares them: root and supervisorName come
// first because the paths are built from them, and programs before the paths inside it.
SupervisorRig::SupervisorRig(Kind kind, const std::string& build, const std::string& workerBuild,
                             const std::string& webpanelBuild, long speedup)
    : supervisorName(kind == Poll ? "Pollmaster" : "Relaymaster"),
      configPath(root.path() + "/etc/Kestrova/" + supervisorName + ".conf"),
      dbPath(root.path() + "/db/kestrova.db"),
      logDir(root.makeDir("/var/sd/log") + "/"),
      programs(build, supervisorName),
      supervisor(programs.path()),
      worker(programs.file(kind == Poll ? "Pollworker" : "Relayworker")),
      webpanel(programs.file("Webpanel")),
      webConfig(root.path() + "/etc/Kestrova/Webpanel.conf"),
      time_(root.file("speedup"), speedup) {
    for (const auto& [from, to] : {std::pair{workerBuild, worker}, std::pair{webpanelBuild, webpanel}}) {
        fs::copy_file(from, to);
        fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
    }
    root.makeDir("/etc/Kestrova");
    root.makeDir("/db");
    makeSchemaDb(dbPath);
    config_ = {{"pathtologdir", logDir},
               {"pathtos3", sqliteLibraryPath()},
               {"pathtodb", dbPath},
               {"loglevel", "normal"},
               {"interval", "1"},
               {"cleartime", "60"},
               {kind == Poll ? "pollworkername" : "relayworkername", worker}};
    if (kind == Relay) config_["webpanel"] = webpanel;
}

SupervisorRig::~SupervisorRig() {
    for (int pid : started_) {
        // A pid already waited for may belong to a stranger by now, so only a process that is
        // still this one's child is killed.
        if (parentOf(pid) != getpid() || hasEnded(pid)) continue;
        kill(pid, SIGKILL);
        eventually([pid] { return hasEnded(pid); });
    }
}

void SupervisorRig::addPort(int id, int portMode, int active) {
    sql("INSERT INTO t_Ports (idPorts, PortMode, active) VALUES (" + std::to_string(id) + ", " +
        std::to_string(portMode) + ", " + std::to_string(active) + ");");
}

std::string SupervisorRig::sql(const std::string& statement) const { return sqliteQuery(dbPath, statement); }

int SupervisorRig::start(const Environment& env) { return startWith({configPath}, env); }

int SupervisorRig::startWith(const std::vector<std::string>& args, const Environment& env,
                             const std::string& directory) {
    writeConfig(configPath);
    Environment all = env;
    // merge and emplace leave existing keys alone, so an entry the caller gave in env wins over
    // the rig's own.
    all.merge(time_.environment());
    if (supervisorName == "Pollmaster") all.emplace("KESTROVA_TEST_FIRST_PAUSE_AT_ONCE", "1");
    started_.push_back(spawnProgram(supervisor, args, all, directory));
    return started_.back();
}

void SupervisorRig::writeConfig(const std::string& path) const {
    std::string text;
    // An empty value leaves its key out, which is how set with "" removes even a default entry.
    for (const auto& [key, value] : config_)
        if (!value.empty()) text += key + ":\t" + value + "\n";
    writeFile(path, text);
}

// The daemon is the copy that is no child of the test any more.
int SupervisorRig::daemonPid() const {
    int found = -1;
    eventually([&] {
        for (int pid : processesOf(supervisor))
            if (parentOf(pid) != getpid()) found = pid;
        return found != -1;
    });
    return found;
}

std::string SupervisorRig::log() const {
    return readLogs(logDir, supervisorName == "Pollmaster" ? "Poller.log" : "Relayer.log");
}

std::string SupervisorRig::dataBaseLog() const { return readLogs(logDir, "database.log"); }

bool SupervisorRig::waitForLog(const std::string& needle, size_t count) const {
    // Counts over the whole log from its beginning, so to wait for a second occurrence pass 2, not
    // 1 again.
    return eventually([&] { return countOf(log(), needle) >= count; });
}

std::string SupervisorRig::workerLog(int portId) const {
    // Port 3 reads the file ending in "_id03.log", port 12 the one ending in "_id12.log".
    return readLogs(logDir, fs::path(worker).filename().string() + "_id" + twoDigits(portId) + ".log");
}

bool SupervisorRig::waitForWorkerLog(int portId, const std::string& needle, size_t count) const {
    return eventually([&] { return countOf(workerLog(portId), needle) >= count; });
}

std::map<int, std::vector<std::string>> SupervisorRig::workers() const {
    std::map<int, std::vector<std::string>> found;
    for (int pid : processesOf(worker)) found[pid] = argumentsOf(pid);
    return found;
}

std::vector<int> SupervisorRig::webServers() const { return processesOf(webpanel); }

bool SupervisorRig::waitForWorkers(std::vector<std::vector<std::string>> expected) const {
    // Both sides are sorted, so order is ignored but duplicates count: two workers with equal
    // arguments need two equal entries. An empty list waits until no worker runs.
    std::sort(expected.begin(), expected.end());
    return eventually([&] {
        std::vector<std::vector<std::string>> now;
        for (const auto& [pid, args] : workers()) now.push_back(args);
        std::sort(now.begin(), now.end());
        return now == expected;
    });
}

}  // namespace testing_support
