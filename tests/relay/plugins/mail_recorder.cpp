// A stand-in for the mail connection: it keeps every call, each maket it is
// handed and, for an attachment description ("path,type"), a copy of the
// named file, in the directory its configuration file names (mail_record).
// mail_refuse_from: N fails the N-th connecting and every later one;
// mail_refuse_send: 1 fails every send.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ConfigLoader.h"
#include "clock/clock.h"
#include "connection.h"
#include "plugin_export.h"

namespace {

// Calls, payloads and copied attachments land as plain files under one directory, so another
// process can read what was handed over. setDeviceName has to come first: it supplies that
// directory and the refusal settings the later calls use. The counters belong to the object, so a
// new one given the same directory starts again at 1 and overwrites the earlier numbered files,
// while the call list keeps growing.
class MailRecorder final : public connection::Connection {
public:
    std::string getDeviceName() override { return configPath_; }
    void setDeviceName(std::string path) override {
        configPath_ = std::move(path);
        tools::ConfigLoader config(configPath_);
        config.loadConfig();
        directory_ = config.getValue("mail_record");
        // Text without a leading number gives 0, which turns connection refusal off.
        refuseFrom_ = std::atoi(config.getValue("mail_refuse_from").c_str());
        refuseSend_ = config.getValue("mail_refuse_send") == "1";
        note("setDeviceName " + configPath_);
    }
    void setExternalParameter(Ports port) override { note("setExternalParameter " + std::to_string(port.idports)); }
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return "mail recorder"; }
    std::string getName() override { return "MAIL"; }
    bool connecting() override {
        ++connects_;
        note("connecting at " + std::to_string(tools::now()));
        // With N = 2 the first attempt succeeds, and the second and all later ones fail.
        if (refuseFrom_ > 0 && connects_ >= refuseFrom_) {
            lastError = "refused by the test";
            return false;
        }
        return true;
    }
    bool disconnect() override {
        note("disconnect");
        return true;
    }
    bool standby() override { return false; }
    std::string getVersion() override { return "1.0"; }
    int waitForConnect() override { return 0; }
    int send(int kind, unsigned char* data, int length) override {
        const std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        // Refused sends take a number too: the third attempt writes 3.maket even if the first two
        // failed.
        const std::string stem = directory_ + "/" + std::to_string(++sends_);
        note("send " + std::to_string(kind) + " " + std::to_string(length));
        std::ofstream(stem + ".maket", std::ios::binary) << bytes;
        if (kind == -5) {
            // The path ends at the first comma; without one the whole text is the path. A file
            // that can't be opened leaves an empty .attachment.
            std::ifstream named(bytes.substr(0, bytes.find(',')), std::ios::binary);
            std::ofstream(stem + ".attachment", std::ios::binary)
                << std::string(std::istreambuf_iterator<char>(named), {});
        }
        // Refusal comes after recording, so a failed send still leaves its files.
        if (!refuseSend_) return 0;
        lastError = "send refused by the test";
        return -1;
    }
    int receive(int, unsigned char*, int) override { return -1; }

private:
    // The stream closes within the statement, so each line is written out before the call goes on.
    void note(const std::string& call) { std::ofstream(directory_ + "/calls", std::ios::app) << call << "\n"; }

    std::string configPath_;
    std::string directory_;
    int refuseFrom_ = 0;
    bool refuseSend_ = false;
    int connects_ = 0;
    int sends_ = 0;
};

}  // namespace

KESTROVA_PLUGIN(connection::Connection, MailRecorder)
