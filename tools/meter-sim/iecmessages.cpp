/*
 * Cuts whole messages off the front of a text buffer and hands each to the dialect's handler for
 * its kind. answerIecMessages repeats this until takeIecMessage finds nothing complete; an
 * unfinished message stays in the buffer, so the caller must keep it and append to it.
 */
#include "iecmessages.h"

#include "simbytes.h"

namespace metersim {

namespace {

IecMessage take(std::string& input, IecMessage::Kind kind, std::size_t length) {
    IecMessage message{kind, input.substr(0, length)};
    input.erase(0, length);
    return message;
}

}  // namespace

std::optional<IecMessage> takeIecMessage(std::string& input) {
    if (input.empty()) return std::nullopt;
    const char first = input[0];
    if (first == '/' || first == kAck) {
        const std::size_t lf = input.find('\n');
        if (lf == std::string::npos) return std::nullopt;
        return take(input, first == '/' ? IecMessage::SignOn : IecMessage::OptionSelect, lf + 1);
    }
    if (first == kSoh) {
        const std::size_t etx = input.find(kEtx);
        // The block check follows ETX and must have arrived too: with ETX at index 5, seven
        // characters are taken.
        if (etx == std::string::npos || etx + 1 >= input.size()) return std::nullopt;
        return take(input, IecMessage::Command, etx + 2);
    }
    // Dropping one character at a time lets the next call look for a message start right behind
    // it.
    return take(input, IecMessage::Noise, 1);
}

bool addressedTo(const std::string& line, const std::string& address) {
    // The length test comes first, as it keeps the subtractions from wrapping below zero.
    if (line.size() < 5 || line.compare(0, 2, "/?") != 0 || line.compare(line.size() - 3, 3, "!\r\n") != 0) {
        return false;
    }
    const std::string named = line.substr(2, line.size() - 5);
    return named.empty() || named == address;
}

std::vector<std::string> answerIecMessages(std::string& input, std::vector<std::vector<unsigned char>>& received,
                                           IecDialect& dialect) {
    std::vector<std::string> answers;
    while (std::optional<IecMessage> message = takeIecMessage(input)) {
        if (message->kind == IecMessage::Noise) continue;
        received.emplace_back(message->text.begin(), message->text.end());
        std::string answer = message->kind == IecMessage::SignOn         ? dialect.signOn(message->text)
                             : message->kind == IecMessage::OptionSelect ? dialect.optionSelect(message->text)
                                                                         : dialect.command(message->text);
        // An empty answer means no reply, so there can be fewer answers than received messages.
        if (!answer.empty()) answers.push_back(std::move(answer));
    }
    return answers;
}

}  // namespace metersim
