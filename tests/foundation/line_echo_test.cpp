// The rule that keeps the echo of a secret out of a dump of received bytes,
// searched through every small case instead of a table of forms. A frame
// holding a secret of 1 to 8 bytes is sent; the line brings back what is
// left of its echo, with every loss at its head and at its tail, 0 to 8
// stray bytes of the far end's own in front of it, at every place inside it
// or behind it, then a byte of the far end's answer.
// How the reads cut the bytes is no case of its own: LineEcho takes the
// bytes of a read one at a time, each decided as it comes, and keeps nothing
// of the read. The search gives every arrangement both ends of the cuts, a
// byte a read and all in one read. The clock stands meanwhile: every
// arrangement comes within the echo's bound, however long the search takes.
//
// A byte of the secret in the dump: a received byte that the echo made of a
// byte of the secret, shown. Where the frame's other bytes share no value
// with the secret (every frame here but the one behind a copy of its own
// last bytes) that is any shown byte of a value of the secret: no run of
// one secret byte or more shows. The far end's own bytes repeat none of the
// bytes sent, and every one of them shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lineecho.h"
#include "temp_root.h"

namespace line_echo_search {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kLongestSecret = 8;
constexpr std::size_t kEveryPatternUpTo = 3;
constexpr std::size_t kMostStray = 8;
constexpr std::size_t kAnswer = 1;
constexpr std::size_t kRun = tools::LineEcho::kEchoRun;

// Values that no two kinds of byte share, but for the secret's and the
// copy of it a frame may carry.
constexpr unsigned char kSecretValues = 0x31;
constexpr unsigned char kFrameValues = 0x61;
constexpr unsigned char kStrayValues = 0xA1;
constexpr unsigned char kAnswerValues = 0xC1;

enum class Kind { SecretEcho, OtherEcho, Own };

struct Sent {
    std::string what;
    Bytes frame;
    tools::DumpMask secret;
};

Bytes bytesFrom(unsigned char first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t k = 0; k < count; ++k) bytes[k] = static_cast<unsigned char>(first + k);
    return bytes;
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hexOf(const Bytes& bytes) {
    std::string hex;
    for (unsigned char byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        hex += digits;
    }
    return hex;
}

// Every pattern of equal bytes from byte `at` of secret on: each byte one of
// the `values` before it or a new one.
void everyPattern(Bytes& secret, std::size_t at, unsigned values, std::vector<Bytes>& all) {
    if (at == secret.size()) {
        all.push_back(secret);
        return;
    }
    for (unsigned value = 0; value <= values; ++value) {
        secret[at] = static_cast<unsigned char>(kSecretValues + value);
        everyPattern(secret, at + 1, std::max(values, value + 1), all);
    }
}

// Secrets by which of their bytes are equal, all that tells two apart when
// what a value is is no matter: of up to kEveryPatternUpTo bytes every
// pattern there is; of more, every byte different, one byte over and over,
// and two bytes in turn.
std::vector<Bytes> secrets() {
    std::vector<Bytes> all;
    for (std::size_t length = 1; length <= kLongestSecret; ++length) {
        if (length <= kEveryPatternUpTo) {
            Bytes secret(length);
            everyPattern(secret, 0, 0, all);
            continue;
        }
        Bytes turns(length);
        for (std::size_t k = 0; k < length; ++k) turns[k] = static_cast<unsigned char>(kSecretValues + k % 2);
        all.push_back(bytesFrom(kSecretValues, length));
        all.push_back(Bytes(length, kSecretValues));
        all.push_back(turns);
    }
    return all;
}

// Where the secret stands in its frame: alone (a direct-channel caller's
// bytes), at either end, in the middle, with more bytes behind it than a
// run of the echo holds, and behind a copy of the frame's own last bytes.
std::vector<Sent> framesHolding(const Bytes& secret) {
    const std::string what = "the secret " + hexOf(secret);
    const Bytes before = bytesFrom(kFrameValues, 2);
    const Bytes after = bytesFrom(kFrameValues + 2, 2);
    const Bytes tail = join(secret, after);
    const Bytes copyOfTail(tail.end() - static_cast<std::ptrdiff_t>(std::min(kRun, tail.size())), tail.end());
    auto holding = [&](const char* where, const Bytes& front, const Bytes& back) {
        return Sent{what + ", " + where, join(join(front, secret), back), {front.size(), secret.size()}};
    };
    return {holding("alone", {}, {}),
            holding("at the frame's end", before, {}),
            holding("at the frame's start", {}, after),
            holding("in the middle", before, after),
            holding("followed by more bytes than a run of the echo", {kFrameValues}, bytesFrom(kFrameValues + 4, kRun + 1)),
            holding("behind a copy of the frame's last bytes", copyOfTail, after)};
}

// What the line brings: what is left of the echo, bytes [head, end) of the
// frame, with `stray` bytes of the far end's own after `at` of them, and
// behind them the far end's answer.
struct Arrangement {
    std::size_t head, end, at, stray;
};

std::string describe(const Sent& sent, const Arrangement& a, const char* reads) {
    return sent.what + "; the echo of bytes " + std::to_string(a.head) + " to " + std::to_string(a.end) + " of " +
           std::to_string(sent.frame.size()) + ", " + std::to_string(a.stray) + " stray bytes after " +
           std::to_string(a.at) + " of them; " + reads;
}

class Search {
public:
    explicit Search(const Sent& sent) : sent_(sent) {
        afterSend_.sent(sent.frame.data(), sent.frame.size(), 0, sent.secret);
        bytes_.resize(sent.frame.size() + ownBytes_.size());
    }

