/*
 * Builds the replies for the frequency register, the power table and four fixed profile buffers.
 * The measured services pass a build function to withLastValues(), which opens the data base,
 * finds the latest servable time, reads the feeder's row and runs build while the connection is
 * still open. Values are scaled through a Saturation, whose note is logged once the last value has
 * been fitted. The fixed services share one getData() that checks the type and asks the subclass
 * for buffer(), so they need no data base.
 */
#include "instantservices.h"

#include <memory>

#include "identityservices.h"
#include "registerentries.h"

namespace {

// Class id + attribute id of the frequency register's requests.
constexpr int kRegisterName = 4;    // register, class 3, attribute 1
constexpr int kRegisterScaler = 6;  // attribute 3

const char* const kFrequencyName = "1.1.14.7.0.255";

// One of the 28 power registers 1.1.C.7.0.255; value null for those sent as 0.
struct PowerRegister {
    // Third group of the register name: 21 gives 1.1.21.7.0.255.
    int c;
    // Pointer to a member of the row, applied with .* in getData(); it has to be tested for null
    // first.
    float DMultim::*value;
    unsigned char unit;
};

// Entries leave in table order, so moving a line here moves that register in the reply.
const PowerRegister kPowerRegisters[] = {
    {21, &DMultim::WA, dlms_unit::watt},  {41, &DMultim::WB, dlms_unit::watt},
    {61, &DMultim::WC, dlms_unit::watt},  {1, nullptr, dlms_unit::watt},
    {22, nullptr, dlms_unit::watt},       {42, nullptr, dlms_unit::watt},
    {62, nullptr, dlms_unit::watt},       {2, nullptr, dlms_unit::watt},
    {23, nullptr, dlms_unit::var},        {43, nullptr, dlms_unit::var},
    {63, nullptr, dlms_unit::var},        {3, nullptr, dlms_unit::var},
    {24, nullptr, dlms_unit::var},        {44, nullptr, dlms_unit::var},
    {64, nullptr, dlms_unit::var},        {4, nullptr, dlms_unit::var},
    {5, nullptr, dlms_unit::var},         {6, nullptr, dlms_unit::var},
    {7, nullptr, dlms_unit::var},         {8, nullptr, dlms_unit::var},
    {29, &DMultim::VAA, dlms_unit::voltAmpere}, {49, &DMultim::VAB, dlms_unit::voltAmpere},
    {69, &DMultim::VAC, dlms_unit::voltAmpere}, {9, nullptr, dlms_unit::voltAmpere},
    {30, nullptr, dlms_unit::voltAmpere}, {50, nullptr, dlms_unit::voltAmpere},
    {70, nullptr, dlms_unit::voltAmpere}, {10, nullptr, dlms_unit::voltAmpere},
};

dlms_Unsigned16* u16(unsigned short value) { return new dlms_Unsigned16(value); }

}  // namespace

// build gets a reference into a local result, valid during the call only, so the reply must copy
// what it needs. Three outcomes stay apart: a failed read logs an error, an absent row logs an
// information line, and a found row reaches build.
std::unique_ptr<dlms_Block> LastValuesService::withLastValues(
    const std::function<std::unique_ptr<dlms_Block>(const DMultim&)>& build, const std::string& sender) {
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) -> std::unique_ptr<dlms_Block> {
            // Comes first because it bounds the row query: a row stamped later than this is not to
            // be served.
            const tools::Read<long> notAfter = newestServable(manager, db);
            if (!notAfter) return readFailed(sender);
            // Two levels: the Read tells whether the query worked, the optional inside it whether
            // a row was found. Hence the two stars in build(**values).
            const tools::Read<std::optional<DMultim>> values = manager.getLastMultim(meter().idFiders, *notAfter, db);
            if (!values) return readFailed(sender);
            if (*values) return build(**values);
            toLog(sender, "Данные о параметрах электроэнергии отсутствуют", tools::MSG_INFO);
            return error();
        },
        sender);
}

// Types 4 and 6 need no data base; a type not served logs nothing.
std::unique_ptr<dlms_Block> FreqReqService::getData() {
    if (typeIs(kRegisterName)) return single(new dlms_Octet_String(kFrequencyName, "."));
    if (typeIs(kRegisterScaler)) return single(scalerUnit(-1, dlms_unit::hertz));
    // The whole register, with name and unit around the value, where type 5 below sends the bare
    // number.
    if (typeIs(kDataValue)) {
        return withFrequency([](dlms_Unsigned32* value) {
            return registerEntry(kFrequencyName, value, -1, dlms_unit::hertz);
        });
    }
    if (typeIs(kRegisterValue)) return withFrequency([](dlms_Unsigned32* value) { return value; });
    return error(SERVICE_WRONG_TYPE);
}

