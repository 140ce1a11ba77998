#include "framehunt.h"

#include <algorithm>

#include "crc.h"

namespace protocols {
namespace outprotocols {

namespace {

using Fcs = tools::Crc16X25;

constexpr unsigned char flag = protocol::hdlcFlag;
// Bytes between the flags: format and length, one address byte each way,
// control and FCS at least; a one-byte length field at most.
constexpr std::size_t shortestFrame = 7;
constexpr std::size_t longestFrame = 255;

// What a run of zero bytes does to the FCS register. The register after a
// byte is linear in the register before and in the byte, so the register
// run over the whole line after the last byte of a stretch is the FCS of
// the stretch alone (begun at 0xFFFF) plus the register before the stretch
// and 0xFFFF, both carried over as many zero bytes as the stretch holds.
// Carrying is done by powers of two: at most eight lookups for a frame.
class ZeroBytes {
public:
    ZeroBytes() {
        for (unsigned value = 0; value < 256; ++value) {
            low_[0][value] = Fcs::step(static_cast<std::uint16_t>(value), 0);
            high_[0][value] = Fcs::step(static_cast<std::uint16_t>(value << 8), 0);
        }
        for (int power = 1; power < kPowers; ++power) {
            for (unsigned value = 0; value < 256; ++value) {
                low_[power][value] = twice(power - 1, static_cast<std::uint16_t>(value));
                high_[power][value] = twice(power - 1, static_cast<std::uint16_t>(value << 8));
            }
        }
    }

    std::uint16_t carry(std::uint16_t reg, std::size_t count) const {
        for (int power = 0; count != 0; ++power, count >>= 1) {
            if (count & 1) reg = apply(power, reg);
        }
        return reg;
    }

private:
    // Carries of 1, 2, 4 … 128 zero bytes: enough for the longest frame.
    static constexpr int kPowers = 8;

    std::uint16_t apply(int power, std::uint16_t reg) const {
        return static_cast<std::uint16_t>(low_[power][reg & 0xFF] ^ high_[power][reg >> 8]);
    }
    std::uint16_t twice(int power, std::uint16_t reg) const { return apply(power, apply(power, reg)); }

