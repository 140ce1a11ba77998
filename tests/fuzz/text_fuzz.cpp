// Arbitrary text for the converters that read numbers, dates and hex out of
// configuration values, web forms and data-base texts, and arbitrary bytes
// for the checked binary readers and the packed BCD readers. The first byte
// picks a width, a position or a count.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bcd.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tools::Converter;
    if (size < 1) return 0;
    const int choice = data[0];
    const unsigned char* bytes = data + 1;
    const std::size_t length = size - 1;
    std::string text(reinterpret_cast<const char*>(bytes), length);

    Converter::GetInt32s(text);
    Converter::StrToFloat(text);
    Converter::dateStrToInt(text, true);
    Converter::dateStrToInt(text, false);
    if (Converter::parseHexStr(text, choice % 64).size() != static_cast<std::size_t>(choice % 64)) __builtin_trap();
    Converter::splitstring(text, std::string(1, static_cast<char>(choice)));

    int pos = choice - 16;
    Converter::GetInt16Checked(bytes, length, pos);
    Converter::GetUShortChecked(bytes, length, pos);
    Converter::GetInt32Checked(bytes, length, pos);
    Converter::GetUInt32Checked(bytes, length, pos);
    Converter::GetInt64Checked(bytes, length, pos);
    Converter::getShortFloatChecked(bytes, length, pos);
    Converter::getDoubleChecked(bytes, length, pos);
    Converter::decodeIntToDateTimeChecked(bytes, length, pos);
    Converter::GetUShortBigEndianChecked(bytes, length, pos);
    Converter::GetInt16BigEndianChecked(bytes, length, pos);
    Converter::GetUInt32BigEndianChecked(bytes, length, pos);
    Converter::GetInt32BigEndianChecked(bytes, length, pos);
    Converter::GetUInt64BigEndianChecked(bytes, length, pos);
    Converter::getFloatBigEndianChecked(bytes, length, pos);
    Converter::GetUIntBigEndianChecked(bytes, length, pos, choice % 10);

    int count = std::min<int>(static_cast<int>(length), choice % 12);
    tools::bcdDigitPairsToNumber(bytes, count, tools::BcdOrder::MostSignificantFirst);
    tools::bcdDigitPairsToNumber(bytes, count, tools::BcdOrder::LeastSignificantFirst);
    for (std::size_t i = 0; i < length; ++i) {
        tools::bcdByteArithmetic(bytes[i]);
        tools::bcdByteUpToNonDigit(bytes[i]);
    }
    if (length >= 4) Converter::decodeIntToDateTime(static_cast<int>(Converter::GetUInt32(bytes)));
    return 0;
}
