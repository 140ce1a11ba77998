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
    left_ = std::max(0LL, left_ - static_cast<long long>(got));
    if (got < kRequestBufferSize) {
        const bool failed = std::ferror(file_.get()) != 0;
        file_.reset();
        if (failed) return Piece::Failed;
    }
    return got > 0 ? Piece::Given : Piece::Ended;
}

TextStream::Piece HeldText::next(std::string& into) {
    if (at_ == text_.size()) return Piece::Ended;
    const size_t piece = std::min(text_.size() - at_, kRequestBufferSize);
    into.append(text_, at_, piece);
    at_ += piece;
    return Piece::Given;
}

// Below the platform's temporary directory, unlinked at once: nothing is
// left behind should the server end while the reply is sent.
std::unique_ptr<FileText> movedToFile(const char* text, size_t length) {
    const std::string directory = tools::platformPath("/tmp");
    mkdir(directory.c_str(), 01777);
    std::string path = directory + "/webpanel-reply.XXXXXX";
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) return nullptr;
    unlink(path.c_str());
    OpenFile file(fdopen(fd, "w+b"));
    if (!file) {
        close(fd);
        return nullptr;
    }
    const bool written = std::fwrite(text, 1, length, file.get()) == length && std::fflush(file.get()) == 0 &&
                         std::fseek(file.get(), 0, SEEK_SET) == 0;
    if (!written) return nullptr;
    return std::make_unique<FileText>(std::move(file), static_cast<long long>(length));
}
