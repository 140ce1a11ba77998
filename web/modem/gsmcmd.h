#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "connectionsmanager.h"
#include "records.h"

namespace connection {
class ModemConnection;
}

namespace tools {

// The kind of one reply line of the SMS and network commands.
enum GSMCommands { GSM_NONE = 0, GSM_CMGW = 1, GSM_CMTI = 2, GSM_CPMS = 3, GSM_OTHER = 4 };

// One parsed reply line of the modem.
struct GSMCommand {
    explicit GSMCommand(GSMCommands kind) : kind(kind) {}
    GSMCommand(GSMCommands kind, std::string text) : kind(kind), text(std::move(text)) {}
    bool operator==(GSMCommands other) const { return kind == other; }

    GSMCommands kind;
    std::string text;
};

// One received message read from the SIM; index -1 is no message.
struct CmdSMS {
    CmdSMS() = default;
    explicit CmdSMS(int index) : index(index) {}
    bool operator!=(int other) const { return index != other; }

    int index = -1;
    std::string sender;
    int status = 2;  // 0 read, 1 unread, 2 anything else
    std::string text;
};

// Text-mode AT commands to the GSM modem of a port, through the "Modem"
// connection plug-in: operator, USSD balance, and the messages on the SIM.
class GSMCmd {
public:
    GSMCmd();
    // Frees the modem through the catalogue that made it, closing the device.
    ~GSMCmd();
    GSMCmd(const GSMCmd&) = delete;
    GSMCmd& operator=(const GSMCmd&) = delete;

    bool configure(const std::string& pluginDirectory, Ports port);
    int getOperator();
    std::string getBalans();
    float getBalansValue();
    static GSMCommand parseCommand(const std::string& line);
    static int parseStatus(const std::string& field);
    CmdSMS readSMS(int index);
    bool deleteSMS(int index);
    std::list<CmdSMS> readSmSList();
    // Stores the message on the SIM, sends it from there and deletes it.
    // number: digits with an optional leading "+"; text: no ctrl-Z or ESC.
    bool sendSMS(const std::string& number, const std::string& text);
    // Another thread sets stop to end the wait.
    CmdSMS waitFotIncomeSMS();

    std::atomic<bool> stop{false};

private:
    enum class Read { Message, NotReceived, Failed };
    Read readOne(int index, CmdSMS& message);
    bool awaitTextPrompt();
    std::string replyOf(const std::string& wanted);

    bool configured_ = false;
    std::unique_ptr<ConnectionManager> catalogue_;
    connection::ModemConnection* modem_ = nullptr;
};

}  // namespace tools
