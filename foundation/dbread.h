#pragma once

#include <cassert>
#include <type_traits>
#include <utility>

namespace tools {

// How a read of the data base ended: every row handed over (or none there
// was), given up on another program's lock that outlasted the waits, or
// failed otherwise (a damaged or unreadable file, an error in the text).
enum class RowsRead { Done, Locked, Failed };

// The failure of a read, for a reader to hand on as its own.
struct ReadFailure {
    RowsRead how;
};

// What a reader of the data-base layer gives: the value read, or how the
// read failed. A failure is never a value: "no row" is the value's own
// (an empty list, no record, the reader's "none"), and a caller that must
// tell the two apart asks the result, not the layer.
//
//   tools::Read<std::list<DGR>> rows = layer.getDGr(feeder, from, to, db);
//   if (!rows) return failed(rows.how());
//   for (const DGR& row : *rows) ...
template <class T>
class [[nodiscard]] Read {
public:
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, ReadFailure>>>
    Read(U&& value) : value_(std::forward<U>(value)) {}
    Read(ReadFailure failure) : how_(failure.how) { assert(how_ != RowsRead::Done); }

    bool done() const { return how_ == RowsRead::Done; }
    explicit operator bool() const { return done(); }
    RowsRead how() const { return how_; }
    ReadFailure failure() const { return {how_}; }

    // The value of a read that was done.
    const T& operator*() const& { return checked(); }
    T& operator*() & { return checked(); }
    T&& operator*() && { return std::move(checked()); }
    const T* operator->() const { return &checked(); }
    T* operator->() { return &checked(); }
    // For a caller to whom a failed read and fallback mean the same (a hint,
    // a figure in a log line).
    T valueOr(T fallback) const& { return done() ? value_ : std::move(fallback); }
    T valueOr(T fallback) && { return done() ? std::move(value_) : std::move(fallback); }

private:
    const T& checked() const {
        assert(done());
        return value_;
    }
    T& checked() {
        assert(done());
        return value_;
    }

    RowsRead how_ = RowsRead::Done;
    T value_{};
};

}  // namespace tools
