#pragma once

#include <string>

#include "dlms_taggedstring.h"

// 0A, the text length as one byte, the characters.
class dlms_VisibleString : public dlms_TaggedString {
public:
    dlms_VisibleString() : dlms_TaggedString(DLMS_VISIBLESTRING) {}
    explicit dlms_VisibleString(const std::string& text) : dlms_VisibleString() { fromString(text); }

    // Keeps the first maxContent characters.
    void fromString(const std::string& text);
    std::string toString() const;
};
