#pragma once

#include <string>
#include <vector>

#include "data/logreader.h"
#include "templates/textstream.h"

// One log line as a table row, coloured by its level tag, its text escaped.
std::string logRow(const std::string& line);
// A log text as rows of a log table, one per line. What follows the last
// line feed is not shown.
std::string logRows(const std::string& text);
// The same rows in the log page's table.
std::string logTable(const std::string& text);

// The rows of a log text, made as they are sent: before, the rows, after.
// Nothing of the log is held but the two blocks last read and the piece
// being made, however large the log and its page. The length the reply
// declares is counted first, without making the page: the log is read
// twice, each block of it once each time unless a line is longer than a
// block. A log that reads otherwise the second time fails the stream.
class LogRows : public TextStream {
public:
    LogRows(tools::LogText text, std::string before, std::string after);

    Piece next(std::string& into) override;
    long long left() const override { return length_ - given_; }
    // True when the log could not be read for the length.
    bool failed() const { return failed_; }

private:
    enum class Stage { Before, RowStart, RowText, RowEnd, After, Done };

    // Appends the next piece of the page to into.
    Piece make(std::string& into);
    // The row that starts at rowFrom_: its end, its opening and the length of
    // its text escaped.
    Piece findRow();
    // The log's bytes from at to the end of the block that holds them, read
    // from the log only when neither block held has them; null when they
    // cannot be read.
    const char* bytesFrom(long long at, size_t& length);

    struct Block {
        long long at = -1;
        size_t length = 0;
        std::vector<char> bytes;
    };

    const tools::LogText text_;
    const std::string before_;
    const std::string after_;
    long long length_ = 0;
    long long given_ = 0;
    bool failed_ = false;
    Stage stage_ = Stage::Before;
    long long rowFrom_ = 0;
    long long rowTo_ = 0;
    long long rowEscaped_ = 0;
    long long at_ = 0;
    const char* opening_ = "";
    // The row being made and the one before: a row's text is escaped after
    // its end was found, often in the next block.
    Block blocks_[2];
    size_t lastUsed_ = 0;
};
