#pragma once

#include <cstdio>
#include <memory>
#include <string>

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

private:
    OpenFile file_;
    long long left_;
};

// A text held in memory, handed out a chunk at a time: what follows a
// stream of a page.
class HeldText : public TextStream {
public:
    explicit HeldText(std::string text) : text_(std::move(text)) {}

    Piece next(std::string& into) override;
    long long left() const override { return static_cast<long long>(text_.size() - at_); }

private:
    std::string text_;
    size_t at_ = 0;
};

// length bytes of text moved to a temporary file of its own, gone from the
// disk once closed; nothing when none can be written.
std::unique_ptr<FileText> movedToFile(const char* text, size_t length);
