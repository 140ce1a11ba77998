#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Text handed out a piece at a time as a reply is sent, so that a large reply
// is never held whole in memory: the rest of a stored file, a page moved out
// of memory, the rows of a log read from the log as they go.
class TextStream {
public:
    enum class Piece { Given, Ended, Failed };

    virtual ~TextStream() = default;
    // Appends the next piece to into: Given with at least one byte, Ended
    // when nothing is left, Failed when the rest cannot be had.
    virtual Piece next(std::string& into) = 0;
    // Bytes still to come.
    virtual long long left() const = 0;
    // What of it is held in memory.
    virtual size_t memoryBytes() const { return 0; }
    // The rest of a stream held in memory, from a file of its own; none when
    // it holds nothing in memory or no file can be written.
    virtual std::unique_ptr<TextStream> movedOutOfMemory() const { return nullptr; }
};

// All of stream's text, up to a failure.
std::string readOut(TextStream& stream);
