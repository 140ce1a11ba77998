#pragma once

// A1140 billing readings: the day-begin records of the meter's archive
// (register 543, records of 512 bytes) and the current energy registers
// (507000 totals, 508000 tariff registers), one DAutoread per energy kind
// with the total in Zn1 and up to three tariff registers in Zn2..Zn4, as
// the tariff configuration stored with each record says.

#include <array>
#include <optional>
#include <vector>

#include "a1140_utils.h"
#include "iohandler.h"
#include "records.h"

namespace protocol {

class CurrentValReq {
public:
    // The energy kind a tariff register counts.
    enum Tarifs { tfAPlus = 0, tfAMinus = 1, tfRPlus = 14, tfRMinus = 15, tfUnused = 255 };
    using TariffConfig = std::array<int, 8>;

    CurrentValReq(IOHandler* ioHandler, int idFiders) : ioHandler(ioHandler), idFiders(idFiders) {}

    // The archive records from t on and the current values, stamped now (by
    // the meter's clock); nullopt when an exchange failed, since a part of
    // them could hide records not yet read.
    std::optional<std::vector<DAutoread>> getCurrentVal(long t, long now);

    // One register value: 16 BCD digits, least significant byte first, in millionths.
    static double GetAutoreadVal(const unsigned char* bytes, int pos);
    // The DAutoread direction of a tariff kind; -1 for none.
    static int TarifToDBParam(int code);
    // An 8-character time value (least significant byte first) to the slot
    // it stamps: seconds dropped, minutes kept only at 0 or 30.
    static long toTime(const Frame& text, int pos);

    const std::optional<TariffConfig>& tariffs() const { return tariffConfig; }

private:
    // The archive's records from t on; false when it could not be read whole.
    // archiveTaken tells whether a record with a time was met.
    bool readArchive(long t, bool& archiveTaken);
    // The time of the newest archive record; 0 for none, nullopt when the exchange failed.
    std::optional<long> newestRecordTime();
    bool readCurrentValues(long now);
    void ReadAutoreadData(const unsigned char* bytes, int pos, long time, bool archive);
    void ReadTarifs(const unsigned char* bytes, int pos, long time);
    void ReadTarifConfig(const unsigned char* bytes, int pos);
    bool ReadLastTarifConfig();

    IOHandler* ioHandler;
    std::optional<TariffConfig> tariffConfig;
    std::vector<DAutoread> autoreadList;
    int idFiders;
};

}  // namespace protocol
