#pragma once

#include <string>

#include "dlms_object.h"

// 0A, the text length as one byte, the characters. An empty string (no
// value, or refused input) encodes nothing and has size 0.
class dlms_VisibleString : public dlms_Object {
public:
    static constexpr int maxLength = 255;

    dlms_VisibleString() = default;
    explicit dlms_VisibleString(const std::string& text) { fromString(text); }

    // Keeps the first maxLength characters.
    void fromString(const std::string& text);
    // Needs tag 0A at position and every character inside buffer[0..size);
    // otherwise the string becomes empty. A null buffer leaves it unchanged.
    bool fromArray(const unsigned char* buffer, int size, int position);
    std::string toString() const;

    dlms_bytes toArray() const override { return encoding_; }
    int getSize() const override { return encoding_.getSize(); }
    bool is(dlms_types type) const override { return type == DLMS_VISIBLESTRING; }

private:
    void setText(const unsigned char* characters, int length);

    dlms_bytes encoding_;
};
