#pragma once

// The common form of octet and visible strings: the tag, the content length
// as one byte, the content. The whole encoding is kept; an empty string (no
// value, or refused input) encodes nothing and has size 0.

#include "dlms_object.h"

class dlms_TaggedString : public dlms_Object {
public:
    static constexpr int maxContent = 255;

    // Needs the tag at position and the whole content inside buffer[0..size);
    // otherwise the string becomes empty. A null buffer leaves it unchanged.
    bool fromArray(const unsigned char* buffer, int size, int position);

    dlms_bytes toArray() const override { return encoding_; }
    int getSize() const override { return encoding_.getSize(); }
    bool is(dlms_types type) const override { return type == tag_; }

protected:
    explicit dlms_TaggedString(dlms_types tag) : tag_(tag) {}

    // Stores at most maxContent bytes.
    void setContent(const unsigned char* content, int length);
    const unsigned char* content() const { return contentLength() > 0 ? encoding_.getValue() + 2 : nullptr; }
    int contentLength() const { return encoding_.getSize() > 0 ? encoding_[1] : 0; }
    const dlms_bytes& encoding() const { return encoding_; }

private:
    dlms_types tag_;
    dlms_bytes encoding_;
};
