/*
 * Builds and checks the tag, length, content form; parsing validates the input, then stores it
 * through the same setContent() that the derived classes use.
 */
#include "dlms_taggedstring.h"

#include <algorithm>

void dlms_TaggedString::setContent(const unsigned char* content, int length) {
    // Cutting here keeps the length byte equal to the bytes stored.
    length = std::min(length, maxContent);
    dlms_bytes encoding;
    encoding.add_back(static_cast<unsigned char>(tag_));
    encoding.add_back(static_cast<unsigned char>(length));
    encoding.add_back(content, length);
    encoding_.clear();  // assigning never empties a buffer
    encoding_ = encoding;
}

bool dlms_TaggedString::fromArray(const unsigned char* buffer, int size, int position) {
    if (buffer == nullptr) return false;
    // The tests run in order: the length byte is read only once two bytes are known to be there.
    bool whole = position >= 0 && size - position >= 2 && buffer[position] == tag_ &&
                 size - position - 2 >= buffer[position + 1];
    encoding_.clear();
    if (!whole) return false;
    setContent(buffer + position + 2, buffer[position + 1]);
    return true;
}
