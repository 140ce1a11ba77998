// Arbitrary bytes for the C12.19 table record readers: the first byte picks
// the table, the rest are its bytes, decoded under the simulated meter's
// configuration with the value formats and counts the input varies; then the
// same bytes served by a scripted meter as that table to the A1800 driver's
// reader, whose walk over the decoded records runs too.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "a1800.h"
#include "a1800store.h"
#include "c1218packet.h"
#include "clock/clock.h"
#include "helpers/link_driver.h"
#include "still_clock.h"

namespace {

using protocol::Bytes;
using protocol::TableCursor;

const metersim::A1800Data& demo() {
    static const metersim::A1800Data data = metersim::demoA1800(1720615200);
    return data;
}

template <class Record, class... Args>
void decode(const Bytes& table, const Args&... args) {
    try {
        TableCursor at(table);
        Record record(at, args...);
    } catch (const protocol::BadTable&) {
    }
}

// Every decoder of the chosen table, its layout varied by the input's second byte.
void decodeTable(unsigned char which, unsigned char variant, const Bytes& table) {
    Bytes config = metersim::c1219GeneralConfig(demo());
    config[0] = static_cast<unsigned char>(variant & 0x10);  // MODEL_SELECT 0 or 1
    config[2] = static_cast<unsigned char>((variant & 1 ? 0x90 : 0x00) | (variant & 2 ? 0x0A : 0x00));
    TableCursor atConfig(config);
    protocol::GEN_CONFIG_RCD c(atConfig);
    Bytes limits = metersim::c1219RegisterLimits(demo());
    limits[0] = variant;
    limits[1] = variant;
    TableCursor atLimits(limits);
    protocol::REGS_RCD r(atLimits);
    Bytes lp = metersim::c1219ProfileLimits(demo());
    lp[4] = variant;
    lp[5] = static_cast<unsigned char>(variant >> 4);
    TableCursor atLp(lp);
    protocol::LP_SET_RCD l(atLp, c);
    Bytes sel = metersim::c1219ProfileSelection(demo());
    TableCursor atSel(sel);
    try {
        protocol::DATA_SELECTION_RCD s(atSel, c, l);
        if (which == 6) decode<protocol::LP_DATA_SET1_RCD>(table, c, l, s);
    } catch (const protocol::BadTable&) {
    }
    switch (which) {
        case 0: decode<protocol::GEN_CONFIG_RCD>(table); break;
        case 1: decode<protocol::DEVICE_DEFINITION_RCD>(table, c); break;
        case 2: decode<protocol::REGS_RCD>(table); break;
        case 3: decode<protocol::REGISTER_DATA_RCD>(table, r, c); break;
        case 4: decode<protocol::SELF_READ_LIST_RCD>(table, r, c, static_cast<unsigned short>(variant)); break;
        case 5:
            decode<protocol::PRESENT_REGISTER_SELECT_RCD>(table, r, c);
            decode<protocol::PRESENT_REGISTER_DATA_RCD>(table, r, c);
            break;
        case 7:
            decode<protocol::LP_SET_RCD>(table, c);
            decode<protocol::DATA_SELECTION_RCD>(table, c, l);
            break;
        default: break;
    }
}

// The driver's reader of the chosen table with its other tables as the simulated meter has them.
void readThroughDriver(unsigned char which, const Bytes& table) {
    testing_support::ScriptedLine line;
    protocol::A1800 driver;
    driver.setLogFileName("");
    driver.init(&line, "", "1247809", 1, 0, 0, 0, 0, 0, 0, 0);
    driver.address = "1";
    auto serve = [&line](const Bytes& bytes) {
        Bytes response{0x00, static_cast<unsigned char>(bytes.size() >> 8), static_cast<unsigned char>(bytes.size())};
        response.insert(response.end(), bytes.begin(), bytes.end());
        response.push_back(metersim::c1219Checksum(bytes));
        line.meterSends({protocol::ACK});
        line.meterSends(metersim::c1218Packet(1, response));
    };
    const metersim::A1800Data& d = demo();
    for (const Bytes& t : {metersim::c1219GeneralConfig(d), metersim::c1219Nameplate(), metersim::c1219RegisterLimits(d)}) {
        serve(t);
    }
    try {
        driver.ReadConfig();
    } catch (int) {
        return;
    }
    const long from = 1720615200 - 3 * 86400;
    switch (which % 4) {
        case 0:
            serve(metersim::c1219ProfileLimits(d));
            serve(metersim::c1219ProfileSelection(d));
            serve(table);
            delete driver.getDGr(from);
            break;
        case 1:
            serve(metersim::c1219RegisterData(d, d.current));
            serve(table);
            delete driver.getDAutoread(from);
            break;
        case 2:
            serve(table);
            delete driver.getDJournal(from);
            break;
        default:
            serve(table);
            serve(table);
            delete driver.getDAutoread(from);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock clock(1720615200);
    tools::setClock(&clock);
    if (size < 2 || size > 0x8000) return 0;
    Bytes table(data + 2, data + size);
    decodeTable(data[0] % 8, data[1], table);
    readThroughDriver(data[0], table);
    return 0;
}
