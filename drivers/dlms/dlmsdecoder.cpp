/*
 * Walks the bytes of a reply once, front to back, and copies the content of each leaf into one
 * store, with a DlmsValue pointing at it. Walker reads one tag per step, while owed_ tracks how
 * many elements the open arrays and structures still lack, so that run can tell a whole reply from
 * a cut one. A failure drops the whole result. Numbers stay wire bytes until integer, real or word
 * is called. decodeReply and shortReplyCut build on CreateHT and log what a failure means.
 */
#include "dlmsdecoder.h"

#include <cstring>
#include <iterator>
#include <string>

#include "hdlclink.h"
#include "utils.h"

namespace protocol {

namespace {

// The sentinel is laid out most significant byte first, like wire content, so word reads it the
// same way. Being static, it lies outside the store of a DlmsData and outlives it.
const unsigned char kNullWord[4] = {static_cast<unsigned char>(static_cast<std::uint32_t>(nullSentinel) >> 24),
                                     static_cast<unsigned char>(static_cast<std::uint32_t>(nullSentinel) >> 16),
                                     static_cast<unsigned char>(static_cast<std::uint32_t>(nullSentinel) >> 8),
                                     static_cast<unsigned char>(static_cast<std::uint32_t>(nullSentinel))};

struct Element {
    unsigned char kind;
    std::size_t width;  // content bytes after the tag
};

// Fixed-size elements that yield a value.
bool fixedElement(unsigned char tag, Element& element) {
    // Listed here are tags whose size follows from the tag alone; step handles those that bring a
    // count or length. The kind does not tell the sign: 0x10 is signed and 0x12 is not, yet both
    // are KIND_INT16, so integer goes by the tag.
    switch (tag) {
        case 0x05: case 0x06: case 0x07: element = {KIND_WORD, 4}; return true;
        case 0x0F: element = {KIND_INT16, 1}; return true;
        case 0x10: case 0x12: element = {KIND_INT16, 2}; return true;
        case 0x11: case 0x16: element = {KIND_BYTE, 1}; return true;
        case 0x14: element = {KIND_LONG64, 8}; return true;
        default: return false;
    }
}

class Walker {
public:
    Walker(const unsigned char* data, std::size_t count, bool profileMode)
        : data_(data), count_(count), profileMode_(profileMode) {
        // The content of the leaves is never longer than the bytes they came in.
        out_.store.reserve(count);
    }

    std::optional<DlmsData> run() {
        while (pos_ < count_) {
            if (!step()) return std::nullopt;
        }
        // An array or structure still owed elements: the reply was cut short.
        if (!owed_.empty()) return std::nullopt;
        // Shrinking may move the values, which is harmless because they point into the store and
        // not at each other. The store must not be shrunk: moving its bytes would leave the
        // content pointers dangling.
        out_.values.shrink_to_fit();
        return std::move(out_);
    }

private:
    int at(std::size_t i) const { return i < count_ ? data_[i] : -1; }
    // pos_ advances only after this test has passed, so it never exceeds count_ and the
    // subtraction cannot wrap.
    bool holds(std::size_t n) const { return n <= count_ - pos_; }

    bool step() {
        unsigned char tag = data_[pos_];
        // FF is passed over as filler: it yields no value and does not count as an element of the
        // array or structure around it.
        if (tag != 0xFF) beginElement();
        Element element{};
        if (fixedElement(tag, element)) return push(element.kind, tag, 1, element.width) && endLeaf();
        switch (tag) {
            case 0x00:
                // A null always counts as an element, but yields a value only in profile mode,
                // where it keeps the leaves after it at their index.
                if (profileMode_) out_.values.push_back(DlmsValue::null());
                return skip(1) && endLeaf();
            case 0x01: {
                const bool twoByteCount = longArrayHeader();
                if (!skip(twoByteCount ? 3 : 2)) return false;
                // After the skip, the byte just before pos_ is the count: 01 05 gives 5, and 01 81
                // C8 in the two-byte form gives 200.
                return open(data_[pos_ - 1], twoByteCount);
            }
            case 0x02:
                ++out_.structures;
                return skip(2) && open(data_[pos_ - 1], false);
            case 0x04:
                if (!holds(2)) return false;
                // The length of a bit-string counts bits, so it is rounded up to whole bytes: 10
                // bits take (10 + 7) / 8 = 2.
                return push(KIND_BYTES, tag, 2, (static_cast<std::size_t>(data_[pos_ + 1]) + 7) / 8) && endLeaf();
            case 0x09:
            case 0x0A:
                if (!holds(2)) return false;
                return push(tag == 0x09 ? KIND_BYTES : KIND_TEXT, tag, 2, data_[pos_ + 1]) && endLeaf();
            case 0xFF:
                return skip(1);
            default:
                return false;
        }
    }

    // An element begins: the array or structure around it owes one fewer.
    void beginElement() {
        if (!owed_.empty()) --owed_.back();
    }

    // An array or structure of count elements begins; a count in a form the
    // walk does not read (0x80 and above, outside the profile array's two-byte
    // form) leaves the elements of this reply uncounted from here on, but
    // its length bytes must be there.
    bool open(unsigned char count, bool twoByteCount) {
        if (count >= 0x80 && !twoByteCount && !holds(count & 0x7F)) return false;
        if (uncounted_) return true;
        if (count >= 0x80 && !twoByteCount) {
            uncounted_ = true;
            // With nothing owed, the final test in run always passes; from here on only an unknown
            // tag or an element running past the end fails the reply.
            owed_.clear();
            return true;
        }
        // An empty array or structure is complete at once and may complete the ones around it.
        // Otherwise its count goes on top: 02 02 11 05 11 07 pushes 2, the two leaves bring it to
        // 1 and 0, and endLeaf removes it.
        if (count == 0) return endLeaf();
        owed_.push_back(count);
        return true;
    }