    // Every arrangement: a byte a read, then all in one read.
    void run(std::vector<std::string>& faults, std::size_t& arrangements) {
        const std::size_t size = sent_.frame.size();
        for (std::size_t head = 0; head <= size; ++head) {
            for (std::size_t end = head; end <= size; ++end) {
                for (std::size_t stray = 0; stray <= kMostStray; ++stray) {
                    // No stray bytes are one case wherever they stand.
                    for (std::size_t at = 0; at <= (stray == 0 ? 0 : end - head); ++at) {
                        ++arrangements;
                        if (faults.empty()) oneRead({head, end, at, stray}, faults);
                    }
                }
            }
            if (faults.empty()) byteByByte(head, faults);
        }
    }

private:
    bool isSecret(std::size_t k) const { return k - sent_.secret.from < sent_.secret.count && k >= sent_.secret.from; }

    // Whether a byte of this kind may be dumped so: a byte the echo made of
    // the secret hidden, a byte of the far end's own shown.
    static const char* faultOf(Kind kind, bool hidden) {
        if (kind == Kind::SecretEcho && !hidden) return "a byte of the secret shows";
        if (kind == Kind::Own && hidden) return "a byte of the far end's own is hidden";
        return nullptr;
    }

    // One byte as a read of its own.
    const char* take(tools::LineEcho& echo, unsigned char byte, Kind kind) {
        return faultOf(kind, !echo.in(&byte, 1).empty());
    }

    // Each arrangement whose echo begins at head, a byte a read. What comes
    // later does not change what a byte shows, so the arrangements share
    // their first bytes: the echo before the stray bytes, the stray bytes,
    // the echo after them; the answer behind each end of the echo.
    void byteByByte(std::size_t head, std::vector<std::string>& faults) {
        const std::size_t size = sent_.frame.size();
        tools::LineEcho front = afterSend_;
        for (std::size_t at = 0; head + at <= size; ++at) {
            tools::LineEcho stray = front;
            for (std::size_t strays = 0; strays <= kMostStray; ++strays) {
                if (strays > 0) {
                    if (const char* fault = take(stray, ownBytes_[strays - 1], Kind::Own)) {
                        return report({head, head + at, at, strays}, "the last stray byte", fault, faults);
                    }
                } else if (at > 0) {
                    continue;
                }
                tools::LineEcho echo = stray;
                for (std::size_t end = head + at;; ++end) {
                    tools::LineEcho answer = echo;
                    for (std::size_t k = 0; k < kAnswer; ++k) {
                        if (const char* fault = take(answer, ownBytes_[kMostStray + k], Kind::Own)) {
                            return report({head, end, at, strays}, "a byte of the answer", fault, faults);
                        }
                    }
                    if (end == size) break;
                    if (const char* fault = take(echo, sent_.frame[end], kindAt(end))) {
                        return report({head, end + 1, at, strays}, "the last byte of the echo", fault, faults);
                    }
                }
            }
            if (head + at == size) break;
            if (const char* fault = take(front, sent_.frame[head + at], kindAt(head + at))) {
                return report({head, head + at + 1, at + 1, 0}, "the last byte of the echo", fault, faults);
            }
        }
    }

