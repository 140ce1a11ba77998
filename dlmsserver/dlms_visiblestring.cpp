#include "dlms_visiblestring.h"

#include <algorithm>

void dlms_VisibleString::setText(const unsigned char* characters, int length) {
    dlms_bytes encoding;
    encoding.add_back(static_cast<unsigned char>(DLMS_VISIBLESTRING));
    encoding.add_back(static_cast<unsigned char>(length));
    encoding.add_back(characters, length);
    encoding_.clear();
    encoding_ = encoding;
}

void dlms_VisibleString::fromString(const std::string& text) {
    int length = std::min(static_cast<int>(text.size()), maxLength);
    setText(reinterpret_cast<const unsigned char*>(text.data()), length);
}

bool dlms_VisibleString::fromArray(const unsigned char* buffer, int size, int position) {
    if (buffer == nullptr) return false;
    bool whole = position >= 0 && size - position >= 2 && buffer[position] == DLMS_VISIBLESTRING &&
                 size - position - 2 >= buffer[position + 1];
    encoding_.clear();
    if (!whole) return false;
    setText(buffer + position + 2, buffer[position + 1]);
    return true;
}

std::string dlms_VisibleString::toString() const {
    if (encoding_.getSize() <= 2) return std::string();
    const unsigned char* characters = encoding_.getValue() + 2;
    return std::string(characters, characters + encoding_.getSize() - 2);
}