    // An element is whole: so is every array and structure it completes.
    bool endLeaf() {
        while (!owed_.empty() && owed_.back() == 0) owed_.pop_back();
        return true;
    }

    // An array whose count takes the form 81 nn, told by the structure that follows.
    bool longArrayHeader() const {
        // at gives -1 past the end, which matches no tag, so a reply too short for this look ahead
        // is read with the one-byte count.
        if (!profileMode_ || at(pos_ + 3) != 0x02) return false;
        int members = at(pos_ + 4);
        return members == 0x04 || members == 0x09 || members == 0x0A || members == 0x0D;
    }

    bool skip(std::size_t n) {
        if (!holds(n)) return false;
        pos_ += n;
        return true;
    }

    bool push(unsigned char kind, unsigned char tag, std::size_t header, std::size_t width) {
        if (!holds(header + width)) return false;
        const unsigned char* content = data_ + pos_ + header;
        // The address is taken before the insert and stays valid because the constructor reserved
        // count bytes: each leaf stores no more than it consumes, so the store never reallocates.
        const unsigned char* kept = out_.store.data() + out_.store.size();
        out_.store.insert(out_.store.end(), content, content + width);
        out_.values.emplace_back(kind, tag, kept, static_cast<std::uint32_t>(width));
        pos_ += header + width;
        return true;
    }

    const unsigned char* data_;
    std::size_t count_;
    bool profileMode_;
    std::size_t pos_ = 0;
    DlmsData out_;
    // The elements each array or structure open around the position still
    // owes, the innermost last.
    std::vector<std::size_t> owed_;
    bool uncounted_ = false;
};

}  // namespace

DlmsValue DlmsValue::null() { return DlmsValue(KIND_WORD, 0x00, kNullWord, sizeof kNullWord); }

unsigned long long DlmsValue::bigEndian(std::size_t width) const {
    return tools::Converter::GetUIntBigEndianChecked(content_, size_, 0, static_cast<int>(width));
}

std::optional<long long> DlmsValue::integer() const {
    switch (tag_) {
        case 0x11: case 0x16: case 0x12: case 0x06:
            return static_cast<long long>(bigEndian(size_));
        // The narrowing cast brings the sign back: the byte FE reads as 254 and becomes -2. The
        // unsigned tags above skip this step.
        case 0x0F: return static_cast<std::int8_t>(bigEndian(1));
        case 0x10: return static_cast<std::int16_t>(bigEndian(2));
        case 0x05: return static_cast<std::int32_t>(bigEndian(4));
        case 0x14: return static_cast<long long>(bigEndian(8) & 0xFFFFFFFFull);
        default: return std::nullopt;
    }
}

std::optional<float> DlmsValue::real() const {
    if (tag_ != 0x07) return std::nullopt;
    auto bits = static_cast<std::uint32_t>(bigEndian(4));
    float value;
    // Copying the bits reinterprets them without converting the number: 41 20 00 00 becomes 10.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::optional<std::uint32_t> DlmsValue::word() const {
    if (kind_ != KIND_WORD) return std::nullopt;
    return static_cast<std::uint32_t>(bigEndian(4));
}

std::optional<DlmsData> CreateHT(const unsigned char* data, std::size_t count, bool profileMode) {
    // No bytes at all is no failure: a count of 0 gives a DlmsData without values, which callers
    // must tell apart from nullopt.
    if (data == nullptr && count > 0) return std::nullopt;
    return Walker(data, count, profileMode).run();
}

std::optional<DlmsData> CreateHT(const Bytes& data, bool profileMode) {
    return CreateHT(data.data(), data.size(), profileMode);
}

bool isRefusedPassword(const Bytes& reply) {
    return reply.size() == 6 && reply[0] == 0xE6 && reply[1] == 0xE7 && reply[3] == 0xD8;
}

std::string dataAccessResultText(unsigned char result) {
    static const char* const names[] = {"success",
                                        "hardware-fault",
                                        "temporary-failure",
                                        "read-write-denied",
                                        "object-undefined",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        "object-class-inconsistent",
                                        nullptr,
                                        "object-unavailable",
                                        "type-unmatched",
                                        "scope-of-access-violated",
                                        "data-block-unavailable",
                                        "long-get-aborted",
                                        "no-long-get-in-progress",
                                        "long-set-aborted",
                                        "no-long-set-in-progress",
                                        "data-block-number-invalid"};
    // Codes in a gap of the table or past its end have no name, so 5 gives "5 (unknown)". 250 lies
    // far past the end and is named separately.
    const char* name = result < std::size(names) ? names[result] : nullptr;
    if (result == 250) name = "other-reason";
    return std::to_string(result) + " (" + (name ? name : "unknown") + ")";
}

std::optional<DlmsData> decodeReply(Protocol& driver, const Bytes& reply, bool profileMode) {
    std::optional<DlmsData> data = CreateHT(reply, profileMode);
    // E6 is not a tag the walk knows, so a reply of this shape has always failed to decode by now.
    if (!data && isRefusedPassword(reply)) {
        writeLog(driver, "Error reading data: password incorrect!", tools::MSG_ERROR);
    }
    return data;
}

bool shortReplyCut(Protocol& driver, const Bytes& reply) {
    // 09 00 is whole and gives false, while a lone 09 or 02 01, a structure still owed its
    // element, gives true. An empty reply decodes to no values and so also gives false.
    if (reply.size() >= 3 || CreateHT(reply, false)) return false;
    writeLog(driver, "Error reading data: reply cut short!", tools::MSG_ERROR);
    return true;
}

}  // namespace protocol