    Kind kindAt(std::size_t k) const { return isSecret(k) ? Kind::SecretEcho : Kind::OtherEcho; }

    void report(const Arrangement& a, const char* which, const char* fault, std::vector<std::string>& faults) {
        faults.push_back(describe(sent_, a, "a byte a read: ") + which + ": " + fault);
    }

    void oneRead(const Arrangement& a, std::vector<std::string>& faults) {
        const std::size_t after = a.end - a.head - a.at;
        unsigned char* to = bytes_.data();
        to = std::copy_n(&sent_.frame[a.head], a.at, to);
        to = std::copy_n(ownBytes_.data(), a.stray, to);
        to = std::copy_n(&sent_.frame[a.head + a.at], after, to);
        to = std::copy_n(&ownBytes_[kMostStray], kAnswer, to);
        const auto count = static_cast<std::size_t>(to - bytes_.data());
        // Sent anew rather than copied: the line keeps what it holds the bytes in.
        line_.clear();
        line_.sent(sent_.frame.data(), sent_.frame.size(), 0, sent_.secret);
        const std::vector<tools::DumpMask> hidden = line_.in(bytes_.data(), count);
        std::size_t mask = 0;
        for (std::size_t k = 0; k < count; ++k) {
            while (mask < hidden.size() && k >= hidden[mask].from + hidden[mask].count) ++mask;
            // Where byte k stands: among the echo's first bytes, the stray
            // ones, the echo's last, or the answer.
            const bool own = k >= a.at && (k < a.at + a.stray || k >= a.at + a.stray + after);
            const std::size_t inFrame = a.head + (k < a.at ? k : k - a.stray);
            const Kind kind = own ? Kind::Own : kindAt(inFrame);
            if (const char* fault = faultOf(kind, mask < hidden.size() && k >= hidden[mask].from)) {
                faults.push_back(describe(sent_, a, "one read: byte ") + std::to_string(k) + ": " + fault + "\n  " +
                                 hexOf(Bytes(bytes_.data(), to)));
                return;
            }
        }
    }

    const Sent& sent_;
    tools::LineEcho afterSend_;
    // The stray bytes, then the answer.
    const Bytes ownBytes_ = join(bytesFrom(kStrayValues, kMostStray), bytesFrom(kAnswerValues, kAnswer));
    // The bytes of one arrangement and the line they come on, kept from one
    // arrangement to the next.
    Bytes bytes_;
    tools::LineEcho line_;
};

constexpr long kStart = 1700000000;

TEST(LineEcho, NoByteOfASecretShowsWhateverIsLeftOfItsEchoWhateverComesAroundItAndHoweverTheReadsCutIt) {
    testing_support::FakeClock clock{kStart};
    std::vector<std::string> faults;
    std::size_t arrangements = 0;
    for (const Bytes& secret : secrets()) {
        for (const Sent& sent : framesHolding(secret)) Search(sent).run(faults, arrangements);
    }
    EXPECT_EQ(faults, std::vector<std::string>{}) << arrangements << " arrangements searched";
}

// One thing that happens on a line: a frame sent with its secret, bytes
// received with the values their dump hides (every other byte shows), or
// time passing on the monotonic clock.
struct Step {
    enum class Kind { Send, Receive, Wait } kind;
    Bytes bytes;
    tools::DumpMask secret{};
    Bytes hiding{};
    long long ms = 0;
};

Step send(const Bytes& frame, tools::DumpMask secret = {}) { return {Step::Kind::Send, frame, secret}; }
Step receive(const Bytes& bytes, const Bytes& hiding = {}) { return {Step::Kind::Receive, bytes, {}, hiding}; }
Step wait(long long ms) { return {Step::Kind::Wait, {}, {}, {}, ms}; }

// How long after a frame was sent its echo may still come, on a line whose
// answers are read with a time-out of readTimeoutMs.
long long boundOf(const Bytes& frame, long long readTimeoutMs = 0) {
    return static_cast<long long>(frame.size()) * tools::LineEcho::kSlowestByteMs +
           tools::LineEcho::answerWithin(readTimeoutMs) + tools::LineEcho::kEchoLateMs;
}

// A dump's bytes as shown: "**" for one hidden.
std::string shownAs(const Bytes& bytes, const std::vector<bool>& hidden) {
    std::string text;
    for (std::size_t k = 0; k < bytes.size(); ++k) text += hidden[k] ? "** " : hexOf({bytes[k]});
    return text;
}

// Plays the steps on a line of their own whose answers are read with a
// time-out of readTimeoutMs, the clock standing but where they wait, and
// checks every dump of bytes received.
void play(const std::vector<Step>& steps, long long readTimeoutMs = 0) {
    testing_support::FakeClock clock{kStart};
    tools::LineEcho echo;
    for (std::size_t at = 0; at < steps.size(); ++at) {
        const Step& step = steps[at];
        switch (step.kind) {
            case Step::Kind::Send:
                echo.sent(step.bytes.data(), step.bytes.size(), tools::LineEcho::answerWithin(readTimeoutMs),
                          step.secret);
                break;
            case Step::Kind::Wait: clock.sleepMs(static_cast<long>(step.ms)); break;
            case Step::Kind::Receive: {
                std::vector<bool> hidden(step.bytes.size(), false), expected(step.bytes.size(), false);
                for (const tools::DumpMask& mask : echo.in(step.bytes.data(), step.bytes.size())) {
                    for (std::size_t k = mask.from; k < mask.from + mask.count; ++k) hidden[k] = true;
                }
                for (std::size_t k = 0; k < step.bytes.size(); ++k) {
                    expected[k] = std::find(step.hiding.begin(), step.hiding.end(), step.bytes[k]) != step.hiding.end();
                }
                EXPECT_EQ(shownAs(step.bytes, expected), shownAs(step.bytes, hidden)) << "step " << at;
                break;
            }
        }
    }
}

// Steps named by what they show, each played on a line of its own.
struct Case {
    const char* what;
    std::vector<Step> steps;
};

void playEach(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play(c.steps);
    }
}

