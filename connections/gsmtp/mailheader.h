#pragma once

#include <string>

namespace connection {

// Header lines as RFC 5322 and RFC 2047 want them: 7-bit only, and folded
// before a blank so that no line passes 78 characters where the value
// allows. Each result ends with CR LF.

// An unstructured value (the subject): printable ASCII goes as it is; other
// text goes as encoded-words of its UTF-8 (a byte that is no UTF-8 becomes
// U+FFFD), as does ASCII with a word too long to fold or with "=?" in it.
std::string unstructuredHeader(const std::string& name, const std::string& value);

// A comma-separated address list; a list too long for one line is folded
// after its commas.
std::string addressListHeader(const std::string& name, const std::string& list);

}  // namespace connection
