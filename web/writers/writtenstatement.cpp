/*
 * Renders a statement with its values for the log, and strips column names from the same list for
 * binding, so both views share one order.
 */
#include "writers/writtenstatement.h"

#include <cctype>
#include <sstream>

namespace {

std::string shown(const tools::SqlValue& value) {
    switch (value.kind()) {
        case tools::SqlValue::Kind::Null:
            return "NULL";
        case tools::SqlValue::Kind::Integer:
            return std::to_string(value.integer());
        case tools::SqlValue::Kind::Real: {
            std::ostringstream text;
            // The stream's default of six significant digits applies: 1234567.0 is logged as
            // 1.23457e+06.
            text << value.real();
            return text.str();
        }
        case tools::SqlValue::Kind::Text:
            break;
    }
    std::string quoted = "'";
    for (char c : value.text()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string statementForLog(const std::string& sql, const std::vector<BoundColumn>& bound) {
    std::string out;
    std::size_t next = 0;
    char quote = 0;
    for (char c : sql) {
        // A doubled quote inside a text closes and at once reopens it, so a "?" after it still
        // counts as quoted.
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?' && next < bound.size()) {
            // Advances for secret columns too, keeping later values on their own placeholders.
            // Placeholders beyond the end of bound stay "?".
            const BoundColumn& b = bound[next++];
            out += tools::isSecretName(b.column) ? "?" : shown(b.value);
            continue;
        }
        out += c;
    }
    return out;
}

tools::SqlValues valuesOf(const std::vector<BoundColumn>& bound) {
    tools::SqlValues values;
    values.reserve(bound.size());
    for (const BoundColumn& b : bound) values.push_back(b.value);
    return values;
}
