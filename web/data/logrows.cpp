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

// A piece grows to about this size; a line's text is escaped this much at a
// time, so that no piece grows far past it.
const size_t kPieceBytes = 16 << 10;
const size_t kEscapedBytes = 4096;
// What is read of the log at once.
const size_t kBlockBytes = 16 << 10;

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

// Each row is its opening, its text escaped and its end: counted row by
// row, the page is not made to be counted.
LogRows::LogRows(tools::LogText text, std::string before, std::string after)
    : text_(std::move(text)), before_(std::move(before)), after_(std::move(after)) {
    length_ = static_cast<long long>(before_.size() + after_.size());
    Piece found;
    while ((found = findRow()) == Piece::Given) {
        length_ += static_cast<long long>(std::strlen(kRowStart) + std::strlen(opening_) + std::strlen(kRowEnd)) +
                   rowEscaped_;
        rowFrom_ = rowTo_;
    }
    failed_ = found == Piece::Failed;
    rowFrom_ = 0;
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
                size_t length = 0;
                const char* bytes = bytesFrom(at_, length);
                if (!bytes) return Piece::Failed;
                const size_t escaped = static_cast<size_t>(std::min<long long>({
                    static_cast<long long>(length), static_cast<long long>(kEscapedBytes), rowTo_ - at_}));
                appendHtmlEscaped(into, bytes, escaped);
                at_ += static_cast<long long>(escaped);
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
    LineTags tags;
    rowEscaped_ = 0;
    const long long size = text_.size();
    for (long long at = rowFrom_; at < size;) {
        size_t length = 0;
        const char* bytes = bytesFrom(at, length);
        if (!bytes) return Piece::Failed;
        const size_t searched = at == rowFrom_ ? 1 : 0;
        const void* feed = length > searched ? std::memchr(bytes + searched, '\n', length - searched) : nullptr;
        const size_t upto = feed ? static_cast<size_t>(static_cast<const char*>(feed) - bytes) : length;
        tags.look(bytes, upto);
        rowEscaped_ += static_cast<long long>(htmlEscapedLength(bytes, upto));
        if (feed) {
            rowTo_ = at + static_cast<long long>(upto);
            opening_ = tags.opening();
            return Piece::Given;
        }
        at += static_cast<long long>(length);
    }
    return Piece::Ended;
}

// Blocks begin at multiples of their size: a pass along the log reads each
// once, whatever its lines, unless a line is longer than a block.
const char* LogRows::bytesFrom(long long at, size_t& length) {
    Block* held = nullptr;
    for (Block& block : blocks_)
        if (block.at >= 0 && at >= block.at && at < block.at + static_cast<long long>(block.length)) held = &block;
    if (!held) {
        // The block used last is kept.
        held = &blocks_[1 - lastUsed_];
        held->bytes.resize(kBlockBytes);
        held->at = at - at % static_cast<long long>(kBlockBytes);
        held->length = static_cast<size_t>(std::min<long long>(kBlockBytes, text_.size() - held->at));
        if (text_.read(held->at, held->bytes.data(), held->length) != static_cast<long>(held->length)) {
            held->at = -1;
            return nullptr;
        }
    }
    lastUsed_ = held == &blocks_[0] ? 0 : 1;
    length = held->length - static_cast<size_t>(at - held->at);
    return held->bytes.data() + (at - held->at);
}
