/*
 * Installs copies of one helper binary under chosen names and steers them through environment
 * variables and through files in a temporary directory. The variables belong to the whole process
 * and are inherited by whatever it starts afterwards, so the destructor takes them back.
 */
#include "argv_recorder.h"

#include <cstdlib>
#include <filesystem>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

const char* const kRecorder = KESTROVA_BINARY_DIR "/tests/helpers/argv_recorder";

}  // namespace

ArgvRecorder::ArgvRecorder() : log_(dir_.file("starts.log")) {
    fs::create_directories(dir_.file("bin"));
    setenv("ARGV_RECORDER_LOG", log_.c_str(), 1);
}

ArgvRecorder::~ArgvRecorder() {
    unsetenv("ARGV_RECORDER_LOG");
    unsetenv("ARGV_RECORDER_DAEMON");
    // A PATH that was unset becomes unset again, not empty.
    if (pathChanged_ && hadPath_) setenv("PATH", previousPath_.c_str(), 1);
    if (pathChanged_ && !hadPath_) unsetenv("PATH");
}

std::string ArgvRecorder::installAt(const std::string& path) const {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(kRecorder, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
}

std::string ArgvRecorder::installFirstInPath(const std::string& name) {
    // Only the first call saves PATH; a later one would save the value that already starts with
    // this object's directory.
    if (!pathChanged_) {
        const char* path = std::getenv("PATH");
        hadPath_ = path != nullptr;
        previousPath_ = hadPath_ ? path : "";
        // An empty old PATH gets no colon, because an empty entry after it would mean the current
        // directory.
        setenv("PATH", (dir_.file("bin") + (previousPath_.empty() ? "" : ":" + previousPath_)).c_str(), 1);
        pathChanged_ = true;
    }
    return installAt(dir_.file("bin/" + name));
}

void ArgvRecorder::leaveDaemons(bool leave) const {
    if (leave) setenv("ARGV_RECORDER_DAEMON", "1", 1);
    else unsetenv("ARGV_RECORDER_DAEMON");
}

void ArgvRecorder::endAs(const std::string& name, int status, long delayMs) const {
    // endAs("date", 3, 200) writes "3 200" to the file end-date.
    writeFile(dir_.file("end-" + name), std::to_string(status) + " " + std::to_string(delayMs) + "\n");
}

std::string ArgvRecorder::starts() const { return fs::exists(log_) ? readFile(log_) : ""; }

void ArgvRecorder::forget() const { fs::remove(log_); }

}  // namespace testing_support
