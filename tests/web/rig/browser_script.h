#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace web_testing {

// A script of tests/web/browser run by node with one headless chromium for
// all the visits a test makes through it: each visit sends the script's
// arguments as a line of JSON and waits for the line the script prints for
// it. A browser is started once, not once per visit.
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
    pid_t pid_ = -1;
    int toScript_ = -1;
    int fromScript_ = -1;
    std::string unread_;
};

}  // namespace web_testing
