#pragma once

#include <memory>
#include <string>
#include <vector>

#include "templates/textstream.h"

// A page as the template parser built it: its text in pieces, with a stream
// in the place of a token that answered with one (the log page's rows),
// which is read only as the page is sent.
struct BuiltPage {
    struct Part {
        std::string text;
        // Follows the text; none for a piece of text only.
        std::unique_ptr<TextStream> stream;
    };
    std::vector<Part> parts;

    long long length() const;
    // What its texts hold in memory.
    size_t textBytes() const;
    // The whole text, the streams read out: for a page served in process.
    // A stream that fails ends the text there.
    std::string whole();
};
