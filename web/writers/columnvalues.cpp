#include "writers/columnvalues.h"

#include "system/networksettings.h"
#include "templates/datetext.h"
#include "templates/formnumbers.h"
#include "templates/querycells.h"

namespace {

enum class Kind { Integer, Sign, IPv4, Date, DateTime, Time };

struct ColumnKind {
    const char* column;
    Kind kind;
    bool required;  // an empty value is refused
    long long min = 0;
    long long max = 0;
};

constexpr long long kMaxId = 2147483647;
constexpr long long kHourMs = 3600000;
constexpr long long kDaySeconds = 86400;

// Identifiers and links must be set; a setting left empty means "not set",
// as the forms send it for a port without RS or IP part.
const ColumnKind kKinds[] = {
    {"idSchet", Kind::Integer, true, 0, kMaxId},
    {"idUSPD", Kind::Integer, true, 0, kMaxId},
    {"idPorts", Kind::Integer, true, 0, kMaxId},
    {"idTask", Kind::Integer, true, 0, kMaxId},
    {"idPort", Kind::Integer, true, 0, kMaxId},
    {"idGR", Kind::Integer, true, 0, kMaxId},
    {"idFiders", Kind::Integer, true, 0, kMaxId},
    {"Dr", Kind::Integer, true, 1, 10},
    {"znak", Kind::Sign, true},
    {"idTypeSchet", Kind::Integer, false, 0, kMaxId},
    {"idGRCOM", Kind::Integer, false, 0, kMaxId},
    {"idTypePort", Kind::Integer, false, 0, kMaxId},
    {"NeedSync", Kind::Integer, false, 0, 1},
    {"useextparam", Kind::Integer, false, 0, 1},
    {"isModem", Kind::Integer, false, 0, 1},
    {"active", Kind::Integer, false, 0, 1},
    {"idSector", Kind::Integer, false, 0, 1},
    {"StartMode", Kind::Integer, false, 0, 1},
    {"isdefault", Kind::Integer, false, 0, 1},
    {"MinSync", Kind::Integer, false, 0, kDaySeconds},
    {"MaxSync", Kind::Integer, false, 0, kDaySeconds},
    {"DayCount", Kind::Integer, false, 0, 36500},
    {"ASDU", Kind::Integer, false, 0, 65535},
    {"RSPort", Kind::Integer, false, 0, kMaxId},
    {"RSSpeed", Kind::Integer, false, 0, 4000000},
    {"IPAdres", Kind::IPv4, false},
    {"IPPort", Kind::Integer, false, 1, 65535},
    {"Period", Kind::Integer, false, 0, 525600},  // also the period of a poll setting
    {"RepeatCnt", Kind::Integer, false, 0, 1000},
    {"ReadTm", Kind::Integer, false, 0, kHourMs},
    {"WriteTm", Kind::Integer, false, 0, kHourMs},
    {"WriteDelay", Kind::Integer, false, 0, kHourMs},
    {"HandHTm", Kind::Integer, false, 0, kHourMs},
    {"TimeOffset", Kind::Integer, false, -kDaySeconds, kDaySeconds},
    {"PortMode", Kind::Integer, false, 0, kMaxId},
    {"EType", Kind::Integer, false, 0, kMaxId},
    {"dt_start", Kind::Date, false},
    {"dt_end", Kind::Date, false},
    {"LastConn", Kind::DateTime, false},
    {"modify_date", Kind::DateTime, false},
    {"deep", Kind::Integer, false, 0, 36500},
    {"StartTime", Kind::Time, false},
    {"EndTime", Kind::Time, false},
};

const ColumnKind* kindOf(const std::string& column) {
    for (const ColumnKind& entry : kKinds)
        if (sameColumn(column, entry.column)) return &entry;
    return nullptr;
}

// The text with "%3A" read as ":", as the date readers take it.
std::string withColons(std::string text) {
    for (size_t at = text.find("%3A"); at != std::string::npos; at = text.find("%3A", at + 1)) text.replace(at, 3, ":");
    return text;
}

// A date that names a real day (and time): the text the time reads back as.
bool isDate(const std::string& text, bool withTime) {
    const long time = dateStrToInt(text, withTime);
    return time != 0 && dateIntToStr(time, withTime) == withColons(text);
}

bool isTime(const std::string& text) {
    const std::string clock = withColons(text);
    return testTime(clock) && getTimeIntToStr(getTimeStrToInt(clock)) == clock;
}

bool fits(const ColumnKind& kind, const std::string& value) {
    long long number = 0;
    switch (kind.kind) {
        case Kind::Integer: return integerValue(value, number) && number >= kind.min && number <= kind.max;
        case Kind::Sign: return integerValue(value, number) && (number == 1 || number == -1);
        case Kind::IPv4: return isDottedIPv4(value);
        case Kind::Date: return isDate(value, false);
        case Kind::DateTime: return isDate(value, true);
        case Kind::Time: return isTime(value);
    }
    return false;
}

std::string expected(const ColumnKind& kind) {
    switch (kind.kind) {
        case Kind::Integer:
            return "целое число от " + std::to_string(kind.min) + " до " + std::to_string(kind.max);
        case Kind::Sign: return "1 или -1";
        case Kind::IPv4: return "IP-адрес вида 192.168.0.1";
        case Kind::Date: return "дата ДД.ММ.ГГГГ";
        case Kind::DateTime: return "дата и время ДД.ММ.ГГГГ ЧЧ:ММ:СС";
        case Kind::Time: return "время ЧЧ:ММ:СС";
    }
    return "";
}

}  // namespace

// An edit form shows a setting that was never set as "NULL".
bool isUnsetSetting(const std::string& column, const std::string& value) {
    const ColumnKind* kind = kindOf(column);
    return kind && !kind->required && (value.empty() || value == "NULL");
}

std::string columnValueFault(const std::string& column, const std::string& value) {
    const ColumnKind* kind = kindOf(column);
    if (!kind || isUnsetSetting(column, value) || (!value.empty() && fits(*kind, value))) return "";
    return "Неверное значение поля " + column + ": ожидается " + expected(*kind) + ".";
}
