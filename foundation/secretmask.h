#pragma once

// Secret-safe log output: hexadecimal frame dumps with the bytes of a
// password hidden, and texts (an error quoting a command, a line a program
// printed) with every occurrence of a secret hidden. Dumps cost a string per
// frame, so they are built only when the logger writes debug or trace lines.
//
// Usage:
//   tools::logHexDump(logger, sender, "<< ", frame.data(), frame.size(), {33, 8});
//   log->SaveMessage(sender, tools::maskSecrets(reply, {password}), MSG_ERROR);

#include <cstddef>
#include <string>
#include <vector>

namespace tools {

class Logger;

// Bytes shown as "**" in a dump.
struct DumpMask {
    std::size_t from = 0;
    std::size_t count = 0;
};

// Where the first occurrence of secret stands in buf; none (count 0) when it
// is empty or absent.
DumpMask maskOf(const unsigned char* buf, std::size_t count, const std::string& secret);

// prefix, then each byte as two upper-case hexadecimal digits and a blank.
std::string hexDump(const std::string& prefix, const unsigned char* buf, std::size_t count, DumpMask mask = {});
// The same with several runs hidden, given in order and apart.
std::string hexDumpHiding(const std::string& prefix, const unsigned char* buf, std::size_t count,
                          const std::vector<DumpMask>& hidden);

// prefix, then the bytes as characters, each hidden one as '*'.
std::string textDumpHiding(const std::string& prefix, const unsigned char* buf, std::size_t count,
                           const std::vector<DumpMask>& hidden);

// True when the logger writes debug lines, so that a dump is worth building.
bool dumpsWanted(const Logger* logger);

// The dump as one debug line of sender; nothing without a logger, below
// debug level, or for no bytes.
void logHexDump(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* buf,
                std::size_t count, DumpMask mask = {});
void logHexDumpHiding(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* buf,
                      std::size_t count, const std::vector<DumpMask>& hidden);

// The one list of names whose values are secrets wherever they appear (a
// query, a form body, a Referer, a logged statement, a configuration page):
// passwords of every kind (the meter's Passw and SysPassw, smtp_pass, the
// login form's pass), the session token, a port's modem string (it holds
// login@password), the UPPD key and its two numbers, and the emulated
// meter's association secret. Case does not matter.
bool isSecretName(const std::string& name);

// text with every occurrence of each non-empty secret replaced by "***".
std::string maskSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace tools
