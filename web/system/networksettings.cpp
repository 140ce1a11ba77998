/*
 * Reads and changes static interface settings by splitting the interfaces file into lines, finding
 * one interface's stanza and touching only the option lines inside it. A change goes through four
 * steps: load into InterfacesFile, findStanza, option with setValue or insertAfter, then text()
 * written back. The file is saved only after the checks have passed. A gateway change restarts the
 * network itself, whereas getIPeth leaves the restart to its caller. The name server is handled
 * apart from this, in its own file.
 */
#include "system/networksettings.h"

#include <arpa/inet.h>

#include <optional>
#include <vector>

#include "http/server.h"
#include "platform.h"
#include "startprogram.h"
#include "templates/textfile.h"

namespace {

const char kNetworkError[] = "error";
const char kGatewaySaved[] = "Сохранение произошло успешно!";

// One line of the interfaces file, kept with its line feed so that the text
// is written back byte for byte apart from the values changed.
struct Line {
    std::string text;
    bool hasFeed;
};

// "a\nb" gives "a" with a feed and "b" without; "a\n" gives one line, not an extra empty one;
// empty text gives none. joinLines relies on this to restore the exact text.
std::vector<Line> splitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back({text.substr(start), false});
            break;
        }
        lines.push_back({text.substr(start, end - start), true});
        start = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines) text += line.text + (line.hasFeed ? "\n" : "");
    return text;
}

// A line of blanks alone gives "", which opens no stanza and matches no header.
std::string trimmedStart(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first);
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A line that opens the next stanza ends the current one.
bool opensStanza(const std::string& line) {
    std::string text = trimmedStart(line);
    // "allow-" and "source" have no trailing blank, so longer words such as "allow-hotplug" and
    // "source-directory" end a stanza too.
    for (const char* word : {"iface ", "auto ", "allow-", "mapping ", "source"})
        if (startsWith(text, word)) return true;
    return false;
}

// The keyword line "keyword<sep>value" of one stanza, comments excluded.
struct Option {
    size_t line;
    size_t valueStart;
};

// Call findStanza before option: until it succeeds the range [0, 0) is empty and no option is
// found. An Option holds a line index and an offset, so it stays valid through setValue, which
// changes only the text behind the keyword, but not through an insertion above it.
class InterfacesFile {
public:
    explicit InterfacesFile(const std::string& text) : lines_(splitLines(text)) {}

    // The stanza's lines after its header: [first, end); false without one.
    bool findStanza(const std::string& interface) {
        const std::string header = "iface " + interface + " inet static";
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (trimmedStart(lines_[i].text).rfind(header, 0) != 0) continue;
            // Only blanks may follow the header, so a line with further words after "static" is
            // not taken for this stanza.
            if (trimmedStart(lines_[i].text).find_first_not_of(" \t", header.size()) != std::string::npos) continue;
            first_ = i + 1;
            end_ = first_;
            while (end_ < lines_.size() && !opensStanza(lines_[end_].text)) ++end_;
            return true;
        }
        return false;
    }

    std::optional<Option> option(const std::string& keyword) const {
        for (size_t i = first_; i < end_; ++i) {
            const std::string& text = lines_[i].text;
            size_t at = text.find_first_not_of(" \t");
            // The keyword must be the first word of the line, which is what leaves out lines
            // starting with "#".
            if (at == std::string::npos || text.compare(at, keyword.size(), keyword) != 0) continue;
            size_t separator = at + keyword.size();
            // A blank or tab has to follow, or "address" would also match a longer word beginning
            // with it. Just one separator is skipped; further blanks count as part of the value.
            if (separator >= text.size() || (text[separator] != ' ' && text[separator] != '\t')) continue;
            return Option{i, separator + 1};
        }
        return std::nullopt;
    }

    std::string value(const Option& option) const { return lines_[option.line].text.substr(option.valueStart); }

    void setValue(const Option& option, const std::string& value) {
        lines_[option.line].text = lines_[option.line].text.substr(0, option.valueStart) + value;
    }

    // The line before gets a feed in case it was the last one of a file without a final feed; the
    // new text would otherwise join it. Neither end_ nor Options for later lines are moved, so
    // look up nothing more after an insertion.
    void insertAfter(const Option& option, const std::string& text) {
        lines_[option.line].hasFeed = true;
        lines_.insert(lines_.begin() + static_cast<long>(option.line) + 1, Line{text, true});
    }

    std::string text() const { return joinLines(lines_); }