Bytes part(const Bytes& bytes, std::size_t from, std::size_t count = std::string::npos) {
    const std::size_t end = count == std::string::npos ? bytes.size() : std::min(bytes.size(), from + count);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Frames of an IEC 62056-21 log-on: a password command, its answer (which
// repeats two of the password's bytes among bytes of its own), and frames
// and answers without a secret.
const Bytes kPassword{'7', '3', '9', '1'};
const Bytes kPasswordFrame = join(join({0x01, 'P', '1', 0x02, '('}, kPassword), {')', 0x03, 0x61});
const tools::DumpMask kPasswordAt{5, kPassword.size()};
const Bytes kAnswerFrame{0x02, '(', '3', '1', ')', 0x03, 0x2A};
const Bytes kOwnAnswer{'O', 'W', 'N', ' ', 'B', 'Y', 'T', 'E', 'S'};
const Bytes kOtherFrame{'R', '1', 0x02, 'C', 'L', 'K', '(', ')', 0x03, 0x4D};
const Bytes kSignOn{'/', '?', '!', '\r', '\n'};
const Bytes kIdentification{'/', 'Z', 'M', 'D', '5', 'X', 'Y', '\r', '\n'};
// The option that follows the sign-on, and the meter's answer giving its operand.
const Bytes kOption{0x06, '0', '5', '1', '\r', '\n'};
const Bytes kOperandAnswer{0x01, 'P', '0', 0x02, '(', '4', '5', '6', '8', ')', 0x03, 0x2C};
// A clock write carrying a secret of its own, none of whose values the
// password command's bytes share.
const Bytes kClockSecret{'8', '2', '6', '4'};
const Bytes kClockWrite = join(join({0x01, 'W', '1', 0x02, 'C', '.', '1', '('}, kClockSecret), {')', 0x03, 0x5B});
const tools::DumpMask kClockWriteSecret{8, kClockSecret.size()};

// The other side of the rule: the far end's answer shows whole once the
// echo of the secret can come no more, even where it repeats the secret's
// bytes; until then what is sent adds to the exchange.
TEST(LineEcho, TheFarEndsAnswerShowsWholeOnceTheEchoOfTheSecretCanComeNoMore) {
    const Bytes frame = kPasswordFrame;
    playEach({
        {"the whole echo, then an answer",
         {send(frame, kPasswordAt), receive(frame, kPassword), receive(kAnswerFrame)}},
        {"the echo lost its last bytes: the answer's bytes that repeat the secret's may be what is left",
         {send(frame, kPasswordAt), receive(part(frame, 0, frame.size() - 2), kPassword), receive(kAnswerFrame, kPassword)}},
        {"no echo: the secret stays hidden after the far end answered and the next frame went, until its bound "
         "and in the first dump past it (whose bytes may have come before it), and the next secret until its own",
         {send(frame, kPasswordAt), receive(kOwnAnswer), receive(kAnswerFrame, kPassword), send(kOtherFrame),
          receive(kAnswerFrame, kPassword), wait(boundOf(frame)), receive(kAnswerFrame, kPassword), wait(1),
          receive(kAnswerFrame, kPassword), receive(kAnswerFrame), send(frame, kPasswordAt),
          receive(kAnswerFrame, kPassword)}},
        {"no echo, no answer of six bytes of its own: the next frame adds to the exchange",
         {send(frame, kPasswordAt), receive({0x06}), send(kOtherFrame), receive(kAnswerFrame, kPassword)}},
        {"a frame sent in two parts, the echo of both after the second",
         {send(part(frame, 0, 7), {5, 2}), send(part(frame, 7), {0, 2}), receive(part(frame, 6), kPassword),
          receive(kAnswerFrame)}},
    });
}

// An echo held back on its way (a converter, a network hop) or by a slow
// line comes after the far end's answer, or after the next frame has gone:
// however late within its bound, whole or in pieces, on a line at 300 or at
// 9600 baud answering 1.2 s after each frame, whatever came of the echo of
// a frame before (none, late, in two reads), no byte of the secret shows,
// nor of a second secret sent after the first. The bound covers the two
// silences of the line's read time-out the far end may take to answer. One
// past it, behind a dump made there, what comes is the far end's own.
TEST(LineEcho, AnEchoAfterTheFarEndsAnswerIsHiddenHoweverLateWithinItsBound) {
    constexpr long long kReadTimeoutMs = 3000;
    constexpr long long kPacingMs = 1200;
    // A frame whose secret stands at its end after 200 bytes: on the slowest
    // line its last bytes leave it more than seven seconds after it was sent.
    Bytes longFrame = join(bytesFrom(0x40, 64), join(bytesFrom(0x80, 64), bytesFrom(0x80, 72)));
    longFrame = join(longFrame, kPassword);
    const tools::DumpMask longFrameSecret{200, kPassword.size()};
    struct Sent {
        const char* what;
        Bytes frame;
        tools::DumpMask secret;
        // What went before it, and the values hidden from it on.
        std::vector<Step> before;
        Bytes hiding;
    } frames[] = {
        {"a password command", kPasswordFrame, kPasswordAt, {}, kPassword},
        {"a frame of 204 bytes ending in the password", longFrame, longFrameSecret, {}, kPassword},
        {"a clock write with a secret of its own after the password command answered unechoed", kClockWrite,
         kClockWriteSecret, {send(kPasswordFrame, kPasswordAt), wait(kPacingMs), receive({0x06})},
         join(kPassword, kClockSecret)},
    };
    struct Line {
        const char* what;
        long long byteMs;
    } lines[] = {{"at 300 Bd", tools::LineEcho::kSlowestByteMs}, {"at 9600 Bd", 1}};
    struct Earlier {
        const char* what;
        std::vector<Step> echo;
    } earliers[] = {
        {"first on the line", {}},
        {"after a sign-on whose echo was lost, and the option", {}},
        {"after a sign-on whose echo came a second after its answer, and the option", {wait(1000), receive(kSignOn)}},
        {"after a sign-on whose echo came in two reads 30 ms apart, and the option",
         {receive(part(kSignOn, 0, 2)), wait(30), receive(part(kSignOn, 2))}},
    };
    struct Between {
        const char* what;
        std::vector<Step> steps;
        Bytes hiding;
    } betweens[] = {
        {"nothing sent", {}, {}},
        {"the next frame sent", {send(kOtherFrame)}, {}},
        {"the next frame sent with a secret of its own", {send(kOtherFrame, {3, 3})}, {'C', 'L', 'K'}},
    };
    for (const Sent& sent : frames) {
        const long long bound = boundOf(sent.frame, kReadTimeoutMs);
        for (const Line& line : lines) {
            // The far end answers a frame once it has come whole, after its pacing.
            auto answerAfter = [&](const Bytes& frame) {
                return static_cast<long long>(frame.size()) * line.byteMs + kPacingMs;
            };
            for (const Earlier& earlier : earliers) {
                std::vector<Step> before;
                if (&earlier != &earliers[0]) {
                    before = {send(kSignOn), wait(answerAfter(kSignOn)), receive(kIdentification)};
                    before.insert(before.end(), earlier.echo.begin(), earlier.echo.end());
                    before.push_back(wait(static_cast<long long>(kIdentification.size()) * line.byteMs));
                    for (const Step& step : {send(kOption), wait(answerAfter(kOption)), receive(kOperandAnswer),
                                             wait(static_cast<long long>(kOperandAnswer.size()) * line.byteMs)}) {
                        before.push_back(step);
                    }
                }
                before.insert(before.end(), sent.before.begin(), sent.before.end());
                const long long answered = answerAfter(sent.frame);
                for (long long late : {0LL, 50LL, 200LL, 1000LL, 2000LL, 3000LL, 6000LL, bound - answered}) {
                    for (const Between& between : betweens) {
                        for (const char* cut : {"whole", "in two reads 30 ms apart", "a byte a read"}) {
                            SCOPED_TRACE(std::string(sent.what) + " " + line.what + " " + earlier.what + ", " +
                                         between.what + ", the echo " + std::to_string(late) +
                                         " ms after the answer, " + cut);
                            const Bytes hiding = join(sent.hiding, between.hiding);
                            std::vector<Step> steps = before;
                            for (const Step& step : {send(sent.frame, sent.secret), wait(answered), receive(kOwnAnswer),
                                                     receive(kAnswerFrame, hiding)}) {
                                steps.push_back(step);
                            }
                            steps.insert(steps.end(), between.steps.begin(), between.steps.end());
                            const std::string how = cut;
                            if (how == "whole") {
                                steps.push_back(wait(late));
                                steps.push_back(receive(sent.frame, hiding));
                            } else if (how == "a byte a read") {
                                steps.push_back(wait(late - static_cast<long long>(sent.frame.size()) + 1));
                                for (std::size_t k = 0; k < sent.frame.size(); ++k) {
                                    if (k > 0) steps.push_back(wait(1));
                                    steps.push_back(receive({sent.frame[k]}, hiding));
                                }
                            } else {
                                const std::size_t half = sent.secret.from + sent.secret.count / 2;
                                steps.push_back(wait(late - 30));
                                steps.push_back(receive(part(sent.frame, 0, half), hiding));
                                steps.push_back(wait(30));
                                steps.push_back(receive(part(sent.frame, half), hiding));
                            }
                            play(steps, kReadTimeoutMs);
                        }
                    }
                }
            }
        }
        SCOPED_TRACE(std::string(sent.what) + ", one millisecond past its bound, behind a dump made there");
        play({send(sent.frame, sent.secret), receive(kOwnAnswer), wait(bound + 1), receive(kOwnAnswer),
              receive(sent.frame)},
             kReadTimeoutMs);
    }
}

// A driver gathers bytes over many reads before it dumps them (a C12.18
// link collects line noise up to a start byte), and a read takes what
// waited in the line's buffer, so the bytes of a dump may have come at any
// time since the dump before: an echo that came within its bound shows in
// no dump made past it, whatever was sent meanwhile.
TEST(LineEcho, ADumpPastTheBoundHidesWhatMayHaveComeSinceTheDumpBefore) {
    const Bytes frame = kPasswordFrame;
    const long long bound = boundOf(frame);
    playEach({
        {"the last bytes of the echo gathered over reads, dumped past the bound",
         {send(frame, kPasswordAt), receive(kOwnAnswer), wait(bound + 500), receive(part(frame, 2), kPassword),
          receive(kAnswerFrame)}},
        {"a refusal sent past the bound before the echo waiting in the buffer is read",
         {send(frame, kPasswordAt), receive(kOwnAnswer), wait(bound + 500), send(kOtherFrame),
          receive(part(frame, 3), kPassword), receive(kAnswerFrame)}},
        {"a byte at a read, the first read past the bound",
         {send(frame, kPasswordAt), receive(kOwnAnswer), wait(bound - 10), receive(part(frame, 0, 6), kPassword),
          wait(20), receive(part(frame, 6, 1), kPassword), receive(part(frame, 7, 1)), receive(kAnswerFrame)}},
        {"nothing dumped for ten bounds, then the answer to a frame sent there",
         {send(frame, kPasswordAt), wait(10 * bound), send(kOtherFrame), receive(kAnswerFrame, kPassword),
          receive(kAnswerFrame)}},
    });
}

// A line is never taken for one that does not echo: however its first
// frames went (answered without echo, in reads of a byte, by an
// acknowledgement, not at all), the far end's answers hide the bytes that
// repeat a secret's values until the secret's own bound and in the first
// dump past it, and show whole after that and to frames sent without a
// secret.
TEST(LineEcho, ALineThatNeverEchoesHidesTheSecretsValuesInTheFarEndsAnswersUntilTheSecretsBoundOnly) {
    const Bytes frame = kPasswordFrame;
    const long long signOnBound = boundOf(kSignOn);
    const long long bound = boundOf(frame);
    playEach({
        {"a sign-on answered, its bound passed",
         {send(kSignOn), receive(kIdentification), wait(signOnBound + 1), send(frame, kPasswordAt),
          receive(kAnswerFrame, kPassword), send(kOtherFrame), receive(kAnswerFrame, kPassword), wait(bound),
          receive(kAnswerFrame, kPassword), wait(1), receive(kAnswerFrame, kPassword), receive(kAnswerFrame),
          send(kOtherFrame), receive(kAnswerFrame)}},
        {"the password command first",
         {send(frame, kPasswordAt), receive(kOwnAnswer), receive(kAnswerFrame, kPassword), wait(bound),
          receive(kAnswerFrame, kPassword), wait(1), receive(kAnswerFrame, kPassword), receive(kAnswerFrame),
          send(frame, kPasswordAt), receive(kAnswerFrame, kPassword)}},
        {"the answer to the sign-on in reads of a byte",
         {send(kSignOn), receive(part(kIdentification, 0, 1)), receive(part(kIdentification, 1, 1)),
          receive(part(kIdentification, 2, 3)), receive(part(kIdentification, 5)), wait(signOnBound + 1),
          send(frame, kPasswordAt), receive(kAnswerFrame, kPassword), wait(bound + 1),
          receive(kAnswerFrame, kPassword), receive(kAnswerFrame)}},
        {"an acknowledgement for the sign-on's answer",
         {send(kSignOn), receive({0x06}), wait(signOnBound + 1), send(frame, kPasswordAt),
          receive(frame, kPassword), receive(kAnswerFrame)}},
        {"no answer at all to the sign-on",
         {send(kSignOn), wait(signOnBound + 1), send(frame, kPasswordAt), receive(kOwnAnswer),
          receive(kAnswerFrame, kPassword), wait(bound + 1), send(frame, kPasswordAt),
          receive(kAnswerFrame, kPassword)}},
    });
}

// A line that echoes some frames and not others: a frame that came back
// without its echo, or whose echo comes late, hides its secret all the
// same, whatever the frames before it did.
TEST(LineEcho, ALineThatEchoesSometimesHidesEveryEchoOfASecret) {
    const Bytes frame = kPasswordFrame;
    const long long signOnBound = boundOf(kSignOn);
    playEach({
        {"the sign-on echoed, the password command not, then echoed late",
         {send(kSignOn), receive(kSignOn), receive(kIdentification), wait(signOnBound + 1),
          send(frame, kPasswordAt), receive(kOwnAnswer), receive(kAnswerFrame, kPassword), wait(boundOf(frame) + 1),
          receive(kAnswerFrame, kPassword), receive(kAnswerFrame), send(frame, kPasswordAt), receive(kAnswerFrame, kPassword), wait(1000),
          receive(frame, kPassword), receive(kAnswerFrame)}},
        {"the sign-on's echo seen only in six bytes of its middle",
         {send(kIdentification), receive(part(kIdentification, 1, 6)), receive(kOwnAnswer),
          wait(boundOf(kIdentification) + 1), send(frame, kPasswordAt), receive(kOwnAnswer),
          receive(kAnswerFrame, kPassword), wait(1500), receive(part(frame, 3), kPassword)}},
        {"the password command's echo only, after the sign-on's was lost",
         {send(kSignOn), receive(kIdentification), send(frame, kPasswordAt), receive(kAnswerFrame, kPassword),
          receive(part(frame, 1), kPassword), wait(signOnBound + 1), send(frame, kPasswordAt),
          receive(kAnswerFrame, kPassword), receive(frame, kPassword)}},
        {"a frame sent back after a first frame that was not",
         {send(kSignOn), receive(kIdentification), wait(signOnBound + 1), send(kOtherFrame), receive(kOtherFrame),
          receive(kOwnAnswer), send(frame, kPasswordAt), receive(kAnswerFrame, kPassword), wait(500),
          receive(frame, kPassword)}},
    });
}

}  // namespace line_echo_search
