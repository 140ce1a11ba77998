/*
 * Assembles the nested structures and arrays in which register values are sent, building larger
 * shapes from smaller ones: extendedEntry() extends what registerEntry() returns, and that in turn
 * holds a scalerUnit() pair. DLMS structure members are known by position, so the order of the
 * push_back() calls is part of the format.
 */
#include "registerentries.h"

#include "clock/clock.h"
#include "utils.h"

std::string obisText(int a, int b, int c, int d, int e, int f) {
    std::string text;
    // The dot goes before each field but the first, so 1, 0, 1, 8, 0, 255 gives "1.0.1.8.0.255".
    for (int field : {a, b, c, d, e, f}) text += (text.empty() ? "" : ".") + std::to_string(field);
    return text;
}

dlms_Struct* scalerUnit(short scaler, unsigned char unit) {
    auto pair = new dlms_Struct();
    pair->push_back(new dlms_Integer8(scaler));
    pair->push_back(new dlms_Byte(unit));
    return pair;
}

dlms_Struct* registerEntry(const std::string& name, dlms_Object* value, short scaler, unsigned char unit) {
    auto entry = new dlms_Struct();
    entry->push_back(new dlms_Octet_String(name, "."));
    entry->push_back(value);
    entry->push_back(scalerUnit(scaler, unit));
    return entry;
}

dlms_Struct* extendedEntry(const std::string& name, dlms_Object* value, short scaler, unsigned char unit,
                           long captured) {
    // Wraps the time as an octet string and leaves the order of the five members to the other
    // overload.
    return extendedEntry(name, value, scaler, unit, new dlms_NULL(), new dlms_Octet_String(captured));
}

dlms_Struct* extendedEntry(const std::string& name, dlms_Object* value, short scaler, unsigned char unit,
                           dlms_Object* status, dlms_Object* captured) {
    dlms_Struct* entry = registerEntry(name, value, scaler, unit);
    entry->push_back(status);
    entry->push_back(captured);
    return entry;
}

dlms_Array* bufferEntry(const std::vector<dlms_Object*>& entries) { return arrayOf(structOf(entries)); }

dlms_Array* arrayOf(dlms_Object* element) {
    auto array = new dlms_Array();
    array->push_back(element);
    return array;
}

dlms_Struct* structOf(const std::vector<dlms_Object*>& members) {
    auto all = new dlms_Struct();
    for (dlms_Object* member : members) all->push_back(member);
    return all;
}

long startOfToday() { return tools::Converter::EmptyTime(tools::now()); }
