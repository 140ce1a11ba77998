#include "data/logrows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "templates/pagetexts.h"

namespace {

struct TagColour {
    const char* tag;
    const char* opening;
};

// The first tag found decides, in this order.
const TagColour kColours[] = {
    {"[info]", "<font size=2 color=\"#006400\">"},
    {"[warning]", "<font size=2 color=\"#CD6600\">"},
    {"[error]", "<font size=2 color=\"#FF0000\">"},
    {"[fatal error]", "<strong><font size=2 color=\"#8B0000\">"},
};
const char kNoTag[] = "<font size=2 color=black>";
const char kRowStart[] = "<tr><td>";
const char kRowEnd[] = "</font></strong></td></tr>";
const size_t kLongestTag = std::strlen("[fatal error]");

// A piece grows to about this size; a line's text is escaped a block at a time.
const size_t kPieceBytes = 16 << 10;
const size_t kEscapedBlock = 4096;
const size_t kSearchedBlock = 16 << 10;

// The level tags a line holds, looked at a block at a time.
class LineTags {
public:
    void look(const char* bytes, size_t length) {
        std::string window = carry_ + std::string(bytes, length);
        for (size_t i = 0; i < std::size(kColours); ++i)
            seen_[i] = seen_[i] || window.find(kColours[i].tag) != std::string::npos;
        carry_ = window.substr(window.size() - std::min(window.size(), kLongestTag - 1));
    }
    const char* opening() const {
        for (size_t i = 0; i < std::size(kColours); ++i)
            if (seen_[i]) return kColours[i].opening;
        return kNoTag;
    }

private:
    // The end of what was looked at, for a tag split between two blocks.
    std::string carry_;
    bool seen_[std::size(kColours)] = {};
};

}  // namespace

std::string logRow(const std::string& line) {
    LineTags tags;
    tags.look(line.data(), line.size());
    return kRowStart + std::string(tags.opening()) + htmlEscape(line) + kRowEnd;
}

std::string logRows(const std::string& text) {
    LogRows rows(tools::LogText(text), "", "");
    return readOut(rows);
}

std::string logTable(const std::string& text) { return table_startLog + logRows(text) + "</table></font>"; }

LogRows::LogRows(tools::LogText text, std::string before, std::string after)
    : text_(std::move(text)), before_(std::move(before)), after_(std::move(after)) {
    std::string piece;
    Piece made;
    while ((made = make(piece)) == Piece::Given) {
        length_ += static_cast<long long>(piece.size());
        piece.clear();
    }
    failed_ = made == Piece::Failed;
    rewind();
}

void LogRows::rewind() {
    stage_ = Stage::Before;
    rowFrom_ = rowTo_ = at_ = 0;
}

TextStream::Piece LogRows::next(std::string& into) {
    if (failed_) return Piece::Failed;
    const size_t had = into.size();
    Piece made = make(into);
    given_ += static_cast<long long>(into.size() - had);
    const bool otherThanCounted = given_ > length_ || (made == Piece::Ended && given_ != length_);
    if (made == Piece::Failed || otherThanCounted) {
        failed_ = true;
        return Piece::Failed;
    }
    return made;
}

TextStream::Piece LogRows::make(std::string& into) {
    const size_t had = into.size();
    char block[kEscapedBlock];
    while (into.size() - had < kPieceBytes && stage_ != Stage::Done) {
        switch (stage_) {
            case Stage::Before:
                into += before_;
                stage_ = Stage::RowStart;
                break;
            case Stage::RowStart: {
                Piece found = findRow();
                if (found == Piece::Failed) return found;
                if (found == Piece::Ended) {
                    stage_ = Stage::After;
                    break;
                }
                into += kRowStart;
                into += opening_;
                at_ = rowFrom_;
                stage_ = Stage::RowText;
                break;
            }
            case Stage::RowText: {
                const size_t wanted = static_cast<size_t>(std::min<long long>(sizeof block, rowTo_ - at_));
                if (text_.read(at_, block, wanted) != static_cast<long>(wanted)) return Piece::Failed;
                into += htmlEscape(std::string(block, wanted));
                at_ += static_cast<long long>(wanted);
                if (at_ == rowTo_) stage_ = Stage::RowEnd;
                break;
            }
            case Stage::RowEnd:
                into += kRowEnd;
                rowFrom_ = rowTo_;
                stage_ = Stage::RowStart;
                break;
            case Stage::After:
                into += after_;
                stage_ = Stage::Done;
                break;
            case Stage::Done:
                break;
        }
    }
    return into.size() > had ? Piece::Given : Piece::Ended;
}

// A row runs from rowFrom_ (the line feed that ended the line before, or the
// text's start) to the next line feed, searched from the byte after rowFrom_.
TextStream::Piece LogRows::findRow() {
    char block[kSearchedBlock];
    LineTags tags;
    const long long size = text_.size();
    for (long long at = rowFrom_; at < size;) {
        const long got = text_.read(at, block, static_cast<size_t>(std::min<long long>(sizeof block, size - at)));
        if (got <= 0) return Piece::Failed;
        const size_t searched = at == rowFrom_ ? 1 : 0;
        const void* feed = static_cast<size_t>(got) > searched
                               ? std::memchr(block + searched, '\n', static_cast<size_t>(got) - searched)
                               : nullptr;
        const size_t upto =
            feed ? static_cast<size_t>(static_cast<const char*>(feed) - block) : static_cast<size_t>(got);
        tags.look(block, upto);
        if (feed) {
            rowTo_ = at + static_cast<long long>(upto);
            opening_ = tags.opening();
            return Piece::Given;
        }
        at += got;
    }
    return Piece::Ended;
}
