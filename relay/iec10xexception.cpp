/*
 * Turns a step's result code into the text used in log lines.
 */
#include "iec10xexception.h"

namespace iec10x {

std::string IEC10xException::getMessage() const {
    // Indexed by the code itself, so the order must follow IEC10xErrors from 0 to FatalError: code
    // 7 gives "Size out of range".
    static const char* const texts[] = {
        "No errors",          "Packet too short",         "Bad start symbol",   "Bad protocol config",
        "Bad stop symbol",    "Bad buffer pointer",       "Bad checksum",       "Size out of range",
        "Unknown type",       "Unknown request type.",    "Bad link adress",    "Buffer too short",
        "Not supported",      "Bad network connection",   "Read error",         "Make pack error",
        "Write error",        "Can't access to data base", "Not supported error", "Fatal error",
    };
    if (code >= NoErrors && code <= FatalError) return texts[code];
    // Refused lies outside the table; NoData has no text and gets the last line's.
    if (code == Refused) return "Request refused";
    return "Not supported error";
}

}  // namespace iec10x