private:
    std::vector<Line> lines_;
    size_t first_ = 0;
    size_t end_ = 0;
};

std::string addressText(uint32_t hostOrder) {
    in_addr address{htonl(hostOrder)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Host order here matches the htonl in addressText, so a value can pass through mask arithmetic
// and back. Callers check the text with isDottedIPv4 first.
uint32_t addressValue(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return ntohl(address.s_addr);
}

std::string gateway(const std::string& interface, const std::string& newGateway, bool write) {
    InterfacesFile file(readTextFile(Server::pathtoInterfaces));
    if (!write) {
        if (!file.findStanza(interface)) return "";
        auto line = file.option("gateway");
        return line ? file.value(*line) : "";
    }
    // The address is checked before anything is edited, since it goes into the file as it stands.
    if (!isDottedIPv4(newGateway) || !file.findStanza(interface)) return kNetworkError;
    if (auto line = file.option("gateway")) {
        file.setValue(*line, newGateway);
    } else {
        // A stanza with neither a gateway nor a broadcast line offers no place for the insertion,
        // and the write is refused.
        auto broadcast = file.option("broadcast");
        if (!broadcast) return kNetworkError;
        file.insertAfter(*broadcast, "\tgateway " + newGateway);
    }
    // A failed write returns before the restart, so the network is not interrupted for settings
    // that were not stored.
    if (writeTextFile(Server::pathtoInterfaces, file.text()) != 0) return kNetworkError;
    restartNetwork();
    return kGatewaySaved;
}

}  // namespace

bool isDottedIPv4(const std::string& text) {
    if (text.size() < 7 || text.size() > 15) return false;
    int numbers = 0;
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The order matters: std::stoi throws on an empty or non-numeric part, and the limit of
        // three digits keeps it in range. A trailing full stop, as in "10.0.0.1.", leaves an empty
        // last part and fails here.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255)
            return false;
        ++numbers;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return numbers == 4;
}

std::string getIPeth(const std::string& newAddress, bool write, const std::string& interface) {
    InterfacesFile file(readTextFile(Server::pathtoInterfaces));
    if (!file.findStanza(interface)) return write ? kNetworkError : "";
    auto address = file.option("address");
    if (!address) return write ? kNetworkError : "";
    std::string previous = file.value(*address);
    if (!write) return previous;

    auto network = file.option("network");
    auto broadcast = file.option("broadcast");
    // All three lines must exist, because address, network and broadcast are changed together and
    // would contradict each other otherwise.
    if (!isDottedIPv4(newAddress) || !network || !broadcast) return kNetworkError;
    auto netmask = file.option("netmask");
    std::string maskText = netmask ? file.value(*netmask) : "255.255.255.0";
    if (!isDottedIPv4(maskText)) return kNetworkError;
    uint32_t mask = addressValue(maskText);
    uint32_t networkValue = addressValue(newAddress) & mask;
    file.setValue(*address, newAddress);
    file.setValue(*network, addressText(networkValue));
    file.setValue(*broadcast, addressText(networkValue | ~mask));
    if (writeTextFile(Server::pathtoInterfaces, file.text()) != 0) return kNetworkError;
    return previous;
}

std::string getGw0(const std::string& newGateway, bool write) { return gateway("eth0", newGateway, write); }

std::string getGw1(const std::string& newGateway, bool write) { return gateway("eth1", newGateway, write); }

// Each match overwrites the one before, so the last name server counts. A line with "#" anywhere
// in it is skipped.
std::string getDNS() {
    std::string nameServer;
    for (const Line& line : splitLines(readTextFile(tools::platformPath("/etc/resolv.conf")))) {
        size_t at = line.text.find("nameserver");
        if (line.text.find('#') != std::string::npos || at == std::string::npos) continue;
        // 11 is the ten letters of the keyword plus one separator. The size check covers a bare
        // "nameserver", where substr would throw.
        nameServer = at + 11 <= line.text.size() ? line.text.substr(at + 11) : "";
    }
    return nameServer;
}

// The file's whole content is replaced by this one line, so entries other than the name server do
// not survive a save.
std::string setDNS(const std::string& address) {
    if (!isDottedIPv4(address)) return kNetworkError;
    if (writeTextFile(tools::platformPath("/etc/resolv.conf"), "nameserver " + address) != 0) return kNetworkError;
    return "Новый DNS сохранен успешно!";
}

void restartNetwork() {
    const std::string script = tools::platformPath("/etc/init.d/networking");
    tools::runProgram(script, {script, "restart"});
}
