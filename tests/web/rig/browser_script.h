#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "supervisor_rig.h"

namespace web_testing {

// A script of tests/web/browser run with one headless chromium for all the
// visits a test makes through it: each visit sends the script's arguments as
// a line of JSON and waits for the line the script prints for it. The script
// runs in the browser service that ctest starts for the web tests
// (tests/web/browser/browser_service.js), or, without one, in a node of its
// own that starts a browser once, not once per visit.
class BrowserScript {
public:
    // script: the file name below tests/web/browser.
    explicit BrowserScript(const std::string& script);
    // Lets the script close its browser and end (guarded), then kills it.
    ~BrowserScript();
    BrowserScript(const BrowserScript&) = delete;
    BrowserScript& operator=(const BrowserScript&) = delete;

    // The JSON line the script printed for a visit with args; empty when it
    // failed (its error is on the test's standard error) or gave no line
    // within a generous guard.
    std::string visit(const std::vector<std::string>& args);

private:
    bool startInService(const std::string& script);
    void startNode(const std::string& script);
    // The next line the script printed, without its end; empty when none
    // came within guard.
    std::string nextLine(std::chrono::steady_clock::duration guard);

    pid_t pid_ = -1;
    int toScript_ = -1;
    int fromScript_ = -1;
    std::string unread_;
};

// One visit of script with args, as `node SCRIPT ARGS...` would make it:
// status 0 and the line it printed, or status 1 when it failed.
testing_support::RunResult runBrowserScript(const std::string& script, const std::vector<std::string>& args);

}  // namespace web_testing
