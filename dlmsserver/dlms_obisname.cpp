/*
 * Reads a six-byte object name from a buffer or from separated decimal text, and turns it into a
 * number that can be compared and described. Both readers check their input before they touch the
 * held bytes, so a refused name leaves the old one in place. The description is found by comparing
 * the name's number with a fixed table, whose entries are built by the same packing function.
 */
#include "dlms_obisname.h"

#include <list>
#include <memory>
#include <vector>

#include "utils.h"

namespace {

struct RequestName {
    long long number;
    const char* description;
};

// F is fixed at 255, the value getType() gives to each F except 0, so a table entry matches all
// those names.
constexpr long long obis(int a, int b, int c, int d, int e) { return dlms_OBISNAME::number(a, b, c, d, e, 255); }

const char* const somethingRequest = "Запрос чего-то";

// Searched from the top with the first match taken, so each number should appear once.
const RequestName requestNames[] = {
    {obis(0, 0, 1, 0, 0), "Запрос времени."},
    {obis(0, 0, 0, 1, 1), "Запрос количества записей показаний потребления"},
    {obis(0, 0, 96, 1, 255), "Запрос серийного номера счетчика"},
    {obis(0, 0, 97, 97, 1), "Запрос фатальных ошибок"},
    {obis(0, 0, 97, 97, 2), "Запрос нефатальных ошибок"},
    {obis(0, 0, 98, 133, 5), "Запрос Demand registers"},
    {obis(0, 0, 98, 133, 61), somethingRequest},
    {obis(0, 0, 98, 133, 62), somethingRequest},
    {obis(0, 0, 98, 133, 63), somethingRequest},
    {obis(0, 0, 98, 133, 64), somethingRequest},
    {obis(0, 0, 98, 133, 65), somethingRequest},
    {obis(0, 0, 98, 135, 4), "Запрос потреблений"},
    {obis(0, 0, 99, 1, 0), "Запрос профиля нагрузки"},
    {obis(0, 0, 99, 98, 0), "Запрос журнала событий"},
    {obis(0, 0, 99, 128, 1), "Запрос параметров профиля нагрузки"},
    {obis(0, 0, 133, 0, 2), "Запрос параметров каналов учета(др)"},
    {obis(0, 0, 136, 0, 1), "Запрос параметров счетчика"},
    {obis(0, 0, 136, 0, 2), "Запрос параметров каналов учета"},
    {obis(0, 0, 142, 1, 1), "Запрос версии ПО счетчика"},
    {obis(0, 1, 98, 1, 0), "Запрос показаний потребления"},
    {obis(1, 1, 14, 7, 0), "Запрос частоты"},
    {obis(1, 1, 98, 128, 1), "Запрос фазных углов"},
    {obis(1, 1, 98, 128, 2), "Запрос тока и напряжения нейтрали"},
    {obis(1, 1, 98, 128, 3), "Запрос всех мощностей"},
    {obis(1, 1, 98, 128, 4), "Запрос токов и напряжений на фазах"},
    {obis(1, 1, 98, 128, 5), "Запрос коэффициентов мощности"},
    {obis(1, 1, 98, 128, 6), "Запрос phase offset"},
    {obis(1, 1, 98, 134, 3), "Запрос RMS"},
    {obis(1, 1, 98, 135, 1), "Запрос частот"},
    {obis(1, 1, 98, 135, 2), "Запрос температур"},
    {obis(255, 255, 98, 133, 1), "Запрос текущих показаний потребления по зонам"},
    {obis(255, 255, 98, 133, 2), "Запрос общих текущих показаний потребления"},
};

}  // namespace

void dlms_OBISNAME::setBytes(const unsigned char* name) {
    // Appending without clearing would leave more than six bytes, and getType() would then answer
    // -1. The argument must point at six readable bytes.
    bytes_.clear();
    bytes_.add_back(name, nameSize);
}

bool dlms_OBISNAME::fromArray(const unsigned char* buffer, int size, int position) {
    // A negative position is refused before the subtraction, which then gives the bytes left: size
    // 10 and position 5 leave 5, one too few.
    if (buffer == nullptr || position < 0 || size - position < nameSize) return false;
    setBytes(buffer + position);
    return true;
}

bool dlms_OBISNAME::fromString(const std::string& text, const std::string& separator) {
    // The length test is only a quick first filter; the field count below decides.
    if (text.size() < static_cast<std::size_t>(nameSize) || separator.empty()) return false;
    std::unique_ptr<std::list<std::string>> fields = tools::Converter::splitstring(text, separator);
    if (!fields || fields->size() < static_cast<std::size_t>(nameSize)) return false;
    std::vector<unsigned char> name;
    for (const std::string& field : *fields) {
        // Fields after the sixth are ignored, not refused.
        if (name.size() == static_cast<std::size_t>(nameSize)) break;
        // Only the low byte is kept, so a field of 256 becomes 0.
        name.push_back(static_cast<unsigned char>(tools::Converter::GetInt32s(field) & 0xFF));
    }
    setBytes(name.data());
    return true;
}

std::string dlms_OBISNAME::toString(const std::string& separator) const {
    std::string text;
    for (int i = 0; i < bytes_.getSize(); ++i) {
        if (i > 0) text += separator;
        text += std::to_string(bytes_[i]);
    }
    return text;
}

long long dlms_OBISNAME::getType() const {
    if (bytes_.getSize() != nameSize) return -1;
    // F keeps two classes, zero and everything else. For example 0.0.1.0.0.7 gives 2^24 + 255 =
    // 16777471, the table's first entry, while 0.0.1.0.0.0 gives 16777216 and matches no entry.
    int f = bytes_[5] == 0 ? 0 : 255;
    return number(bytes_[0], bytes_[1], bytes_[2], bytes_[3], bytes_[4], f);
}

std::string dlms_OBISNAME::getTypeDescr() const {
    long long type = getType();
    for (const RequestName& name : requestNames) {
        if (name.number == type) return name.description;
    }
    // An absent name also ends here: its type -1 equals no table number, and its text part is
    // empty.
    return "Неизвестный тип запроса: " + toString(".");
}