    std::array<std::array<std::uint16_t, 256>, kPowers> low_{};
    std::array<std::array<std::uint16_t, 256>, kPowers> high_{};
};

const ZeroBytes& zeroBytes() {
    static const ZeroBytes carries;
    return carries;
}

}  // namespace

FrameHunt::FrameHunt() { zeroBytes(); }

void FrameHunt::clear() {
    next_ = 0;
    candidates_.clear();
    front_ = 0;
    for (std::vector<std::uint64_t>& closing : closingAt_) closing.clear();
    floor_ = 0;
    settled_ = 0;
    skipped_ = 0;
    discarded_ = 0;
    lastFault_.clear();
    frame_.clear();
    work_ = 0;
}

bool FrameHunt::take(unsigned char byte) {
    const std::uint64_t position = next_++;
    const std::uint16_t before = position == 0 ? Fcs::init : registers_[(position - 1) % kKept];
    bytes_[position % kKept] = byte;
    registers_[position % kKept] = Fcs::step(before, byte);
    ++work_;
    if (position >= 2) lengthCame(position);
    const bool found = closeEndingAt(position);
    // A flag and a frame format byte: the length byte will tell.
    if (!found && position >= floor_ + 1 && at(position - 1) == flag && (byte & 0xF0) == 0xA0) {
        candidates_.push_back(Candidate{position - 1});
    }
    dropClosedFront();
    settle(candidates_.empty() ? next_ : candidates_.front().start);
    return found;
}

void FrameHunt::lengthCame(std::uint64_t position) {
    if (candidates_.empty()) return;
    Candidate& candidate = candidates_.back();
    if (!candidate.open || candidate.end != 0 || candidate.start + 2 != position) return;
    ++work_;
    const unsigned char head[3] = {flag, at(position - 1), at(position)};
    const auto length = static_cast<std::size_t>(HDLCHeader::announcedLength(head));
    if (length < shortestFrame || length > longestFrame) {
        candidate.open = false;
        return;
    }
    candidate.end = candidate.start + length + 1;
    closingAt_[candidate.end % kKept].push_back(front_ + candidates_.size() - 1);
}

bool FrameHunt::closeEndingAt(std::uint64_t position) {
    std::vector<std::uint64_t>& closing = closingAt_[position % kKept];
    bool found = false;
    for (std::uint64_t serial : closing) {
        Candidate* candidate = bySerial(serial);
        // Gone with a frame taken before it could close.
        if (candidate == nullptr || !candidate->open) continue;
        candidate->open = false;
        ++work_;
        if (at(position) != flag) continue;
        const std::string fault = faultOf(*candidate);
        if (fault.empty()) {
            takeFrame(*candidate);
            found = true;
            break;
        }
        ++discarded_;
        lastFault_ = fault;
    }
    closing.clear();
    return found;
}

std::string FrameHunt::faultOf(const Candidate& candidate) {
    const std::size_t size = candidate.end - candidate.start + 1;
    unsigned char head[HDLCHeader::headerCheckReach];
    const std::size_t reach = std::min<std::size_t>(size, HDLCHeader::headerCheckReach);
    for (std::size_t i = 0; i < reach; ++i) head[i] = at(candidate.start + i);
    work_ += reach;
    const bool hcsGood = HDLCHeader::headerCheckGood(head, static_cast<int>(size));
    // Format byte to FCS, begun at 0xFFFF, from the registers at its two ends.
    const std::uint16_t opened = registers_[candidate.start % kKept];
    const std::uint16_t closed = registers_[(candidate.end - 1) % kKept];
    const auto fcs =
        static_cast<std::uint16_t>(closed ^ zeroBytes().carry(static_cast<std::uint16_t>(opened ^ Fcs::init), size - 2));
    ++work_;
    return HDLCHeader::faultText(hcsGood, fcs == protocol::goodFCS);
}

void FrameHunt::takeFrame(const Candidate& candidate) {
    settle(candidate.start);
    frame_.clear();
    for (std::uint64_t position = candidate.start; position <= candidate.end; ++position) frame_.push_back(at(position));
    work_ += frame_.size();
    settled_ = candidate.end + 1;
    floor_ = candidate.end;
    front_ += candidates_.size();
    candidates_.clear();
}

FrameBytes FrameHunt::frame() const { return FrameBytes(frame_.data(), static_cast<int>(frame_.size())); }

std::uint64_t FrameHunt::oldest() const { return candidates_.empty() ? kNone : front_; }

FrameBytes FrameHunt::oldestBytes() const {
    FrameBytes bytes;
    if (candidates_.empty()) return bytes;
    for (std::uint64_t position = candidates_.front().start; position < next_; ++position) bytes.add_back(at(position));
    return bytes;
}

void FrameHunt::giveUpOldest() {
    if (candidates_.empty()) return;
    candidates_.front().open = false;
    dropClosedFront();
    settle(candidates_.empty() ? next_ : candidates_.front().start);
}

std::size_t FrameHunt::takeSkipped() {
    const std::size_t skipped = skipped_;
    skipped_ = 0;
    return skipped;
}

void FrameHunt::settle(std::uint64_t upTo) {
    for (; settled_ < upTo; ++settled_) {
        ++work_;
        if (at(settled_) != flag) ++skipped_;
    }
}

void FrameHunt::dropClosedFront() {
    while (!candidates_.empty() && !candidates_.front().open) {
        candidates_.pop_front();
        ++front_;
    }
}

FrameHunt::Candidate* FrameHunt::bySerial(std::uint64_t serial) {
    if (serial < front_ || serial - front_ >= candidates_.size()) return nullptr;
    return &candidates_[serial - front_];
}

}  // namespace outprotocols
}  // namespace protocols
