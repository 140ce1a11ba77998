#pragma once

#include <string>
#include <vector>

namespace tools {

// One value bound to a placeholder of a statement. Values never become part of
// the statement text.
class SqlValue {
public:
    enum class Kind { Null, Integer, Real, Text };

    SqlValue() = default;
    SqlValue(int value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(long value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(long long value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(double value) : kind_(Kind::Real), real_(value) {}
    SqlValue(const char* value) : kind_(value ? Kind::Text : Kind::Null), text_(value ? value : "") {}
    SqlValue(std::string value) : kind_(Kind::Text), text_(std::move(value)) {}

    Kind kind() const { return kind_; }
    long long integer() const { return integer_; }
    double real() const { return real_; }
    const std::string& text() const { return text_; }

private:
    Kind kind_ = Kind::Null;
    long long integer_ = 0;
    double real_ = 0;
    std::string text_;
};

// The values of a statement's placeholders, in placeholder order.
using SqlValues = std::vector<SqlValue>;

}  // namespace tools
