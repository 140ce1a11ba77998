/*
 * Turns a command and its data into a KS frame and back, and decodes the numbers and dates found
 * in replies. codeFrame compresses the data, masks it and appends the CRC; decodeFrame drops the
 * CRC, unmasks and decompresses. It does not test the CRC, so crcMatches has to be called on the
 * received frame first. The functions share no state: the session key comes in with each call. A
 * value that does not lie wholly inside the data throws KsError.
 */
#include "kslink.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "bcd.h"
#include "crc.h"
#include "utils.h"

namespace protocol {
namespace ks {

namespace {

constexpr std::size_t kHeader = 3;  // start, N, command
constexpr std::size_t kMaxData = 255;
// A packed run takes three bytes, so four equal bytes are the fewest that gain anything.
constexpr std::size_t kShortestRun = 4;

const char* typeName(TypeData type) {
    switch (type) {
    case E9_UINT_BIT: return "E9_UINT_BIT";
    case E9_UINT: return "E9_UINT";
    case E9_UINT_36: return "E9_UINT_36";
    case E9_ULONG_BIT: return "E9_ULONG_BIT";
    case E9_LnDoubl_36: return "E9_LnDoubl_36";
    case E9_BCD: return "E9_BCD";
    case E9_SFloat: return "E9_SFloat";
    case E9_SFloat_36: return "E9_SFloat_36";
    case E9_ULONGDt:
    case E9_ULONGDt_36: return "E9_ULONGDt";
    }
    return "";
}

// A type not listed here has size 0, which requireInside turns into an error.
int sizeOf(TypeData type) {
    switch (type) {
    case E9_UINT_BIT:
    case E9_UINT:
    case E9_UINT_36: return 2;
    case E9_ULONG_BIT:
    case E9_SFloat_36:
    case E9_ULONGDt:
    case E9_ULONGDt_36: return 4;
    case E9_LnDoubl_36: return 8;
    case E9_BCD: return 7;
    case E9_SFloat: return 3;
    }
    return 0;
}

float powerOfTen(int exponent) { return static_cast<float>(std::pow(10.0, exponent)); }

double bcdValue(const unsigned char* p) {
    // Twelve digits held in single precision, as the meter's own software does.
    auto digits = static_cast<float>(tools::bcdDigitPairsToNumber(p, 6, tools::BcdOrder::MostSignificantFirst));
    unsigned char control = p[6];
    // The low four bits are a power of ten, 0x80 is the sign, and 0x40 makes the digits a fraction
    // to be multiplied, not a number to be divided. Digits 000000123456 with control 0x03 give
    // 123.456; 500000000000 with 0x43 gives 0.5 * 1000 = 500.
    int exponent = control & 0x0F;
    float value = (control & 0x40) ? digits / 999999995904.0f * powerOfTen(exponent) : digits / powerOfTen(exponent);
    return (control & 0x80) ? -value : value;
}

double shortFloat(const unsigned char* p) {
    // The mantissa has 17 bits, its top one in the lowest bit of the first byte; the exponent is
    // the next four, and 0x80 says multiply. 84 C3 50 has mantissa 50000 and exponent 2, so 0.5 *
    // 100 = 50; 04 C3 50 gives 0.005.
    auto mantissa = static_cast<float>(((p[0] & 0x01) << 16) | (p[1] << 8) | p[2]);
    int exponent = (p[0] >> 1) & 0x0F;
    float base = mantissa / 100000.0f;
    return (p[0] & 0x80) ? base * powerOfTen(exponent) : base / powerOfTen(exponent);
}

// A value of the type must lie wholly inside data.
void requireInside(const Bytes& data, TypeData type, int pos) {
    int size = sizeOf(type);
    if (size == 0) throw KsError("EConv:");
    if (pos < 0 || static_cast<std::size_t>(pos) + static_cast<std::size_t>(size) > data.size()) {
        throw KsError(std::string("EConv:") + typeName(type));
    }
}

}  // namespace

unsigned char crc(const unsigned char* data, std::size_t count) { return tools::Crc8Maxim::compute(data, count); }

// Returns the highest value absent from data. If 1 to 255 all occur, 255 bytes are used up, so in
// data within kMaxData the 0 returned is absent too.
unsigned char unrepeatedByte(const Bytes& data) {
    bool seen[256] = {};
    for (unsigned char b : data) seen[b] = true;
    for (int v = 0xFF; v > 0; --v) {
        if (!seen[v]) return static_cast<unsigned char>(v);
    }
    return 0;
}

Bytes compress(const Bytes& frame) {
    if (frame.size() < kHeader + 5) return frame;
    Bytes data(frame.begin() + kHeader, frame.end());
    unsigned char escape = unrepeatedByte(data);
    // The escape leads the packed data so that the receiver knows it. As it occurs nowhere in the
    // data, bytes copied as they are cannot be taken for a run.
    Bytes packed{escape};
    for (std::size_t i = 0; i < data.size();) {
        std::size_t run = 1;
        while (i + run < data.size() && data[i + run] == data[i] && run < kMaxData) ++run;
        if (run >= kShortestRun) {
            packed.insert(packed.end(), {escape, static_cast<unsigned char>(run), data[i]});
        } else {
            packed.insert(packed.end(), run, data[i]);
        }
        i += run;
    }
    // Packing is kept only when it is shorter: 00 0F 42 40 00 00 00 00 packs to FF 00 0F 42 40 FF
    // 04 00, also eight bytes, so the frame goes unpacked and without the flag.
    if (packed.size() >= data.size()) return frame;
    Bytes out{kStart, static_cast<unsigned char>(packed.size()), static_cast<unsigned char>(frame[2] | kCompressed)};
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

Bytes decompress(const Bytes& frame) {
    if (frame.size() < kHeader || !(frame[2] & kCompressed)) return frame;
    Bytes data;
    if (frame.size() > kHeader) {
        unsigned char escape = frame[kHeader];
        for (std::size_t i = kHeader + 1; i < frame.size();) {
            if (frame[i] != escape) {
                data.push_back(frame[i++]);
                continue;
            }
            // A run is three bytes: the escape, the count and the value, and all must be there.
            if (i + 2 >= frame.size()) throw KsError("Compressed data cut short!");
            data.insert(data.end(), frame[i + 1], frame[i + 2]);
            i += 3;
        }
    }
    // The rebuilt header has one byte for the length.
    if (data.size() > kMaxData) throw KsError("Compressed data too long!");
    Bytes out{kStart, static_cast<unsigned char>(data.size()), static_cast<unsigned char>(frame[2] & ~kCompressed)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void mask(Bytes& frame, const std::optional<SessionKey>& key, std::size_t dataCount) {
    if (!key) return;
    // XOR is its own inverse, so the same call masks and unmasks. The header stays plain, which
    // lets the receiver read N before it has the key at work.
    for (std::size_t i = 0; i < dataCount && kHeader + i < frame.size(); ++i) frame[kHeader + i] ^= (*key)[i % 4];
}

Bytes codeFrame(unsigned char command, const Bytes& data, const std::optional<SessionKey>& key) {
    Bytes plain{kStart, static_cast<unsigned char>(data.size()), command};
    plain.insert(plain.end(), data.begin(), data.end());
    // Compression comes before the mask, since a key of differing bytes would break up the runs.
    Bytes frame = compress(plain);
    mask(frame, key, frame.size() - kHeader);
    // Computed over the masked bytes without the start byte, so a frame can be checked without the
    // key.
    frame.push_back(crc(frame.data() + 1, frame.size() - 1));
    return frame;
}

Bytes decodeFrame(const Bytes& received, const std::optional<SessionKey>& key) {
    // The shortest frame is a header and a CRC; the check also keeps the data count below from
    // going under zero.
    if (received.size() < kHeader + 1) throw KsError("Wrong length!");
    Bytes frame(received.begin(), received.end() - 1);
    mask(frame, key, frame.size() - kHeader);
    return decompress(frame);
}

bool crcMatches(const Bytes& frame) {
    return frame.size() >= 2 && crc(frame.data() + 1, frame.size() - 2) == frame.back();
}

long decodeDate(const Bytes& data, TypeData type, int pos, const tools::ClockTimeEvidence& evidence) {
    if (type != E9_ULONGDt && type != E9_ULONGDt_36) throw KsError("EConv:");
    requireInside(data, type, pos);
    using C = tools::Converter;
    // The two date types hold the same packed word and differ only in byte order.
    const std::uint32_t word = type == E9_ULONGDt ? C::GetUInt32BigEndianChecked(data.data(), data.size(), pos)
                                                  : C::GetUInt32Checked(data.data(), data.size(), pos);
    // The foundation's packed date: 2-second steps, minutes, hours, day,
    // month and year since 2000 from the low bits up; a year past 2063 is none.
    return C::decodeIntToDateTime(static_cast<int>(word), evidence);
}

double decodeValue(const Bytes& data, TypeData type, int pos) {
    // bcdValue and shortFloat read through a bare pointer and rely on this check.
    requireInside(data, type, pos);
    const unsigned char* buf = data.data();
    std::size_t len = data.size();
    using C = tools::Converter;
    switch (type) {
    case E9_UINT_BIT:
    case E9_UINT_36: return C::GetUShortChecked(buf, len, pos);
    case E9_UINT: return C::GetUShortBigEndianChecked(buf, len, pos);
    case E9_ULONG_BIT: return C::GetUInt32Checked(buf, len, pos);
    case E9_LnDoubl_36: {
        // The low half comes first. The bits are then copied into the double with memcpy, as
        // reading them through a cast pointer would be undefined.
        std::uint64_t bits = static_cast<std::uint32_t>(C::GetUInt32Checked(buf, len, pos)) |
                             (static_cast<std::uint64_t>(C::GetUInt32Checked(buf, len, pos + 4)) << 32);
        double value;
        static_assert(sizeof value == sizeof bits, "IEEE 754 double");
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    case E9_BCD: return bcdValue(buf + pos);
    case E9_SFloat: return shortFloat(buf + pos);
    case E9_SFloat_36: return C::getShortFloatChecked(buf, len, pos);
    case E9_ULONGDt:
    case E9_ULONGDt_36: return static_cast<double>(decodeDate(data, type, pos, tools::ClockTimeEvidence::none()));
    }
    throw KsError("EConv:");
}

}  // namespace ks
}  // namespace protocol
