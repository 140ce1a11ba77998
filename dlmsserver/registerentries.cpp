#include "registerentries.h"

namespace registers {

std::string obisText(int a, int b, int c, int d, int e, int f) {
    std::string text;
    for (int field : {a, b, c, d, e, f}) text += (text.empty() ? "" : ".") + std::to_string(field);
    return text;
}

dlms_Octet_String* logicalName(const std::string& dotted) { return new dlms_Octet_String(dotted, "."); }

dlms_Struct* scalerUnit(int scaler, unsigned char unit) {
    auto pair = new dlms_Struct();
    pair->push_back(new dlms_Integer8(static_cast<short>(scaler)));
    pair->push_back(new dlms_Byte(unit));
    return pair;
}

dlms_Struct* registerEntry(const std::string& name, dlms_Object* value, int scaler, unsigned char unit) {
    auto entry = new dlms_Struct();
    entry->push_back(logicalName(name));
    entry->push_back(value);
    entry->push_back(scalerUnit(scaler, unit));
    return entry;
}

dlms_Struct* extendedEntry(const std::string& name, dlms_Object* value, int scaler, unsigned char unit,
                           dlms_Object* status, dlms_Object* captureTime) {
    dlms_Struct* entry = registerEntry(name, value, scaler, unit);
    entry->push_back(status);
    entry->push_back(captureTime);
    return entry;
}

dlms_Array* arrayOf(dlms_Object* element) {
    auto array = new dlms_Array();
    array->push_back(element);
    return array;
}

}  // namespace registers
