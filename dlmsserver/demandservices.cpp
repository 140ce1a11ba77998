/*
 * Answers three kinds of profile object with structures built from constants, without opening the
 * data base. Each getData() accepts a single attribute and refuses others. The first two wrap one
 * row of fixed registers in an array, while the third derives its list from the requested name
 * kept in name_.
 */
#include "demandservices.h"

#include "identityservices.h"
#include "registerentries.h"


namespace {

// Capture objects are lists of class 7, attribute 3.
constexpr int kCaptureObjects = 10;

}  // namespace

std::unique_ptr<dlms_Block> DemandRegReqService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("DemandRegReqService", kWrongAttributeText);
    static const struct {
        const char* name;
        unsigned char unit;
    } demands[] = {
        {"1.1.1.5.0.255", dlms_unit::watt}, {"1.1.1.4.0.255", dlms_unit::watt},
        {"1.1.2.5.0.255", dlms_unit::watt}, {"1.1.2.4.0.255", dlms_unit::watt},
        {"1.1.3.5.0.255", dlms_unit::var},  {"1.1.3.4.0.255", dlms_unit::var},
        {"1.1.4.5.0.255", dlms_unit::var},  {"1.1.4.4.0.255", dlms_unit::var},
    };
    auto row = new dlms_Struct();
    for (const auto& demand : demands) row->push_back(registerEntry(demand.name, new dlms_Integer16(0), -1, demand.unit));
    return single(arrayOf(row));
}

std::unique_ptr<dlms_Block> AllConsumpReqService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("AllConsumpReqService", kWrongAttributeText);
    auto row = new dlms_Struct();
    for (const char* name : {"0.0.96.54.2.255", "0.0.96.54.1.255"}) {
        row->push_back(registerEntry(name, new dlms_Unsigned16(1), 0, dlms_unit::day));
    }
    return single(arrayOf(row));
}

OthersReqService::OthersReqService(int type, DataBaseLocation base, const Schet& meter, const dlms_OBISNAME& name)
    : IService(type, std::move(base), meter) {
    // The copy is made by encoding the name and decoding it again, so name_ does not depend on the
    // caller's object.
    dlms_bytes bytes = name.toArray();
    name_.fromArray(bytes.getValue(), bytes.getSize(), 0);
}

std::unique_ptr<dlms_Block> OthersReqService::getData() {
    if (!typeIs(kCaptureObjects)) return wrongType("OthersReqService", kWrongAttributeText);
    auto definitions = new dlms_Array();
    // Shifting by 8 drops the last group of the name and leaves the fifth in the low byte:
    // 0.0.98.133.62.255 gives 62.
    const int profile = static_cast<int>((name_.getType() >> 8) & 0xFF);
    // Profiles 61 to 64 capture the maximum demand register of direction 1 to 4.
    if (profile >= 61 && profile <= 64) {
        // Profile 62 captures 1.1.2.6.1.255.
        const std::string captured = obisText(1, 1, profile - 60, 6, 1);
        // The three definitions name the same register and differ only in the attribute.
        for (int attribute : {2, 3, 5}) {
            auto definition = new dlms_Struct();
            definition->push_back(new dlms_Unsigned16(4));
            definition->push_back(new dlms_Octet_String(captured, "."));
            definition->push_back(new dlms_Integer8(static_cast<short>(attribute)));
            definition->push_back(new dlms_Unsigned16(0));
            definitions->push_back(definition);
        }
    }
    // Any other profile gets an empty array, not an error.
    return single(definitions);
}
