#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "templates/builtpage.h"
#include "templates/textstream.h"

// An open file whose bytes a reply sends.
struct SentFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, SentFileCloser>;

// The rest of a file, read a chunk of the request buffer's size at a time
// until a chunk comes back shorter: a stored file as it is served, or a
// page moved out of memory.
class FileText : public TextStream {
public:
    // bytes: what is still to be read of it.
    FileText(OpenFile file, long long bytes);

    Piece next(std::string& into) override;
    long long left() const override { return left_; }
    // Writes text after its end; false when it cannot.
    bool append(std::string_view text);

private:
    OpenFile file_;
    long long left_;
};

// Texts held in memory, handed out a chunk at a time, each let go once
// sent: what follows a stream of a page, or the pieces of a page built whole,
// kept as they were built, not copied into one text.
class HeldText : public TextStream {
public:
    // Holds text after what it holds already.
    void add(std::string text);
    Piece next(std::string& into) override;
    long long left() const override { return static_cast<long long>(left_); }
    size_t memoryBytes() const override { return left_; }
    // All of it in one file.
    std::unique_ptr<TextStream> movedOutOfMemory() const override;

private:
    std::deque<std::string> texts_;
    // Where the first text's rest begins.
    size_t at_ = 0;
    size_t left_ = 0;
};

// texts, one after the other, moved to a temporary file of their own, gone
// from the disk once closed; nothing when none can be written.
std::unique_ptr<FileText> movedToFile(const std::vector<std::string_view>& texts);

// Moves the texts of page's parts to temporary files, each text into the
// file of the text before it unless a stream comes between; false when one
// cannot be written.
bool moveOutOfMemory(BuiltPage& page);
