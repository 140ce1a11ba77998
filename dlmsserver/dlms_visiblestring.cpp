/*
 * Copies text to and from the tagged form byte for byte, with no character set conversion.
 */
#include "dlms_visiblestring.h"

void dlms_VisibleString::fromString(const std::string& text) {
    setContent(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string dlms_VisibleString::toString() const {
    if (contentLength() == 0) return std::string();
    return std::string(content(), content() + contentLength());
}
