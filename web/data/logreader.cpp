#include "data/logreader.h"

#include <cstdio>
#include <memory>

#include "ConfigLoader.h"
#include "platform.h"
#include "utils.h"

namespace tools {

const long LogReader::kTailBytes = 4L * 1024 * 1024;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string portNumber(int id) { return (id >= 0 && id <= 9 ? "0" : "") + std::to_string(id); }

std::string logFile(LogTypes type, int id) {
    switch (type) {
        case LOG_RELAYMASTER: return "/Relayer.log";
        case LOG_POLLMASTER: return "/Poller.log";
        case LOG_POLLWORKER: return "/Pollworker_id" + portNumber(id) + ".log";
        case LOG_RELAYWORKER: return "/Relayworker_id" + portNumber(id) + ".log";
        case LOG_MMSENDER: return "/MMSender_id" + portNumber(id) + ".log";
        case LOG_WEBPANEL: return "/Webpanel.log";
        case LOG_DATABASE: return "/database.log";
        case LOG_DIGITALINPUT: return "/PortDIN_id" + std::to_string(id) + ".log";
    }
    return "";
}

}  // namespace

LogReader::LogReader(const std::string& configPath) {
    ConfigLoader config(configPath);
    if (config.loadConfig() == 0) logRoot_ = config.getValue("pathtologdir");
}

std::optional<std::string> LogReader::getLogByDate(long day, LogTypes type, int id) const {
    if (day == 0) return std::string("Не правильные параметры запроса логов!");
    std::string file = logFile(type, id);
    if (file.empty()) return std::nullopt;
    // The web server and the discrete inputs log below the platform's log directory.
    std::string root = type == LOG_WEBPANEL || type == LOG_DIGITALINPUT ? platformPath("/var/sd/log/") : logRoot_;
    if (root.empty()) return std::nullopt;
    return readTail(root + Converter::getDateShortStr(day) + file);
}

std::optional<std::string> LogReader::readTail(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
    long size = std::ftell(file.get());
    if (size < 0) return std::nullopt;
    // One byte before the tail, so a tail that starts a line keeps that line.
    long from = size > kTailBytes ? size - kTailBytes - 1 : 0;
    if (std::fseek(file.get(), from, SEEK_SET) != 0) return std::nullopt;
    std::string text(static_cast<size_t>(size - from), '\0');
    if (std::fread(&text[0], 1, text.size(), file.get()) != text.size()) return std::nullopt;
    if (from > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    return text;
}

}  // namespace tools
