#pragma once

// The emulated meter's frame hunt: the bytes of the line go in one at a
// time, the frames of an upper system come out. There is no byte stuffing,
// so any flag followed by a frame format byte and a possible length may
// open a frame, inside another one too: each such start is a candidate of
// its own, followed from its first byte to the last its length byte gives.
// No byte is ever read twice and each check costs the same whatever the
// candidate holds (the FCS of any stretch of the line comes from two
// running registers), so the hunt costs the same per byte on any noise.
//
//   FrameHunt hunt;
//   if (hunt.take(byte)) use(hunt.frame());
//
// The first frame to end with right check sequences is taken (of two ending
// on the same flag, the one that opened first), and every candidate still
// open goes with the bytes before it. A candidate that ends on a flag with a
// wrong HCS or FCS is a discarded frame; one that ends elsewhere is noise.
// Its closing flag may open the next frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hdlcheader.h"

namespace protocols {
namespace outprotocols {

class FrameHunt {
public:
    // oldest() when no candidate is open.
    static constexpr std::uint64_t kNone = UINT64_MAX;

    FrameHunt();

    // A new client: nothing of the last one is kept, counts from 0.
    void clear();
    // The next byte of the line; true when it closes a frame, which frame()
    // then holds.
    bool take(unsigned char byte);
    // The last frame taken, flags included.
    FrameBytes frame() const;

    // The candidate open longest, as a number no other candidate has.
    std::uint64_t oldest() const;
    // Its bytes so far from its opening flag on: what a line cut short
    // leaves of a frame. Empty when none is open.
    FrameBytes oldestBytes() const;
    // Gives it up; the hunt goes on with the candidates behind its flag.
    void giveUpOldest();

    // Bytes other than flags found to lie outside every frame since last asked.
    std::size_t takeSkipped();
    // Frames discarded since clear(), and what was wrong with the last.
    unsigned long discarded() const { return discarded_; }
    const std::string& lastFault() const { return lastFault_; }

    // Every look at a byte since clear(): what the hunt has cost.
    std::uint64_t work() const { return work_; }

private:
    struct Candidate {
        std::uint64_t start = 0;  // its opening flag
        std::uint64_t end = 0;    // its closing flag; 0 until the length byte came
        bool open = true;
    };
    // The line's last bytes: at least the longest frame and a few more.
    static constexpr std::size_t kKept = 512;

    unsigned char at(std::uint64_t position) const { return bytes_[position % kKept]; }
    void lengthCame(std::uint64_t position);
    // Closes the candidates whose closing flag position is; true when one
    // of them is a frame.
    bool closeEndingAt(std::uint64_t position);
    // What was wrong with a candidate ending on a flag; empty for a frame.
    std::string faultOf(const Candidate& candidate);
    void takeFrame(const Candidate& candidate);
    // Counts what lies before the oldest open candidate as passed over.
    void settle(std::uint64_t upTo);
    void dropClosedFront();
    Candidate* bySerial(std::uint64_t serial);

    std::array<unsigned char, kKept> bytes_{};
    // The FCS register run over the whole line, after each byte.
    std::array<std::uint16_t, kKept> registers_{};
    std::uint64_t next_ = 0;  // position of the next byte
    // Open candidates in the order they opened; the front one has serial front_.
    std::deque<Candidate> candidates_;
    std::uint64_t front_ = 0;
    // The serials of the candidates that close at each position.
    std::array<std::vector<std::uint64_t>, kKept> closingAt_;
    // No candidate opens before it: bytes of a frame taken stay taken.
    std::uint64_t floor_ = 0;
    std::uint64_t settled_ = 0;
    std::size_t skipped_ = 0;
    unsigned long discarded_ = 0;
    std::string lastFault_;
    std::vector<unsigned char> frame_;
    std::uint64_t work_ = 0;
};

}  // namespace outprotocols
}  // namespace protocols
