#pragma once

// The client's messages of IEC 62056-21 mode C as a simulated meter takes
// them off the line, whatever its dialect: the sign-on and option-select
// lines up to their LF, a command message from its SOH up to its ETX and the
// block check after it; any other byte is noise between messages.
//
// Usage:
//   while (std::optional<metersim::IecMessage> m = metersim::takeIecMessage(input)) {
//       if (m->kind == metersim::IecMessage::SignOn) answer(metersim::signOnAddress(m->text));
//   }

#include <optional>
#include <string>

namespace metersim {

struct IecMessage {
    enum Kind { SignOn, OptionSelect, Command, Noise } kind = Noise;
    std::string text;
};

// The first complete message, taken off the front of input; nothing while
// input holds only the start of one.
std::optional<IecMessage> takeIecMessage(std::string& input);

// The address of a sign-on line "/?address!" CR LF (empty for the general
// request); nothing for another line.
std::optional<std::string> signOnAddress(const std::string& line);

}  // namespace metersim