// shape receives a newly allocated value and must place it in the object it returns, since nothing
// here keeps or frees it.
std::unique_ptr<dlms_Block> FreqReqService::withFrequency(const std::function<dlms_Object*(dlms_Unsigned32*)>& shape) {
    const char* const sender = "FreqReqService.";
    return withLastValues(
        [&](const DMultim& values) {
            Saturation saturation;
            // Tenths of a hertz, to match scaler -1: 50.0 becomes 500.
            auto frequency = new dlms_Unsigned32(saturation.fit<unsigned>(values.FREQ, 10.0));
            if (saturation.held() > 0) toLog(sender, saturation.note(), tools::MSG_WARNING);
            return single(shape(frequency));
        },
        sender);
}

std::unique_ptr<dlms_Block> CurrentPowersService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("CurrentPowersService");
    const char* const sender = "CurrentPowersService.";
    return withLastValues(
        [&](const DMultim& values) {
            std::vector<dlms_Object*> entries;
            for (const PowerRegister& power : kPowerRegisters) {
                const float value = power.value != nullptr ? values.*power.value : 0.0f;
                entries.push_back(addBlock("1.1." + std::to_string(power.c) + ".7.0.255", value, power.unit));
            }
            // Checked after the loop, so one line covers the whole table; addBlock() records into
            // the same member for each register.
            if (saturation_.held() > 0) toLog(sender, saturation_.note(), tools::MSG_WARNING);
            auto replies = std::make_unique<dlms_Block>();
            // The buffer goes straight into the list, without the inner block that single() would
            // put around it.
            replies->push_back(bufferEntry(entries));
            return replies;
        },
        sender);
}

dlms_Struct* CurrentPowersService::addBlock(const std::string& name, float value, unsigned char unit) {
    // 64 bits leave room for large powers: 300000 × 10000 = 3000000000 is past the 2147483647 a
    // signed 32-bit value can hold. An exported -1.5 goes out as -15000.
    auto scaled = new dlms_Integer64(saturation_.fit<long long>(value, 10000.0));
    return registerEntry(name, scaled, -1, unit);
}

// The type check precedes buffer(), so a refused request builds nothing.
std::unique_ptr<dlms_Block> FixedBufferService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType(className_, kWrongAttributeText);
    return single(buffer());
}

dlms_Array* AllFreqReqService::buffer() const {
    // Taken once, so both extended entries bear the same stamp even if the day turns meanwhile.
    const long midnight = startOfToday();
    // 500 with scaler -1 reads as 50.0 Hz in all three entries.
    return bufferEntry({registerEntry("1.1.14.7.0.255", u16(500), -1, dlms_unit::hertz),
                        extendedEntry("1.1.14.6.0.255", u16(500), -1, dlms_unit::hertz, midnight),
                        extendedEntry("1.1.14.3.0.255", u16(500), -1, dlms_unit::hertz, midnight)});
}

dlms_Array* AllTemperaturesReqService::buffer() const {
    const long midnight = startOfToday();
    // Scaler 0 leaves the number as it stands: 32 °C.
    return bufferEntry({registerEntry("0.0.128.7.0.255", new dlms_Integer8(32), 0, dlms_unit::celsius),
                        extendedEntry("0.0.128.6.0.255", new dlms_Integer8(32), 0, dlms_unit::celsius, midnight),
                        extendedEntry("0.0.128.3.0.255", new dlms_Integer8(32), 0, dlms_unit::celsius, midnight)});
}

dlms_Array* AllRmsReqService::buffer() const {
    const long midnight = startOfToday();
    // Currents are in hundredths of an ampere, so 3 means 0.03 A; voltages are in tenths of a
    // volt, so 5 means 0.5 V.
    return bufferEntry({extendedEntry("1.1.31.6.0.255", u16(1), -2, dlms_unit::ampere, midnight),
                        extendedEntry("1.1.51.6.0.255", u16(3), -2, dlms_unit::ampere, midnight),
                        extendedEntry("1.1.71.6.0.255", u16(1), -2, dlms_unit::ampere, midnight),
                        extendedEntry("1.1.32.6.0.255", u16(5), -1, dlms_unit::volt, midnight),
                        extendedEntry("1.1.52.6.0.255", u16(3), -1, dlms_unit::volt, midnight),
                        extendedEntry("1.1.72.6.0.255", u16(4), -1, dlms_unit::volt, midnight)});
}

dlms_Array* NeutralReqService::buffer() const {
    // Plain register entries carry no time stamp, so startOfToday() is not needed here.
    return bufferEntry({registerEntry("1.1.91.7.0.255", u16(0), -3, dlms_unit::ampere),
                        registerEntry("1.1.92.7.0.255", u16(0), -1, dlms_unit::volt)});
}
