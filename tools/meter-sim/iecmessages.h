#pragma once

// The client's messages of IEC 62056-21 mode C as a simulated meter takes
// them off the line, whatever its dialect: the sign-on and option-select
// lines up to their LF, a command message from its SOH up to its ETX and the
// block check after it; any other byte is noise between messages.
//
// Usage (a meter's state, an IecDialect):
//   for (const std::string& answer : metersim::answerIecMessages(input, received, *this)) send(answer);

#include <optional>
#include <string>
#include <vector>

namespace metersim {

struct IecMessage {
    enum Kind { SignOn, OptionSelect, Command, Noise } kind = Noise;
    std::string text;
};

// The first complete message, taken off the front of input; nothing while
// input holds only the start of one.
std::optional<IecMessage> takeIecMessage(std::string& input);

// The sign-on line "/?address!" CR LF names this meter's address or none
// (the general request "/?!").
bool addressedTo(const std::string& line, const std::string& address);

// What a meter of one dialect answers to each kind of message; an empty
// answer sends nothing.
class IecDialect {
public:
    virtual ~IecDialect() = default;
    virtual std::string signOn(const std::string& line) = 0;
    virtual std::string optionSelect(const std::string& line) = 0;
    virtual std::string command(const std::string& message) = 0;
};

// Takes every complete message off input, keeps each (noise left out) in
// received, and returns the dialect's answers in order.
std::vector<std::string> answerIecMessages(std::string& input, std::vector<std::vector<unsigned char>>& received,
                                           IecDialect& dialect);

}  // namespace metersim
