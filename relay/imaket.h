#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dbman.h"
#include "spbyte.h"

namespace outprotocol {
namespace mailmakets {

// A maket carries a meter's four channels.
constexpr int kChannels = 4;

// Forms the maket of one day from the data base. The handle and the manager
// belong to the scheduler; the handle is its own variable, so a data base it
// reopened is the one the next maket reads.
class IMaket {
public:
    IMaket(sqlite3* const& db, tools::DBMan* dbLayer) : db(db), dbLayer(dbLayer) {}
    virtual ~IMaket() = default;
    IMaket(const IMaket&) = delete;
    IMaket& operator=(const IMaket&) = delete;

    // The maket of the day that starts at the local midnight day, ended by one
    // zero byte; an empty buffer when none could be formed (see whyNoMaket).
    virtual tools::spbyte<char> formMaket(long day) = 0;
    std::string whyNoMaket() const { return failure; }
    // What the last maket had to change to fit its format (a text cut to
    // its field, a character its code page lacks), one line each.
    const std::vector<std::string>& warnings() const { return notes; }

protected:
    // The value a read gave. A failed read gives fallback and is kept, with
    // its reason, as why no maket is formed: a maket over it is incomplete.
    template <class T>
    T valueOf(tools::Read<T> read, T fallback = T{}) {
        if (read) return std::move(*read);
        if (!readFailed) failure = "Can't read the data base: " + tools::DBMan::status;
        readFailed = true;
        return fallback;
    }
    // Before each maket: no reason and no failed read yet.
    void beginMaket() {
        failure.clear();
        readFailed = false;
    }

    sqlite3* const& db;
    tools::DBMan* dbLayer;
    std::string failure;
    bool readFailed = false;
    std::vector<std::string> notes;
    // Digits after the decimal point in the values of the text makets.
    const int precision = 3;
};

// The part of the concentrator description between its first "[" and the
// first "]" after it (the rest of the text without one); none without "[".
inline std::optional<std::string> bracketedPart(const std::string& description) {
    const auto open = description.find('[');
    if (open == std::string::npos) return std::nullopt;
    const auto close = description.find(']', open + 1);
    return description.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

}  // namespace mailmakets
}  // namespace outprotocol
