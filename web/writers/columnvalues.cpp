/*
 * Decides which form values each configuration column takes and turns an accepted value into what
 * is stored and bound. One constant table of kinds drives everything: kindOf looks a column up,
 * fits tests the value, and expected words the same rule for the fault. A writer asks
 * columnValueFault for the reason or storedValue for the converted text, then passes that text to
 * boundValue. Nothing here touches the data base or keeps state between calls.
 */
#include "writers/columnvalues.h"

#include <vector>

#include "system/networksettings.h"
#include "templates/datetext.h"
#include "templates/formnumbers.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"

namespace {

enum class Kind { Integer, Sign, Ratio, IPv4, Date, DateTime, Time, Text };

// min and max default to 0 and mean something for Integer, Ratio and Text alone; a Ratio ignores
// min, since its lower bound is always "greater than 0".
struct ColumnKind {
    const char* column;
    Kind kind;
    bool required;  // an empty value is refused
    long long min = 0;
    long long max = 0;  // for text, the most bytes it holds
};

struct TableKinds {
    const char* table;
    std::vector<ColumnKind> columns;
};

constexpr long long kMaxId = 2147483647;  // the programs read ids as 32-bit numbers
constexpr long long kHourMs = 3600000;
constexpr long long kDaySeconds = 86400;
// Counted in days, 100 * 365, unlike the limits above, which are in milliseconds and seconds.
constexpr long long kHundredYears = 36500;
constexpr long long kYearMinutes = 525600;
constexpr long long kLargestRatio = 1000000;

ColumnKind id(const char* column) { return {column, Kind::Integer, true, 0, kMaxId}; }
ColumnKind link(const char* column) { return {column, Kind::Integer, false, 0, kMaxId}; }
// A flag is the number 0 or 1; left empty it counts as unset, which boundValue turns into NULL
// rather than 0.
ColumnKind flag(const char* column) { return {column, Kind::Integer, false, 0, 1}; }
ColumnKind number(const char* column, long long min, long long max) { return {column, Kind::Integer, false, min, max}; }
ColumnKind text(const char* column, long long bytes) { return {column, Kind::Text, false, 0, bytes}; }
// For kinds without a range. A Text made this way would have max 0 and take no characters, so
// texts go through text() with their byte limit.
ColumnKind of(const char* column, Kind kind) { return {column, kind, false}; }

// Identifiers and links must be set; a setting left empty means "not set",
// as the forms send it for a port without RS or IP part. Texts the programs
// copy into fixed fields (passwords, the modem string) fit them.
const std::vector<TableKinds>& tableKinds() {
    // Built on the first call and kept for the life of the program. kindOf hands out pointers into
    // these vectors, so they must stay constant.
    static const std::vector<TableKinds> tables = {
        {"t_Schet",
         {id("idSchet"), id("idFiders"), link("idTypeSchet"), link("idGRCOM"), number("Serial", 0, kMaxId),
          number("CallNum", 0, kMaxId), text("Passw", 20), text("SysPassw", 20), flag("NeedSync"),
          number("MinSync", 0, kDaySeconds), number("MaxSync", 0, kDaySeconds), of("dt_start", Kind::Date),
          of("dt_end", Kind::Date), text("NP", 20), flag("useextparam"), number("DayCount", 0, kHundredYears),
          of("modify_date", Kind::DateTime)}},
        {"t_Fiders",
         {id("idFiders"),
          {"ki_h", Kind::Ratio, true, 0, kLargestRatio},
          {"ki_l", Kind::Ratio, true, 0, kLargestRatio},
          {"ku_h", Kind::Ratio, true, 0, kLargestRatio},
          {"ku_l", Kind::Ratio, true, 0, kLargestRatio},
          link("idObjects"), text("NameFider", 200)}},
        {"t_Ports",
         {id("idPorts"), id("idUSPD"), link("idTypePort"), text("NamePorts", 200), link("RSPort"),
          number("RSSpeed", 0, 4000000), of("IPAdres", Kind::IPv4), number("IPPort", 1, 65535),
          text("ModemStr", 103), flag("isModem"), flag("active"), flag("idSector"),
          number("Period", 0, kYearMinutes), number("RepeatCnt", 0, 1000), number("ReadTm", 0, kHourMs),
          number("WriteTm", 0, kHourMs), number("WriteDelay", 0, kHourMs), number("HandHTm", 0, kHourMs),
          number("TimeOffset", -kDaySeconds, kDaySeconds), link("PortMode"), flag("StartMode"), link("EType"),
          of("LastConn", Kind::DateTime), of("modify_date", Kind::DateTime)}},
        {"t_PortDescr", {id("idPorts"), id("idFiders")}},
        {"t_SystemUSPD",
         {id("idUSPD"), text("NameUSPD", 200), text("Descr", 200), number("ASDU", 0, 65535),
          number("MinSync", 0, kDaySeconds), number("MaxSync", 0, kDaySeconds), flag("use101"), link("DBType"),
          link("idPorts"), link("EType"), of("last_update", Kind::DateTime), of("modify_date", Kind::DateTime)}},
        {"t_SostavUSPD", {id("idUSPD"), id("idFiders")}},
        {"t_PortsTask",
         {id("idTask"), id("idPort"), of("StartTime", Kind::Time), of("EndTime", Kind::Time), flag("isdefault")}},
        {"t_schetextparam",
         {id("idSchet"), {"idTable", Kind::Integer, true, 0, 5}, flag("active"), number("deep", 0, kHundredYears),
          number("period", 0, kYearMinutes), of("lastconn", Kind::DateTime)}},
        {"t_uppd", {id("ObjectAlias"), id("FiderAlias"), id("idFiders"), {"isgroup", Kind::Integer, true, 0, 1}}},
        {"gr_sostav", {id("idGR"), id("idFiders"), {"Dr", Kind::Integer, true, 1, 10}, {"znak", Kind::Sign, true}}},
        {"t_SysParam",
         {id("idParam"), text("ParamName", 50), text("Val", 50), text("ParamDescr", 200),
          number("ParamType", 0, 3)}},
    };
    return tables;
}

// The column is sought only under its own table, because the same name can have other rules
// elsewhere: MinSync is in two tables and isdefault in one. Null means the column takes no value
// at all, and callers must test for it.
const ColumnKind* kindOf(const std::string& table, const std::string& column) {
    for (const TableKinds& entry : tableKinds()) {
        if (!sameColumn(table, entry.table)) continue;
        for (const ColumnKind& kind : entry.columns)
            if (sameColumn(column, kind.column)) return &kind;
    }
    return nullptr;
}

// The text with "%3A" read as ":", as the date readers take it.
std::string withColons(std::string text) {
    // The search goes on behind the colon just written, so "10%3A20%3A30" becomes "10:20:30" in
    // two steps. Only the upper-case form "%3A" is replaced.
    for (size_t at = text.find("%3A"); at != std::string::npos; at = text.find("%3A", at + 1)) text.replace(at, 3, ":");
    return text;
}

// A date that names a real day (and time): the text the time reads back as.
bool isDate(const std::string& text, bool withTime) {
    // Reading alone is not trusted: the time is written out again and must give the same text, so
    // a day the reader would shift, such as 31.02, does not pass. A result of 0 counts as
    // unreadable, so the moment 0 itself cannot be entered.
    const long time = dateStrToInt(text, withTime);
    return time != 0 && dateIntToStr(time, withTime) == withColons(text);
}

bool isTime(const std::string& text) {
    const std::string clock = withColons(text);
    // testTime comes first so that getTimeStrToInt is given only text that passed it; the
    // comparison then demands the exact spelling the clock prints.
    return testTime(clock) && getTimeIntToStr(getTimeStrToInt(clock)) == clock;
}

// The bytes of the UTF-8 character that begins with lead; 0 for a byte that
// begins none.
size_t characterLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could begin only overlong forms, and bytes above 0xF4 would lie beyond
    // U+10FFFF. These, and continuation bytes standing where a character should begin, end at 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Printable UTF-8: whole characters, none of them a control character.
bool isPrintableText(const std::string& value) {
    for (size_t at = 0; at < value.size();) {
        const unsigned char lead = static_cast<unsigned char>(value[at]);
        const size_t length = characterLength(lead);
        // A length of 0 must be refused here, or the loop would never advance. The size check
        // comes before the continuation bytes are read, so a character cut off at the end of the
        // value is refused without reading past it.
        if (length == 0 || at + length > value.size() || lead < 0x20 || lead == 0x7F) return false;
        // Continuation bytes have the bits 10xxxxxx. "Я" is D0 AF: D0 announces two bytes, and AF
        // & C0 gives 80, so it passes.
        for (size_t next = 1; next < length; ++next)
            if ((static_cast<unsigned char>(value[at + next]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// Tests a value that was set; empty values are settled by the callers beforehand, since Text would
// accept one here.
bool fits(const ColumnKind& kind, const std::string& value) {
    long long whole = 0;
    double decimal = 0;
    switch (kind.kind) {
        // integerValue has to succeed before whole is compared. For IPPort, "0" falls below the
        // minimum 1 and "70000" exceeds 65535, so both are refused.
        case Kind::Integer: return integerValue(value, whole) && whole >= kind.min && whole <= kind.max;
        case Kind::Sign: return integerValue(value, whole) && (whole == 1 || whole == -1);
        case Kind::Ratio: return decimalValue(value, decimal) && decimal > 0 && decimal <= kind.max;
        case Kind::IPv4: return isDottedIPv4(value);
        case Kind::Date: return isDate(value, false);
        case Kind::DateTime: return isDate(value, true);
        case Kind::Time: return isTime(value);
        // The limit counts bytes, not letters: a Passw of 20 bytes holds 20 Latin letters but only
        // 10 Cyrillic ones.
        case Kind::Text: return value.size() <= static_cast<size_t>(kind.max) && isPrintableText(value);
    }
    return false;
}

// Puts the rule of fits into words, kind by kind, so a change to one needs the same change in the
// other. For IPPort it gives "целое число от 1 до 65535".
std::string expected(const ColumnKind& kind) {
    switch (kind.kind) {
        case Kind::Integer:
            return "целое число от " + std::to_string(kind.min) + " до " + std::to_string(kind.max);
        case Kind::Sign: return "1 или -1";
        case Kind::Ratio: return "число больше 0 и не больше " + std::to_string(kind.max);
        case Kind::IPv4: return "IP-адрес вида 192.168.0.1";
        case Kind::Date: return "дата ДД.ММ.ГГГГ";
        case Kind::DateTime: return "дата и время ДД.ММ.ГГГГ ЧЧ:ММ:СС";
        case Kind::Time: return "время ЧЧ:ММ:СС";
        case Kind::Text: return "текст без управляющих символов, не длиннее " + std::to_string(kind.max) + " байт";
    }
    return "";
}

}  // namespace

// False for an unknown column and for a required one, whatever the value. The word "NULL" is
// matched exactly, in any optional column, so a text setting cannot hold that word.
bool isUnsetSetting(const std::string& table, const std::string& column, const std::string& value) {
    const ColumnKind* kind = kindOf(table, column);
    return kind && !kind->required && (value.empty() || value == "NULL");
}

std::string columnValueFault(const std::string& table, const std::string& column, const std::string& value) {
    const ColumnKind* kind = kindOf(table, column);
    if (!kind) return notAFieldFault(column);
    // An empty value that gets past isUnsetSetting belongs to a required column, so it is a fault
    // without asking fits.
    if (isUnsetSetting(table, column, value) || (!value.empty() && fits(*kind, value))) return "";
    return "Неверное значение поля " + std::string(kind->column) + ": ожидается " + expected(*kind) + ".";
}

bool storedValue(const std::string& table, const std::string& column, const std::string& value, std::string& stored) {
    // stored is overwritten even when the value is then refused, so callers must look at the
    // result before using it.
    stored = value;
    if (isUnsetSetting(table, column, value)) {
        stored.clear();
        return true;
    }
    if (!columnValueFault(table, column, value).empty()) return false;
    // kindOf cannot be null here: an unknown column already produced a fault above.
    switch (kindOf(table, column)->kind) {
        case Kind::Date: stored = std::to_string(dateStrToInt(value, false)); break;
        case Kind::DateTime: stored = std::to_string(dateStrToInt(value, true)); break;
        case Kind::Time: stored = std::to_string(getTimeStrToInt(value)); break;
        default: break;
    }
    return true;
}

// Only Integer columns turn the empty text into NULL; dates, addresses and texts keep it as it is.
// An unknown column binds the text unchanged.
tools::SqlValue boundValue(const std::string& table, const std::string& column, const std::string& stored) {
    const ColumnKind* kind = kindOf(table, column);
    if (stored.empty() && kind && kind->kind == Kind::Integer) return tools::SqlValue();
    return tools::SqlValue(stored);
}

std::string notAFieldFault(const std::string& name) {
    // The name comes from the request and lands in a page, so it is escaped; columnValueFault
    // prints the column name from the table and needs no escaping.
    return "Поле " + htmlEscape(name) + " не может быть задано этой формой.";
}
