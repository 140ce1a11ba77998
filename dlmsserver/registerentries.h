#pragma once

// The shapes in which the emulated meter answers register-like objects:
//
//   register entry:  { logical name, value, { scaler, unit } }
//   extended entry:  a register entry, then a null status and the capture time
//   buffer entry:    an array of one structure holding the entries
//
// Every function hands back a new object the caller owns; values passed in
// are taken over.

#include <string>
#include <vector>

#include "dlms_types.h"

// DLMS/COSEM unit codes.
namespace dlms_unit {
constexpr unsigned char day = 4;
constexpr unsigned char minute = 6;
constexpr unsigned char degree = 8;
constexpr unsigned char celsius = 9;
constexpr unsigned char watt = 27;
constexpr unsigned char voltAmpere = 28;
constexpr unsigned char var = 29;
constexpr unsigned char wattHour = 30;
constexpr unsigned char voltAmpereHour = 31;
constexpr unsigned char varHour = 32;
constexpr unsigned char ampere = 33;
constexpr unsigned char volt = 35;
constexpr unsigned char hertz = 44;
constexpr unsigned char none = 255;
}  // namespace dlms_unit

// "a.b.c.d.e.f" in decimal.
std::string obisText(int a, int b, int c, int d, int e, int f = 255);

// The value is multiplied by ten to the power of the scaler.
dlms_Struct* scalerUnit(short scaler, unsigned char unit);
// name is the dotted OBIS text.
dlms_Struct* registerEntry(const std::string& name, dlms_Object* value, short scaler, unsigned char unit);
dlms_Struct* extendedEntry(const std::string& name, dlms_Object* value, short scaler, unsigned char unit,
                           long captured);
// The same with any status and capture time.
dlms_Struct* extendedEntry(const std::string& name, dlms_Object* value, short scaler, unsigned char unit,
                           dlms_Object* status, dlms_Object* captured);
dlms_Array* bufferEntry(const std::vector<dlms_Object*>& entries);
dlms_Struct* structOf(const std::vector<dlms_Object*>& members);
// An array of the one element.
dlms_Array* arrayOf(dlms_Object* element);
// The local midnight that began the current day: the capture time of the
// fixed extended entries.
long startOfToday();
