#include "mailheader.h"

#include <algorithm>
#include <cstddef>

#include "base64.h"
#include "utf8.h"

namespace connection {

namespace {

constexpr std::size_t kLineLimit = 78;
// UTF-8 bytes per encoded-word: "=?UTF-8?B?" + 56 characters + "?=" is 68,
// which leaves room for "Subject: " or a folding blank in front.
constexpr std::size_t kWordBytes = 42;
const char kReplacement[] = "\xEF\xBF\xBD";

bool printableAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Inserts CR LF before blanks after the field name so that lines stay
// within the limit where a blank allows; no line is blanks alone.
std::string fold(const std::string& name, const std::string& value) {
    const std::string line = name + ": " + value;
    std::string folded;
    std::size_t lineStart = 0;
    std::size_t lastBlank = std::string::npos;
    for (std::size_t i = name.size() + 2; i < line.size(); ++i) {
        const bool textBefore = line.find_first_not_of(' ', lineStart) < i;
        const bool textAfter = line.find_first_not_of(' ', i) != std::string::npos;
        if (line[i] == ' ' && textBefore && textAfter) lastBlank = i;
        if (i - lineStart >= kLineLimit && lastBlank != std::string::npos) {
            folded += line.substr(lineStart, lastBlank - lineStart) + "\r\n";
            lineStart = lastBlank;
            lastBlank = std::string::npos;
        }
    }
    return folded + line.substr(lineStart) + "\r\n";
}

bool linesFit(const std::string& lines) {
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (end - start > kLineLimit) return false;
    }
    return true;
}

// The text as UTF-8 encoded-words separated by blanks, each cut between characters.
std::string encodedWords(const std::string& text) {
    std::string words;
    std::string chunk;
    auto flush = [&] {
        if (chunk.empty()) return;
        if (!words.empty()) words += ' ';
        words += "=?UTF-8?B?" + base64Encode(chunk) + "?=";
        chunk.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = tools::utf8CharLength(text, at);
        const std::string character = length ? text.substr(at, length) : kReplacement;
        at += std::max<std::size_t>(length, 1);
        if (chunk.size() + character.size() > kWordBytes) flush();
        chunk += character;
    }
    flush();
    return words;
}

}  // namespace

std::string unstructuredHeader(const std::string& name, const std::string& value) {
    if (printableAscii(value) && value.find("=?") == std::string::npos) {
        std::string lines = fold(name, value);
        if (linesFit(lines)) return lines;
    }
    return fold(name, encodedWords(value));
}

std::string addressListHeader(const std::string& name, const std::string& list) {
    const std::string line = name + ": " + list;
    if (line.size() <= kLineLimit) return line + "\r\n";
    std::string spaced;
    for (char c : list) spaced += c == ',' ? std::string(", ") : std::string(1, c);
    return fold(name, spaced);
}

}  // namespace connection
