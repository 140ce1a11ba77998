/*
 * Measures and joins a page's parts in their order, each text before its stream. length() adds
 * what the streams have left, while textBytes() leaves them out.
 */
#include "templates/builtpage.h"

long long BuiltPage::length() const {
    long long bytes = 0;
    for (const Part& part : parts)
        bytes += static_cast<long long>(part.text.size()) + (part.stream ? part.stream->left() : 0);
    return bytes;
}

size_t BuiltPage::textBytes() const {
    size_t bytes = 0;
    for (const Part& part : parts) bytes += part.text.size();
    return bytes;
}

std::string BuiltPage::whole() {
    std::string text;
    for (Part& part : parts) {
        text += part.text;
        if (part.stream) text += readOut(*part.stream);
    }
    return text;
}

std::string readOut(TextStream& stream) {
    std::string text;
    // The body is empty because next() itself puts the piece into text; any answer but Given ends
    // the loop.
    while (stream.next(text) == TextStream::Piece::Given) {
    }
    return text;
}
