/*
 * Reads and edits single values inside the /etc/ppp files of two GPRS links, leaving the text
 * around them as it was. The span functions find a value beside its anchor as offsets into the
 * loaded text; cut copies that range out for the getters and put overwrites it for the writers.
 * Offsets hold only for the text they were found in, so a writer searches again after a put or
 * edits from back to front. Writers check their arguments first and edit a copy in memory, so no
 * file is touched until the needed spans are found.
 */
#include "system/gprssettings.h"

#include <cctype>
#include <optional>

#include "platform.h"
#include "replacefile.h"
#include "system/networksettings.h"
#include "templates/textfile.h"

namespace {

const char kGprsError[] = "error";
const char kSaved[] = "Настройки GPRS сохраненны успешно!";
const char kInitPrefix[] = "AT+CGDCONT=1,\"IP\",";

// Where a value lies in the text: [begin, end).
struct Span {
    size_t begin;
    size_t end;
};

// A last line without a line feed ends at the size of the text, so callers can use the result as
// an exclusive end without a further check.
size_t lineEnd(const std::string& text, size_t from) {
    size_t end = text.find('\n', from);
    return end == std::string::npos ? text.size() : end;
}

// The value starts right behind the four letters: in "OK ATDT*99#" it is "*99#", the span [7, 11).
std::optional<Span> dialSpan(const std::string& text) {
    size_t at = text.find("ATDT");
    if (at == std::string::npos) return std::nullopt;
    return Span{at + 4, lineEnd(text, at)};
}

// The line's last character (a closing quote of the chat script) stays.
std::optional<Span> initSpan(const std::string& text) {
    size_t at = text.find(kInitPrefix);
    if (at == std::string::npos) return std::nullopt;
    // sizeof counts the terminating NUL, hence the minus one. After the prefix, the line end
    // "internet"' gives the value "internet" with its double quotes, and the single quote stays in
    // the file.
    size_t begin = at + sizeof kInitPrefix - 1;
    size_t end = lineEnd(text, begin);
    // With nothing behind the prefix there is no last character to spare. The empty span keeps end
    // from falling below begin, which would make the unsigned length in cut and put wrap around.
    return Span{begin, end > begin ? end - 1 : begin};
}

// Between "label" and "~label", one separator character kept on each side.
std::optional<Span> labelSpan(const std::string& text, const std::string& label, bool write) {
    size_t open = text.find(label);
    if (open == std::string::npos) return std::nullopt;
    size_t begin = open + label.size() + 1;
    size_t close = text.find("~" + label, open + label.size());
    if (close == std::string::npos) {
        // Without the closing mark a write would replace everything down to the end of the file,
        // so it is refused, while a read takes the rest of the text. std::min covers a label that
        // ends the text, where begin lies one past its size and substr would throw.
        if (write) return std::nullopt;
        return Span{std::min(begin, text.size()), text.size()};
    }
    // Fewer than two characters between the marks would put the end before the beginning. Exactly
    // two are the separators around an empty value.
    if (close < begin + 1) return std::nullopt;
    return Span{begin, close - 1};
}

std::optional<Span> portSpan(const std::string& text) {
    size_t at = text.find("/dev");
    if (at == std::string::npos) return std::nullopt;
    return Span{at, lineEnd(text, at)};
}

// The speed has no anchor of its own: it is the whole line after the port's line. In
// "/dev/ttyS0\n115200\n" the port is [0, 10) and the speed [11, 17).
std::optional<Span> speedSpan(const std::string& text, bool write) {
    auto port = portSpan(text);
    if (!port) return std::nullopt;
    if (port->end == text.size()) {
        // A port line without a line feed has no line after it. Writing there would glue the speed
        // to the port name, so only a read gets the empty span.
        if (write) return std::nullopt;
        return Span{text.size(), text.size()};
    }
    return Span{port->end + 1, lineEnd(text, port->end + 1)};
}

// A missing anchor and an empty value both come out as "", so the getters cannot tell them apart.
std::string cut(const std::string& text, const std::optional<Span>& span) {
    return span ? text.substr(span->begin, span->end - span->begin) : "";
}

// Any link but 1 selects the second file here and in peer, while label puts the number itself into
// the mark. Callers therefore pass 1 or 2.
std::string chat(int link) { return tools::platformPath(link == 1 ? "/etc/ppp/vpn.chat" : "/etc/ppp/vpn2.chat"); }
std::string ipUp() { return tools::platformPath("/etc/ppp/ip-up"); }
std::string peer(int link) { return tools::platformPath(link == 1 ? "/etc/ppp/peers/vpn" : "/etc/ppp/peers/vpn2"); }
std::string label(int link, const char* what) { return "vpn" + std::to_string(link) + what; }

// Empty text is refused, so a value can't be blanked through the checks built on this one. The
// cast matters because the cctype functions are undefined for negative char values.
bool onlyOf(const std::string& text, bool (*allowed)(unsigned char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!allowed(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isDialNumber(const std::string& text) {
    return onlyOf(text, [](unsigned char c) { return std::isdigit(c) || c == '*' || c == '#' || c == '+'; });
}

// Double quotes are allowed since initSpan hands them out as part of the value. Blanks, line feeds
// and single quotes are refused, which keeps the value on its line and inside the script's own
// quoting.
bool isInitString(const std::string& text) {
    return onlyOf(text, [](unsigned char c) {
        return std::isalnum(c) || c == '"' || c == ',' || c == '.' || c == '-' || c == '_';
    });
}

// "/dev/ttyUSB0" passes; "/dev/" alone is too short, and "/dev/usb/0" fails on its second slash.
bool isPort(const std::string& text) {
    return text.size() > 5 && text.compare(0, 5, "/dev/") == 0 &&
           onlyOf(text.substr(5), [](unsigned char c) { return std::isalnum(c) != 0; });
}

bool isSpeed(const std::string& text) {
    return onlyOf(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

void put(std::string& text, const Span& span, const std::string& value) {
    text.replace(span.begin, span.end - span.begin, value);
}

std::string saved(const std::string& path, const std::string& text) {
    return writeTextFile(path, text) == 0 ? kSaved : kGprsError;
}

// The chat script with the new values; nothing when an anchor is missing.
std::optional<std::string> editedChat(int link, const std::string& number, const std::string& init) {
    std::string text = readTextFile(chat(link));
    auto initAt = initSpan(text);
    if (!initAt) return std::nullopt;
    put(text, *initAt, init);
    // Searched only now, because an init string of another length shifts an ATDT that stands
    // behind it.
    auto dialAt = dialSpan(text);
    if (!dialAt) return std::nullopt;
    put(text, *dialAt, number);
    return text;
}

// The ip-up script with the link's new network and mask.
std::optional<std::string> editedNet(int link, const std::string& network, const std::string& mask) {
    std::string text = readTextFile(ipUp());
    auto netAt = labelSpan(text, label(link, "net"), true);
    if (!netAt) return std::nullopt;
    put(text, *netAt, network);
    // Looked up in the text that already holds the new network, for the same reason.
    auto maskAt = labelSpan(text, label(link, "mask"), true);
    if (!maskAt) return std::nullopt;
    put(text, *maskAt, mask);
    return text;
}

}  // namespace

std::string getNumberTelGPRS() { std::string t = readTextFile(chat(1)); return cut(t, dialSpan(t)); }
std::string getInitGPRS() { std::string t = readTextFile(chat(1)); return cut(t, initSpan(t)); }
std::string getGprs1Net() { std::string t = readTextFile(ipUp()); return cut(t, labelSpan(t, label(1, "net"), false)); }
std::string getGprs1Mask() { std::string t = readTextFile(ipUp()); return cut(t, labelSpan(t, label(1, "mask"), false)); }
std::string getPortGPRS() { std::string t = readTextFile(peer(1)); return cut(t, portSpan(t)); }
std::string getSpeedGPRS() { std::string t = readTextFile(peer(1)); return cut(t, speedSpan(t, false)); }
std::string getNumberTelGPRS2() { std::string t = readTextFile(chat(2)); return cut(t, dialSpan(t)); }
std::string getInitGPRS2() { std::string t = readTextFile(chat(2)); return cut(t, initSpan(t)); }
std::string getGprs2Net() { std::string t = readTextFile(ipUp()); return cut(t, labelSpan(t, label(2, "net"), false)); }
std::string getGprs2Mask() { std::string t = readTextFile(ipUp()); return cut(t, labelSpan(t, label(2, "mask"), false)); }
std::string getPortGPRS2() { std::string t = readTextFile(peer(2)); return cut(t, portSpan(t)); }
std::string getSpeedGPRS2() { std::string t = readTextFile(peer(2)); return cut(t, speedSpan(t, false)); }

// The first check that fails decides the outcome. Both new texts are complete in memory before
// replaceFiles is called, so a missing anchor in either file leaves both untouched.
GprsLinkSaved setGprsLink(int link, const GprsLinkValues& values) {
    if (!isDialNumber(values.number)) return {GprsLinkSave::NumberRefused, {}};
    if (!isInitString(values.init)) return {GprsLinkSave::InitRefused, {}};
    if (!isDottedIPv4(values.network)) return {GprsLinkSave::NetworkRefused, {}};
    if (!isDottedIPv4(values.mask)) return {GprsLinkSave::MaskRefused, {}};
    const auto chatText = editedChat(link, values.number, values.init);
    if (!chatText) return {GprsLinkSave::ChatWithoutAnchors, {}};
    const auto netText = editedNet(link, values.network, values.mask);
    if (!netText) return {GprsLinkSave::NetWithoutAnchors, {}};
    // Both files or neither: the chat script must not dial a link whose
    // network was never set.
    tools::FilesReplaced replaced = tools::replaceFiles({{chat(link), *chatText}, {ipUp(), *netText}});
    if (replaced) return {GprsLinkSave::Saved, {}};
    // Kept apart from NotWritten because here the caller must report which files still differ from
    // their former state.
    if (!replaced.notPutBack.empty()) return {GprsLinkSave::NotPutBack, replaced.notPutBack};
    return {GprsLinkSave::NotWritten, {}};
}

std::string gprsLinkFault(const GprsLinkSaved& saved, int link) {
    // Two fields of the form carry a suffix only for link 2, while the network and mask fields
    // carry the number for both. The names must match the parameters setGPRSSettings reads.
    const std::string n = link == 1 ? "" : "2";
    const std::string address = "IP-адрес вида 192.168.0.1.";
    switch (saved.outcome) {
        case GprsLinkSave::Saved: return "";
        case GprsLinkSave::NumberRefused:
            return "Неверное значение поля numberTel" + n + ": ожидается номер из цифр и знаков *, #, +.";
        case GprsLinkSave::InitRefused:
            return "Неверное значение поля lineInit" + n + ": ожидаются буквы, цифры и знаки \" , . - _.";
        case GprsLinkSave::NetworkRefused:
            return "Неверное значение поля gprs" + std::to_string(link) + "Net: ожидается " + address;
        case GprsLinkSave::MaskRefused:
            return "Неверное значение поля gprs" + std::to_string(link) + "Mask: ожидается " + address;
        case GprsLinkSave::ChatWithoutAnchors:
            return "В файле " + chat(link) + " нет строк AT+CGDCONT и ATDT.";
        case GprsLinkSave::NetWithoutAnchors:
            return "В файле " + ipUp() + " нет меток " + label(link, "net") + " и " + label(link, "mask") + ".";
        case GprsLinkSave::NotWritten: return "Файлы " + chat(link) + " и " + ipUp() + " не записаны.";
        case GprsLinkSave::NotPutBack: {
            std::string fault =
                "Файлы " + chat(link) + " и " + ipUp() + " записаны не оба, и вернуть прежние не удалось:";
            for (const tools::KeptCopy& kept : saved.notPutBack)
                fault += kept.copy.empty() ? " новый файл " + kept.path + " остался;"
                                           : " прежний " + kept.path + " сохранён в " + kept.copy + ";";
            // Each entry ends with a semicolon; the last one becomes the full stop.
            fault.back() = '.';
            return fault;
        }
    }
    // The switch handles every enumerator, so this is reached only by a value outside the enum.
    return "";
}

std::string setGPRSPortSpeed(const std::string& port, const std::string& speed, const std::string& peerFile) {
    if (!isPort(port) || !isSpeed(speed)) return kGprsError;
    const std::string path = tools::platformPath(peerFile);
    std::string text = readTextFile(path);
    auto portAt = portSpan(text);
    auto speedAt = speedSpan(text, true);
    if (!portAt || !speedAt) return kGprsError;
    // The speed lies behind the port, so it goes first. Replacing "/dev/ttyS0" by "/dev/ttyUSB0"
    // first would move the speed by two characters and leave speedAt pointing at the wrong place.
    put(text, *speedAt, speed);
    put(text, *portAt, port);
    return saved(path, text);
}
