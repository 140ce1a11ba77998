/*
 * Builds outgoing messages, takes replies apart and converts the meter's numbers and times. On the
 * way out encryptMessage picks the layout and packMessage adds the block check. On the way in
 * getMessageFormat classifies a message and decryptMessage cuts out its parts, but neither
 * verifies the block check; isCheckedDataMessage does that. Meter times count seconds of a wall
 * clock, not of UTC, so the time functions must agree on the offset that meterOffsetAt gives.
 */
#include "a1140_utils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bcd.h"
#include "clock/calendardays.h"
#include "iecframe.h"
#include "utils.h"

namespace protocol {

namespace Util {

namespace {

constexpr long kMeterOffset = 7200;          // the meter's wall clock against UTC
constexpr long kMeterSummerOffset = 10800;   // the same while the host keeps summer time

Frame one(unsigned char byte) { return Frame(&byte, 1); }

// The data range of a message: after its first STX (or from 0 without one)
// up to its first ETX.
Frame dataRange(Frame message) {
    // In SOH R 1 STX ( ) ETX BCC the STX is at 3 and the ETX at 6, so the range starts at 4 and is
    // 2 bytes long.
    message.find_reset();
    const int stx = message.find_next_pos(one(STX));
    message.find_reset();
    const int etx = message.find_next_pos(one(ETX));
    const int start = stx < 0 ? 0 : stx + 1;
    return message.subdiv(start, etx - start);
}

// Takes both letter cases and reports a bad character as -1, which toNum does not.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Frame text(const std::string& characters) {
    return Frame(reinterpret_cast<const unsigned char*>(characters.data()), static_cast<int>(characters.size()));
}

std::string str(const Frame& frame) {
    if (frame.getSize() == 0) return "";
    return std::string(reinterpret_cast<const char*>(frame.getValue()), static_cast<std::size_t>(frame.getSize()));
}

Frame BCC(const Frame& frame) {
    if (frame.getSize() == 0) return Frame();
    return one(protocol::BCC(frame.getValue(), static_cast<std::size_t>(frame.getSize())));
}

Frame packMessage(const Frame& command, const Frame& data) {
    // The check byte is computed once ETX is in place, because it covers ETX too.
    Frame message = one(SOH) + command + one(STX) + data + one(ETX);
    return message + BCC(message);
}

// Only mfCommand uses the second part. An empty first part turns mfRequest into the general
// sign-on "/?!" with CR LF.
Frame encryptMessage(MFormat kind, const MessageParts& parts) {
    const Frame crLf = text("\r\n");
    switch (kind) {
    case mfRequest: return text("/?") + parts[0] + text("!") + crLf;
    case mfOptionSelect: return one(ACK) + parts[0] + crLf;
    case mfCommand: return packMessage(parts[0], parts[1]);
    case mfBreak: return text(breakFrame());
    default: return Frame();
    }
}

MFormat getMessageFormat(const Frame& message) {
    const int size = message.getSize();
    if (size == 0) return mfNone;
    switch (message[0]) {
    case '/':
        // A "/" not followed by "?" is the meter's identification line, reported under the same
        // kind as an option select.
        if (message[1] == '?') return mfRequest;
        return size > 1 ? mfOptionSelect : mfAck;
    case ACK: return size > 1 ? mfOptionSelect : mfAck;
    case NAK: return mfNak;
    case SOH: return mfCommand;
    case STX: return mfData;
    default: return mfNone;
    }
}

MessageParts decryptMessage(const Frame& message) {
    switch (getMessageFormat(message)) {
    // The two bytes after SOH are the command, such as R1.
    case mfCommand: return {message.subdiv(1, 2), dataRange(message)};
    case mfData: return {dataRange(message), Frame()};
    default: return {Frame(), Frame()};
    }
}

bool isCheckedDataMessage(const Frame& message) {
    const int size = message.getSize();
    // Three bytes is the shortest form, STX ETX BCC without data; testing the size first keeps the
    // index size - 2 in range.
    return size >= 3 && message[0] == STX && message[size - 2] == ETX &&
           isCorrectBCC(message.getValue(), static_cast<std::size_t>(size), message[size - 1]);
}

int toHex(const Frame& characters) {
    if (characters.getSize() < 2) return 0;
    // "1F" gives 1 * 16 + 15 = 31.
    return (toNum(static_cast<char>(characters[0])) * 16 + toNum(static_cast<char>(characters[1]))) & 0xFF;
}

unsigned char fromHex(const char* characters) {
    if (characters == nullptr) return 0;
    // The same "1F" gives 15 * 16 + 1 = 241 here. Two characters must be readable at the pointer.
    return static_cast<unsigned char>(toNum(characters[1]) * 16 + toNum(characters[0]));
}

unsigned char toNum(char character) {
    if (character >= 'A' && character <= 'F') return static_cast<unsigned char>(character - 'A' + 10);
    // There is no check: only 0 to 9 and capital A to F give a digit value, so callers must pass
    // nothing else.
    return static_cast<unsigned char>(character - 48);
}

int toInt(const Frame& characters) {
    if (characters.getSize() == 0) return -1;
    // Reading stops at the first character that is not part of the number: "12)" gives 12, and
    // text that starts with no number gives 0.
    return std::atoi(str(characters).c_str());
}

int xtoi(const char* text, int* result) {
    if (text == nullptr || *text == '\0') return 1;
    const std::size_t length = std::char_traits<char>::length(text);
    if (length > 8) return 2;
    unsigned value = 0;
    unsigned weight = 1;
    int status = 0;
    // Runs from the last digit to the first, so a bad character leaves the value of what stands to
    // its right: "1G2" stores 2 and returns 4.
    for (std::size_t i = length; i-- > 0; weight *= 16) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            status = 4;
            break;
        }
        value += static_cast<unsigned>(digit) * weight;
    }
    // Eight digits from 80000000 up come out negative, which CurrentValReq::toTime relies on to
    // turn such times away.
    if (result) *result = static_cast<int>(value);
    return status;
}

