/*
 * Hands out a reply's text piece by piece, from an open file or from strings in memory, and can
 * move such strings to a temporary file. A caller repeats next until it gives Ended or Failed;
 * left_ falls with the pieces and grows with added text. moveOutOfMemory treats a page's parts
 * through movedToFile and FileText::append, HeldText::movedOutOfMemory its own unsent rest.
 */
#include "http/replytexts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "http/httprequest.h"
#include "platform.h"

FileText::FileText(OpenFile file, long long bytes) : file_(std::move(file)), left_(bytes) {}

TextStream::Piece FileText::next(std::string& into) {
    if (!file_) return Piece::Ended;
    const size_t had = into.size();
    into.resize(had + kRequestBufferSize);
    const size_t got = std::fread(&into[had], 1, kRequestBufferSize, file_.get());
    into.resize(had + got);
    // The file may hold more than the bytes announced; left_ still stops at 0.
    left_ = std::max(0LL, left_ - static_cast<long long>(got));
    // A short read closes the file at once, though its bytes are still Given; the next call finds
    // no file and says Ended. A file ending exactly on a full buffer takes one more, empty read.
    if (got < kRequestBufferSize) {
        const bool failed = std::ferror(file_.get()) != 0;
        file_.reset();
        if (failed) return Piece::Failed;
    }
    return got > 0 ? Piece::Given : Piece::Ended;
}

bool FileText::append(std::string_view text) {
    if (!file_) return false;
    // Reading must go on where it stood, so the position is kept and restored around the write.
    // The fseek calls are also what C requires when a stream changes between reading and writing.
    const long at = std::ftell(file_.get());
    const bool written = at >= 0 && std::fseek(file_.get(), 0, SEEK_END) == 0 &&
                         std::fwrite(text.data(), 1, text.size(), file_.get()) == text.size() &&
                         std::fflush(file_.get()) == 0 && std::fseek(file_.get(), at, SEEK_SET) == 0;
    if (written) left_ += static_cast<long long>(text.size());
    return written;
}

void HeldText::add(std::string text) {
    left_ += text.size();
    // An empty text is not queued, or next would report Given without a byte.
    if (!text.empty()) texts_.push_back(std::move(text));
}

TextStream::Piece HeldText::next(std::string& into) {
    if (texts_.empty()) return Piece::Ended;
    const std::string& first = texts_.front();
    const size_t piece = std::min(first.size() - at_, kRequestBufferSize);
    into.append(first, at_, piece);
    at_ += piece;
    left_ -= piece;
    if (at_ == first.size()) {
        texts_.pop_front();
        at_ = 0;
    }
    return Piece::Given;
}

std::unique_ptr<TextStream> HeldText::movedOutOfMemory() const {
    if (texts_.empty()) return nullptr;
    std::vector<std::string_view> rest(texts_.begin(), texts_.end());
    // Only the first text can be partly sent; at_ bytes of it are already out.
    rest.front().remove_prefix(at_);
    return movedToFile(rest);
}

// Below the platform's temporary directory, unlinked at once: nothing is
// left behind should the server end while the reply is sent.
std::unique_ptr<FileText> movedToFile(const std::vector<std::string_view>& texts) {
    const std::string directory = tools::platformPath("/tmp");
    mkdir(directory.c_str(), 01777);
    std::string path = directory + "/webpanel-reply.XXXXXX";
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) return nullptr;
    unlink(path.c_str());
    // From here file owns fd; only when fdopen fails is it still closed by hand.
    OpenFile file(fdopen(fd, "w+b"));
    if (!file) {
        close(fd);
        return nullptr;
    }
    size_t length = 0;
    for (std::string_view text : texts) {
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) return nullptr;
        length += text.size();
    }
    if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
    return std::make_unique<FileText>(std::move(file), static_cast<long long>(length));
}

bool moveOutOfMemory(BuiltPage& page) {
    std::vector<BuiltPage::Part> moved;
    for (BuiltPage::Part& part : page.parts) {
        auto* before = moved.empty() ? nullptr : dynamic_cast<FileText*>(moved.back().stream.get());
        if (!part.text.empty() && before && !before->append(part.text)) return false;
        if (!part.text.empty() && !before) {
            std::unique_ptr<FileText> file = movedToFile({part.text});
            if (!file) return false;
            moved.push_back({std::string(), std::move(file)});
        }
        if (part.stream) moved.push_back({std::string(), std::move(part.stream)});
    }
    page.parts = std::move(moved);
    return true;
}
