#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ConfigLoader.h"
#include "connection.h"
#include "records.h"
#include "smtpclient.h"
#include "startprogram.h"

namespace connection {

// Mails makets over the modem's PPP link, one mail per cycle of connecting,
// send and disconnect. The mail keys come from the configuration file named
// by setDeviceName and are read afresh at every connecting.
class GSMTP : public Connection {
public:
    // pppdProgram: what is run for "pppd"; without "/" it is looked up in PATH.
    // peer: the link started, and the only one stopped ("pppd call <peer>");
    // the plug-in always uses "vpn", tests a peer of their own. startLimitMs:
    // how long one start of pppd may take to return.
    explicit GSMTP(std::string pppdProgram = "pppd", const std::string& peer = "vpn",
                   long startLimitMs = tools::kLinkBringUpLimitMs);

    // setDeviceName: the path of the configuration file with the mail keys.
    // connecting: PPP link, mail keys, SMTP connection and authentication.
    // disconnect: with idsector 1 stops the PPP link this connection starts.
    // send: its pause argument is the kind, -5 when data is "path,type"
    // naming the attachment; with any other kind data is the maket text,
    // attached as a text file. 0 sent; a refusal by the server's reply is
    // that reply's code negated (-451, -550), any other failure -1.
    // getLastError names the step, the recipients and the reply.
    KESTROVA_CONNECTION_OVERRIDES;

    // Whether the network-device table names any PPP interface.
    bool pppIsUp();
    bool doAuth();

private:
    bool fail(const std::string& error);
    int abandonMail(const std::string& error);
    int refusedMail(const std::string& step, const std::string& recipients);
    bool bringLinkUp(std::string& why);
    void stopLink();
    bool readKeys();
    bool attachMaket(int kind, const char* data);

    std::string pppdProgram_;
    std::vector<std::string> pppdArgs_;
    long startLimitMs_;
    std::string configPath_;
    std::string server_;
    std::string portText_;
    std::string login_;
    std::string password_;
    std::string sender_;
    std::string subject_;
    bool ready_ = false;
    Ports portRecord_;
    std::unique_ptr<tools::ConfigLoader> config_;
    SmtpClient smtp_;
};

}  // namespace connection
