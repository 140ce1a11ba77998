#include "gsmtp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "base64.h"
#include "clock/clock.h"
#include "platform.h"
#include "proclookup.h"
#include "startprogram.h"
#include "utils.h"

namespace connection {

namespace {

const int kLinkChecks = 7;
const int kLinkCheckSeconds = 6;
const int kStopsPerRound = 3;
const int kAttachmentNamed = -5;

// A configured address that is refused: the key it came from, the address
// and, outside ASCII, why.
std::string incorrectAddress(const char* what, const char* key, const std::string& address) {
    return std::string("Incorrect ") + what + " address in " + key + ": " + address +
           (SmtpClient::isAscii(address) ? "" : " (not ASCII; this mail client sends ASCII addresses only)");
}

// Only the owner may read a maket, and a planted link must not redirect it;
// a named pipe put in its place must not hold the open.
bool writeMaketFile(const std::string& path, const char* text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  0600);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && fchmod(fd, 0600) == 0;
    for (std::size_t left = std::strlen(text); ok && left > 0;) {
        ssize_t put = write(fd, text, left);
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) {
            text += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    return close(fd) == 0 && ok;
}

}  // namespace

GSMTP::GSMTP(std::string pppdProgram, const std::string& peer, long startLimitMs)
    : pppdProgram_(std::move(pppdProgram)), pppdArgs_{"pppd", "call", peer}, startLimitMs_(startLimitMs) {}

std::string GSMTP::getDeviceName() { return ""; }

void GSMTP::setDeviceName(std::string path) { configPath_ = std::move(path); }

void GSMTP::setExternalParameter(Ports port) { portRecord_ = port; }

int GSMTP::getConnectionStatus() { return 1; }

std::string GSMTP::getDescriptions() { return "GSMTP connection lib"; }

std::string GSMTP::getName() { return "MAIL_GPRS"; }

std::string GSMTP::getVersion() { return "1.0.4"; }

bool GSMTP::standby() { return false; }

int GSMTP::waitForConnect() { return 0; }

int GSMTP::receive(int, unsigned char*, int) { return -1; }

bool GSMTP::fail(const std::string& error) {
    lastError = error;
    std::cout << error << std::endl;
    return false;
}

bool GSMTP::pppIsUp() {
    char text[4000] = {};
    int fd = open(tools::platformPath("/proc/net/dev").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got = read(fd, text, 2000);
    close(fd);
    bool up = got > 0 && std::strstr(text, "ppp") != nullptr;
    std::cout << (up ? "pppd is Up" : "pppd is Down") << std::endl;
    return up;
}

// pppd goes to the background by itself, so the start normally returns at
// once; one that hangs is ended and fails the link at once. why: how the
// start ended, for the error.
bool GSMTP::bringLinkUp(std::string& why) {
    if (!pppIsUp()) {
        std::cout << "pppd call " << pppdArgs_.back() << std::endl;
        tools::LimitedRun run = tools::runProgramWithin(pppdProgram_, pppdArgs_, startLimitMs_);
        why = run.describe(pppdArgs_, startLimitMs_);
        if (run.overran) return false;
    }
    for (int check = 0; check < kLinkChecks; ++check) {
        tools::sleepSeconds(kLinkCheckSeconds);
        if (pppIsUp()) return true;
    }
    why = "no PPP link" + (why.empty() ? "" : "; " + why);
    return false;
}

bool GSMTP::connecting() {
    // Whatever fails below, no earlier SMTP session may carry the next mail.
    ready_ = false;
    smtp_.smtpClose();
    std::string why;
    if (!bringLinkUp(why)) {
        disconnect();
        return fail("Can't init GPRS connection. (" + why + ")");
    }
    if (configPath_.empty()) return fail("Could not use connection. Conf file doesn't define.");
    smtp_.setCharset("us-ascii");
    config_ = std::make_unique<tools::ConfigLoader>(configPath_);
    config_->loadConfig();
    if (!readKeys()) return false;
    if (smtp_.smtpConnect(server_, tools::Converter::GetInt32s(portText_)) < 0)
        return fail("Can't connect to remote server");
    if (smtp_.read_greetings() != 0) {
        smtp_.smtpClose();
        return false;
    }
    smtp_.say_helo("MOXA");
    ready_ = smtp_.check_server_cap("AUTH") ? doAuth() : true;
    if (!ready_) smtp_.smtpClose();
    return ready_;
}

bool GSMTP::readKeys() {
    server_ = config_->getValue("smtp_server");
    if (server_.empty()) return fail("Incorrect smtp server. It's not define.");
    portText_ = config_->getValue("smtp_port");
    if (portText_.empty()) portText_ = "25";
    login_ = config_->getValue("smtp_login");
    if (login_.empty()) return fail("Incorrect user name. It's not define.");
    password_ = config_->getValue("smtp_pass");
    sender_ = config_->getValue("smtp_from");
    if (sender_.empty()) return fail("Incorrect from address. It's not define.");
    if (!SmtpClient::isPlainAddress(sender_)) return fail(incorrectAddress("from", "smtp_from", sender_));
    subject_ = config_->getValue("smtp_subj");
    const char* modemstr = portRecord_.modemstr;
    if (subject_.empty()) subject_.assign(modemstr, strnlen(modemstr, sizeof portRecord_.modemstr));
    if (subject_.empty()) subject_ = "MOXA maket";
    if (!SmtpClient::isHeaderSafe(subject_)) return fail("Incorrect subject.");
    std::cout << "smtp_subj=" << subject_ << std::endl;
    return true;
}

// LOGIN is preferred to PLAIN. The password goes only to the server.
bool GSMTP::doAuth() {
    std::cout << "GSMTP::doAuth()" << std::endl;
    if (smtp_.check_server_cap("LOGIN")) {
        std::cout << "LOGIN" << std::endl;
        if (smtp_.command("AUTH LOGIN\r\n") != 334) return fail("AUTH LOGIN failed");
        if (smtp_.command(base64Encode(login_) + "\r\n") != 334) return fail("AUTH LOGIN failed 2");
        int code = smtp_.command(base64Encode(password_) + "\r\n");
        std::cout << "code: " << code << std::endl;
        return code == 235 || fail("AUTH LOGIN failed 3");
    }
    if (smtp_.check_server_cap("PLAIN")) {
        std::cout << "PLAIN" << std::endl;
        std::string credential = std::string(1, '\0') + login_ + '\0' + password_;
        int code = smtp_.command("AUTH PLAIN " + base64Encode(credential) + "\r\n");
        if (code == 235) return true;
        std::cout << "ERROR CODE = " << code << std::endl;
        return fail("AUTH PLAIN failed 4");
    }
    return false;
}

int GSMTP::send(int kind, unsigned char* data, int) {
    std::cout << "begin GSMTP::send" << std::endl;
    if (!ready_) {
        fail("It seemed connection it is not established.");
        return -1;
    }
    const char* text = data ? reinterpret_cast<const char*>(data) : "";
    if (!attachMaket(kind, text)) return abandonMail(lastError);
    std::string emails = config_->getValue("emails");
    if (smtp_.addAddressToList(emails, "To") != 0) {
        return abandonMail(incorrectAddress("recipient", "emails", smtp_.refusedAddress()));
    }
    if (smtp_.smtp_MAIL_FROM(sender_) != 0) return refusedMail("MAIL_FROM failed", emails);
    if (smtp_.smtp_RCPT_TO() != 0) return refusedMail("RCPT_TO failed", emails);
    if (smtp_.smtp_DATA() != 0) return refusedMail("DATA failed", emails);
    std::string part = "Makets from MOXA: " + tools::Converter::getDateTimeShortStr(tools::now());
    // Ending the data after a broken body would deliver half a message.
    if (smtp_.smtpMail(emails, sender_, subject_, part) != 0)
        return abandonMail("Message could not be sent.");
    if (smtp_.smtpEom() != 0) return refusedMail("End of data failed", emails);
    smtp_.smtp_QUIT();
    smtp_.clear_recipients();
    smtp_.clear_attachments();
    return 0;
}

bool GSMTP::attachMaket(int kind, const char* data) {
    if (kind == kAttachmentNamed) {
        return smtp_.add_attachment_to_list(data) == 0 ||
               fail(std::string("Can't open attachment: ") + data);
    }
    std::string path = config_->getValue("maket_file");
    if (path.empty()) path = tools::platformPath("/tmp/makets");
    if (!writeMaketFile(path, data) || smtp_.addAttachment(path, "text/plain", "attachment") != 0)
        return fail("Can't open temp file: " + path);
    return true;
}

// The server's own reply goes with the failure, with the recipient it refused
// (at the other steps the mail's recipients). A refusal by reply gives its
// code negated, so that the caller can tell one for now (4xx) from one for
// good (5xx); -1 when no reply came.
int GSMTP::refusedMail(const std::string& step, const std::string& recipients) {
    const SmtpClient::Refusal refusal = smtp_.refusal();
    const std::string reply = refusal.code < 0 ? "no reply, the connection was lost or the wait ran out"
                                               : std::to_string(refusal.code) + " " + refusal.text;
    abandonMail(step + " for " + (refusal.recipient.empty() ? recipients : refusal.recipient) + ": " + reply);
    return refusal.code > 0 ? -refusal.code : -1;
}

// The connection is dropped without ending the data, so the server discards
// whatever part of the message it has.
int GSMTP::abandonMail(const std::string& error) {
    fail(error);
    smtp_.smtpClose();
    smtp_.clear_recipients();
    smtp_.clear_attachments();
    return -1;
}

bool GSMTP::disconnect() {
    if (portRecord_.idsector != 1) {
        std::cout << "always connect - not GSMTP::disconnect" << std::endl;
        return true;
    }
    std::cout << "try GSMTP::disconnect" << std::endl;
    stopLink();
    if (pppIsUp()) {
        std::cout << "try 2 GSMTP::disconnect" << std::endl;
        stopLink();
    }
    return true;
}

void GSMTP::stopLink() {
    for (int round = 0; round < kStopsPerRound; ++round) {
        for (pid_t pid : tools::findProcessesByArgs(pppdArgs_)) kill(pid, SIGTERM);
        tools::sleepSeconds(1);
    }
}

}  // namespace connection