std::string Byte2Hex(unsigned char byte) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    return digits;
}

double _pow(int base, int exponent) {
    double result = 1.0;
    for (int i = 0; i < std::abs(exponent); ++i) result *= base;
    return exponent < 0 ? 1.0 / result : result;
}

double GetBcd8Value(const unsigned char* bytes, int pos) {
    if (bytes == nullptr || pos < 0) return 0.0;
    const unsigned char* field = bytes + pos;
    const auto mantissa = static_cast<double>(tools::bcdNibblesUpToNonDigit(field, 0, 5));
    const auto exponent = static_cast<int>(tools::bcdNibblesUpToNonDigit(field, 5, 1));
    // Digits 12345 with exponent digit 4 give 12345 * 10^-2 = 123.45.
    return mantissa * _pow(10, exponent - 6);
}

namespace {

// The offset follows the host's summer time at t, so it has to be looked up for each instant and
// not once per session.
long meterOffsetAt(long t) { return tools::inSummerTime(t) ? kMeterSummerOffset : kMeterOffset; }

}  // namespace

Frame DateTime1970ToStr(long t) {
    const long meterSeconds = t + meterOffsetAt(t);
    // Eight digits even before 1978, so the byte groups always line up.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(meterSeconds) & 0xFFFFFFFFUL);
    // Swaps the byte pairs but not the digits within a pair: 12345678 becomes "78563412".
    const std::string reordered = std::string(hex + 6, 2) + std::string(hex + 4, 2) + std::string(hex + 2, 2) +
                                  std::string(hex, 2);
    return text(reordered);
}

long BytesToDateTime1970(const unsigned char* bytes, int pos, const tools::ClockTimeEvidence& evidence) {
    if (bytes == nullptr || pos < 0) return 0;
    const std::time_t wallClock = tools::Converter::GetUInt32(bytes, pos);
    std::tm fields{};
    // gmtime_r only splits the count into date and time fields without applying a zone;
    // localMomentOf then reads those fields as host local time. A raw zero gets no special
    // treatment, so callers must test for it beforehand.
    gmtime_r(&wallClock, &fields);
    return tools::localMomentOf(fields, evidence);
}

long InstantShowingWallClockOf(long t) {
    std::time_t when = t;
    std::tm fields{};
    localtime_r(&when, &fields);
    const long wallClock = static_cast<long>(timegm(&fields));
    for (long offset : {kMeterOffset, kMeterSummerOffset}) {
        // An offset counts only if DateTime1970ToStr would apply it at the resulting instant. With
        // the host two hours ahead of UTC in winter, noon local is 12:00 as a wall clock, and
        // 12:00 less 7200 seconds is 10:00 UTC, which is t again. The winter offset is tried first
        // and wins where both fit.
        if (meterOffsetAt(wallClock - offset) == offset) return wallClock - offset;
    }
    return t;
}

long EmptyTime(long t) { return tools::Converter::EmptyTime(t); }

}  // namespace Util

}  // namespace protocol
