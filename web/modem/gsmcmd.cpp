/*
 * Sends AT commands to a GSM modem and reads the replies to find the operator, the balance and the
 * SMS messages. configure has to come first: it sets modem_, which several methods use without a
 * check. Commands and replies share one port, so a line one method leaves unread is met by the
 * next; readOne, awaitTextPrompt and sendSMS allow for a leftover "OK". parseCommand sorts reply
 * lines by name, and the reading, sending and waiting methods branch on its result.
 */
#include "modem/gsmcmd.h"

#include <iostream>

#include "modemconnection.h"
#include "utils.h"

namespace tools {

namespace {

constexpr int kCommandPause = 500;
constexpr int kSlowPause = 1000;
constexpr int kShortWait = 2000;
constexpr int kLongWait = 5000;
constexpr int kUssdWait = 6000;
constexpr int kMostStoredSms = 6;
constexpr int kHighestStorageIndex = 50;

// number has to be the entry's place in kOperators counted from one, because getBalans picks the
// entry with op - 1.
struct Operator {
    int number;
    long networkCode;
    const char* balanceRequest;
};
const Operator kOperators[] = {
    {1, 25501, "AT+CUSD=1,*101#,15"},
    {2, 25503, "AT+CUSD=1,*111#,15"},
    {3, 25506, "AT+CUSD=1,*111#,15"},
};
// Names searched when the reply carries no bare network code, in this order.
const std::pair<const char*, int> kOperatorNames[] = {{"UA-KYIVSTAR", 2}, {"CC 255 NC 06", 3}, {"UA UMC", 1}};

// The decimal number at the start of text (leading blanks skipped); false when none.
bool leadingNumber(const std::string& text, long& value) {
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    value = 0;
    // Stopping once value reaches 100000000 leaves at most nine significant digits, which fit a
    // 32-bit long: "12345678901" gives 123456789.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 100000000)
        value = value * 10 + (text[at++] - '0');
    return true;
}

// The +CMS and +CME errors carry more text after the name, so they are matched by prefix.
bool isFinalResult(const std::string& line) {
    return line == "OK" || line == "ERROR" || line.rfind("+CMS ERROR", 0) == 0 || line.rfind("+CME ERROR", 0) == 0;
}

// Digits with an optional leading "+": nothing that could end the quoted
// parameter or the command line.
bool isPhoneNumber(const std::string& number) {
    // A lone "+" fails, since the size must exceed the sign that is skipped.
    const size_t digits = number.rfind('+', 0) == 0 ? 1 : 0;
    return number.size() > digits && number.find_first_not_of("0123456789", digits) == std::string::npos;
}

std::string unquoted(const std::string& text) {
    // The size test keeps a single quote mark from counting as both the opening and the closing
    // one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

GSMCmd::GSMCmd() = default;

GSMCmd::~GSMCmd() {
    // modem_ is set only after catalogue_ has been created, and this body runs before the members
    // are destroyed, so the catalogue still exists here.
    if (modem_) catalogue_->closeConnection(modem_);
}

bool GSMCmd::configure(const std::string& pluginDirectory, Ports port) {
    catalogue_ = std::make_unique<ConnectionManager>(pluginDirectory);
    if (!catalogue_->exist("Modem")) return false;
    connection::Connection* object = catalogue_->getConnectionByName("Modem");
    if (!object) return false;
    // The "Modem" plug-in's object is a ModemConnection built from the same sources.
    modem_ = static_cast<connection::ModemConnection*>(object);
    modem_->setExternalParameter(port);
    if (!modem_->simpleConnecting()) {
        catalogue_->closeConnection(modem_);
        // With modem_ cleared, the destructor does not close the same connection a second time.
        modem_ = nullptr;
        return false;
    }
    modem_->sendStr(kCommandPause, "AT+CMGF=1");
    const std::string reply = modem_->receiveStr(kLongWait);
    configured_ = true;
    return !reply.empty();
}

int GSMCmd::getOperator() {
    try {
        std::cout << "getOperator" << std::endl;
        modem_->sendStr(kCommandPause, "AT+COPS?");
        std::cout << "recieve" << std::endl;
        const std::string first = modem_->receiveStr(kShortWait);
        // An echo of the command in place of the reply counts as an unknown operator, 0.
        if (first == "AT+COPS?") return 0;
        std::cout << "recieve" << std::endl;
        const std::string second = modem_->receiveStr(kShortWait);
        std::cout << "done" << std::endl;
        if (second == "ERROR") return 0;
        // The last comma-separated field names the network: "+COPS: 0,2,25501" gives 25501 and so
        // operator 1. A quoted "UA-KYIVSTAR" has no leading number and is found by name as
        // operator 2.
        const size_t comma = first.rfind(',');
        const std::string last = comma == std::string::npos ? first : first.substr(comma + 1);
        long code = 0;
        if (leadingNumber(last, code))
            for (const Operator& op : kOperators)
                if (op.networkCode == code) return op.number;
        for (const auto& [name, number] : kOperatorNames)
            if (last.find(name) != std::string::npos) return number;
        return 0;
    } catch (...) {
        return 0;
    }
}

std::string GSMCmd::getBalans() {
    if (!configured_) return "";
    const int op = getOperator();
    if (op == 0) return "";
    modem_->sendStr(kCommandPause, kOperators[op - 1].balanceRequest);
    // The first line read answers the command itself; the next one is taken as the balance text,
    // so the order of the two reads matters.
    if (modem_->receiveStr(kShortWait) == "ERROR") return "";
    const std::string answer = modem_->receiveStr(kUssdWait);
    if (answer.size() <= 9) return "";
    const size_t first = answer.find('"');
    const size_t last = answer.rfind('"');
    if (first == std::string::npos || last <= first) return "";
    // The text between the first and the last quote mark: +CUSD: 0,"Balance 12.50",15 yields
    // Balance 12.50.
    return answer.substr(first + 1, last - first - 1);
}

// Cuts the amount out of the balance text by position, in a layout that differs per operator; -1
// means that no amount was found. The modem is asked for the operator twice, in getBalans and
// again for the switch.
float GSMCmd::getBalansValue() {
    if (!configured_) return -1.0f;
    const std::string balance = getBalans();
    if (balance.size() <= 2) return -1.0f;
    std::string amount;
    const size_t comma = balance.find(',');
    switch (getOperator()) {
        case 1: {
            // Drops the last three characters before the comma: "12.50grn,x" gives "12.50".
            const std::string head = comma == std::string::npos ? balance : balance.substr(0, comma);
            amount = head.size() > 3 ? head.substr(0, head.size() - 3) : "";
            break;
        }
        case 2: {
            const size_t colon = balance.find(':');
            // Five characters after the colon, or from the start without one: "Balance:12.50 grn"
            // gives "12.50".
            amount = balance.substr(colon == std::string::npos ? 0 : colon + 1, 5);
            break;
        }
        case 3:
            // A comma before position 8 would make the unsigned comma - 8 wrap round. In "Balance
            // 12.50grn," the comma is at 16, so five characters from 8 give "12.50".
            if (comma == std::string::npos || comma < 8) return -1.0f;
            amount = balance.substr(comma - 8, 5);
            break;
        default: return -1.0f;
    }
    if (amount.size() <= 2) return -1.0f;
    return Converter::StrToFloat(amount);
}

GSMCommand GSMCmd::parseCommand(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return GSMCommand(GSM_NONE);
    const size_t plus = line.find('+');
    // A plus sign beyond the colon belongs to the value, so the name then starts with the line.
    const size_t nameStart = plus == std::string::npos || plus > colon ? 0 : plus + 1;
    const std::string name = line.substr(nameStart, colon - nameStart);
    const std::string afterColon = line.substr(colon + 1);
    // substr throws when its start lies beyond the end, as it would for a line that ends in its
    // colon.
    const std::string afterBlank = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    // "+CMGW: 12" keeps the blank, as " 12", which leadingNumber skips; "+CPMS: 3,20" gives
    // "3,20".
    if (name == "CMGW") return GSMCommand(GSM_CMGW, afterColon);
    if (name == "CMTI") return GSMCommand(GSM_CMTI, afterColon);
    if (name == "CPMS") return GSMCommand(GSM_CPMS, afterBlank);
    return GSMCommand(GSM_OTHER, afterBlank);
}

// The field is compared with its quote marks on, so it must not go through unquoted first.
int GSMCmd::parseStatus(const std::string& field) {
    if (field == "\"REC READ\"") return 0;
    if (field == "\"REC UNREAD\"") return 1;
    return 2;
}

// Failed means that no message header came back. NotReceived means that an entry was read but its
// status is neither read nor unread; message is filled in all the same.
GSMCmd::Read GSMCmd::readOne(int index, CmdSMS& message) {
    modem_->sendStr(kCommandPause, "AT+CMGR=" + std::to_string(index));
    std::string line = modem_->receiveStr(kShortWait);
    // This "OK" may be left over from an earlier command, so one more line is read before giving
    // up.
    if (line == "OK") line = modem_->receiveStr(kShortWait);
    const GSMCommand header = parseCommand(line);
    if (!(header == GSM_OTHER) || line.rfind("+CMGR:", 0) != 0) return Read::Failed;
    const size_t comma = header.text.find(',');
    const std::string status = header.text.substr(0, comma);
    std::string sender;
    if (comma != std::string::npos) {
        const std::string rest = header.text.substr(comma + 1);
        // The sender is the second field: a header text of "REC UNREAD","100",x gives status 1 and
        // sender 100.
        sender = unquoted(rest.substr(0, rest.find(',')));
    }
    std::string text = modem_->receiveStr(kShortWait);
    // The final result code ends the reply; it is no part of the message.
    const std::string more = modem_->receiveStr(kShortWait);
    if (!more.empty() && more != "OK") text += " " + more;
    message = CmdSMS(index);
    message.sender = sender;
    message.status = parseStatus(status);
    message.text = text;
    return message.status == 2 ? Read::NotReceived : Read::Message;
}

// Index -1 covers a failed read and an entry that is not a received message alike.
CmdSMS GSMCmd::readSMS(int index) {
    CmdSMS message;
    return readOne(index, message) == Read::Message ? message : CmdSMS(-1);
}

bool GSMCmd::deleteSMS(int index) {
    modem_->sendStr(kSlowPause, "AT+CMGD=" + std::to_string(index));
    return modem_->receiveStr(kLongWait) == "OK";
}

std::list<CmdSMS> GSMCmd::readSmSList() {
    std::list<CmdSMS> messages;
    modem_->sendStr(kCommandPause, "AT+CPMS=\"SM\"");
    const std::string line = modem_->receiveStr(kLongWait);
    if (line.empty()) return messages;
    const GSMCommand storage = parseCommand(line);
    if (!(storage == GSM_CPMS)) return messages;
    long stored = 0;
    if (!leadingNumber(storage.text, stored)) stored = 0;
    bool allRead = true;
    for (int index = 1; index <= stored; ++index) {
        CmdSMS message;
        const Read read = readOne(index, message);
        if (read == Read::Message) messages.push_back(message);
        // Only a Failed read holds back the deletion that follows; a NotReceived entry does not.
        // With 8 stored and none failed, indexes 1 to 6 are deleted, though their messages are
        // still in the returned list.
        allRead = allRead && read != Read::Failed;
    }
    // Room is made on the SIM only once every message has been read.
    if (stored > kMostStoredSms && allRead)
        for (int index = 1; index <= kMostStoredSms; ++index) deleteSMS(index);
    return messages;
}

// The text may follow only once the modem has prompted "> " (TS 27.005).
// Echoes and unsolicited lines (+CMTI, RING) are passed over; a modem that
// falls silent may still be taking text, so ESC cancels the entry.
bool GSMCmd::awaitTextPrompt() {
    std::string line;
    unsigned char byte = 0;
    while (modem_->receive(kLongWait, &byte, 1) == 1) {
        if (byte == '\r' || byte == '\n') {
            // An "OK" here can belong to an earlier command and is passed over; an error result
            // means that the prompt will not come.
            if (line != "OK" && isFinalResult(line)) return false;
            line.clear();
            continue;
        }
        line += static_cast<char>(byte);
        // The prompt has no line end, which is why the reply is read byte by byte and compared
        // after each one.
        if (line == "> ") return true;
    }
    unsigned char cancel = '\x1B';
    modem_->send(0, &cancel, 1);
    return false;
}

// The information line starting with wanted, read up to the final result
// code; empty when the command failed or the modem fell silent.
std::string GSMCmd::replyOf(const std::string& wanted) {
    std::string found;
    // Other lines are skipped until the final result, so a matching line counts only once "OK" has
    // confirmed it.
    for (std::string line = modem_->receiveStr(kLongWait); !line.empty(); line = modem_->receiveStr(kLongWait)) {
        if (line.rfind(wanted, 0) == 0) found = line;
        if (isFinalResult(line)) return line == "OK" ? found : "";
    }
    return "";
}

bool GSMCmd::sendSMS(const std::string& number, const std::string& text) {
    // Ctrl-Z would end the text entry early and ESC would cancel it, so a text holding either is
    // refused before anything is sent.
    if (!configured_ || !isPhoneNumber(number) || text.find_first_of("\x1A\x1B") != std::string::npos) return false;
    const std::string command = "AT+CMGW=\"" + number + "\"";
    // The other operations may leave a final "OK" unread.
    modem_->clearPort();
    modem_->sendStr(kSlowPause, command);
    if (!awaitTextPrompt()) return false;
    // Sent as it is: a carriage return would become part of the message.
    std::string body = text + '\x1A';
    modem_->send(kSlowPause, reinterpret_cast<unsigned char*>(body.data()), static_cast<int>(body.size()));
    const GSMCommand stored = parseCommand(replyOf("+CMGW:"));
    if (!(stored == GSM_CMGW) || stored.text.empty()) return false;
    long index = 0;
    // "+CMGW: 7" gives index 7. Without a usable index the method stops here, with nothing sent or
    // deleted.
    if (!leadingNumber(stored.text, index) || index > kHighestStorageIndex) return false;
    modem_->sendStr(kSlowPause, "AT+CMSS=" + std::to_string(index));
    const bool sent = !replyOf("+CMSS:").empty();
    // The stored copy is deleted whether or not sending worked, so that a failed message does not
    // keep its place on the SIM.
    deleteSMS(static_cast<int>(index));
    return sent;
}

CmdSMS GSMCmd::waitFotIncomeSMS() {
    // This clears a stop set before the call, so the other thread has to set it once the wait has
    // begun.
    stop = false;
    for (const CmdSMS& message : readSmSList())
        if (message.status == 1) return message;
    while (!stop) {
        // stop is looked at only between reads, so ending the wait can take as long as one
        // receive.
        const std::string line = modem_->receiveStr(kLongWait);
        if (line.empty()) continue;
        const GSMCommand indication = parseCommand(line);
        if (!(indication == GSM_CMTI)) continue;
        // The index follows the last comma: +CMTI: "SM",4 gives 4. Without a comma, rfind + 1
        // wraps to 0 and the whole text is taken.
        const std::string index = indication.text.substr(indication.text.rfind(',') + 1);
        long value = 0;
        if (!index.empty() && leadingNumber(index, value)) return readSMS(static_cast<int>(value));
    }
    return CmdSMS(-1);
}

}  // namespace tools
