/*
 * Reads row cells as text, matches column names regardless of case and encodes values for unquoted
 * attributes.
 */
#include "templates/querycells.h"

#include <strings.h>

#include <cctype>

std::string cellOrNull(const tools::Statement& row, int column) {
    return row.isNull(column) ? "NULL" : row.getText(column);
}

std::string unquotedAttribute(const std::string& value) {
    std::string out;
    // A blank becomes "&#32;". Bytes of UTF-8 characters pass unchanged; as unsigned char they are
    // not negative, which isalnum requires.
    for (unsigned char c : value) {
        if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += "&#" + std::to_string(c) + ";";
    }
    return out;
}

bool sameColumn(const std::string& reported, const char* name) { return strcasecmp(reported.c_str(), name) == 0; }
