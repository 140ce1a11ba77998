#pragma once

// The rate limit of the lines a peer can cause in a flood (a web client's
// refused rights or logins, an upper system's damaged frames or calls): a
// line of one kind from one source (a session, an address, a user, a client)
// is written at most linesPerGap times in a gap (once, unless the owner
// allows a few), so that no peer fills the disk. The lines left out are
// counted; the next line of that kind and source tells how many, and when a
// burst ends with lines left out, the owner's tick writes its last one with
// the count of the others.
// A kind is a line's fixed text, or the caller's name for a text that
// varies. Within a family of kinds at most kMaxSourcesPerFamily sources are
// told apart at a time, and for each at most kMaxKindsPerSource kinds;
// further ones share one line, so that the log grows by a bounded number of
// lines in a gap whatever comes in, and distinct lines of a few peers are
// still each written.
// On the clock seam's monotonic time; used by one thread.
//
//   tools::FloodedLines lines(write, leftOut);
//   lines.write(family, kind, source, sender, text, tools::MSG_WARNING);
//   if (lines.burstsOpen()) lines.endBursts();   // the owner's tick

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "logger.h"

namespace tools {

class FloodedLines {
public:
    static constexpr std::chrono::seconds kGap{10};
    static constexpr std::size_t kMaxSourcesPerFamily = 8;
    static constexpr std::size_t kMaxKindsPerSource = 16;

    // Writes a line to the owner's log.
    using Write = std::function<void(const std::string& sender, const std::string& text, TypeMessage type)>;
    // What follows a line when count more such were left out before it.
    using LeftOut = std::string (*)(long count);
    // The words of the logs in English and in Russian.
    static std::string leftOutInEnglish(long count);
    static std::string leftOutInRussian(long count);

    FloodedLines(Write write, LeftOut leftOut, std::size_t linesPerGap = 1)
        : write_(std::move(write)), leftOut_(leftOut), linesPerGap_(linesPerGap) {}

    void write(const std::string& family, const std::string& kind, const std::string& source,
               const std::string& sender, const std::string& text, TypeMessage type);
    // Ends every burst whose gap has passed: the owner's tick.
    void endBursts();
    // True while some burst holds lines left out: the owner must tick again.
    bool burstsOpen() const;

private:
    // One kind and source: when its gap began and the lines written whole
    // in it, and the burst since.
    struct Burst {
        long gapBegan = 0;
        std::size_t written = 0;
        long leftOut = 0;
        // The last line left out, written when its burst ends.
        std::string heldSender;
        std::string heldText;
        TypeMessage heldType = MSG_INFO;
    };
    struct Key {
        std::string family;
        std::string source;
        std::string kind;
        bool operator<(const Key& other) const;
    };

    static bool gapPassed(const Burst& burst, long now);
    static bool idle(const Burst& burst, long now);
    bool roomFor(const Burst& burst, long now) const;
    void writeLine(Burst& burst, const std::string& sender, const std::string& text, TypeMessage type, long count,
                   long now);
    // The held line is one of those left out: the count names the others.
    void end(Burst& burst, long now);
    void forgetIdle(const std::string& family, long now);
    std::size_t sourcesOf(const std::string& family) const;
    std::size_t kindsOf(const std::string& family, const std::string& source) const;
    bool knownSource(const std::string& family, const std::string& source) const;
    // Where a line is counted: its own kind and source while the bounds allow.
    Key placeOf(const std::string& family, const std::string& source, const std::string& kind) const;

    Write write_;
    LeftOut leftOut_;
    std::size_t linesPerGap_;
    // Only bursts within their gap or holding lines are kept: the others
    // would write their next line at once, as a new one does. Ordered by
    // family and source, so that each family's and each source's bursts lie
    // together.
    std::map<Key, Burst> bursts_;
};

}  // namespace tools
