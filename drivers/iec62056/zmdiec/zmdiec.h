#pragma once

// The ZMD meter read over IEC 62056-21 mode C. Every operation is one short
// session: sign-on, option select, one or two commands, break message.
//
// A getter's result follows the host's rule: null is a read that failed on
// the line (nothing is stored, the table is asked again next pass), a list a
// read that completed, empty when the meter had nothing new.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "ieclink.h"
#include "clock/meterclock.h"
#include "logger.h"
#include "profiledays.h"
#include "protocol.h"

namespace protocol {

// Pi as the meter's readers have always computed the powers with.
constexpr double PI = 3.1415926535898;

// The twelve codes the instantaneous values are read under.
struct MultimCodes {
    const char* current[3];
    const char* voltage[3];
    const char* frequency;
    const char* currentAngle[3];  // current of each phase against voltage A
    const char* voltageAngle[2];  // voltage B and C against voltage A
};
// The code set a readout uses: "u.A" chooses B, else "uA" chooses C, else A.
const MultimCodes& multimDialect(const unsigned char* readout, std::size_t len);
// One row of instantaneous values from a readout, a quantity it lacks 0;
// nothing when it holds none of them.
std::optional<DMultim> readMultim(const unsigned char* readout, std::size_t len);

// The rows of one day's P.01 reply at or after lowerLimit; noData when the
// meter said it had none.
struct ProfileDay {
    std::list<DGR> rows;
    bool noData = false;
};
ProfileDay parseProfileDay(const std::string& reply, long lowerLimit, int feeder, Protocol* log = nullptr);

// The events of a P.98 reply.
std::list<DJournal> parseJournal(const std::string& reply, int feeder, Protocol* log = nullptr);

// The billing rows of a readout, oldest period first, then the current values
// stamped now: the periods whose reset is at or after from.
std::list<DAutoread> parseBilling(const std::string& readout, long from, long now, int feeder,
                                  Protocol* log = nullptr);

class ZMD_IEC : public Protocol {
public:
    ZMD_IEC();

    bool HandShakeRemoute(int attempts) override;
    KESTROVA_DRIVER_SETUP_OVERRIDES;
    KESTROVA_DRIVER_READER_OVERRIDES;
    std::string getVersion() override { return "1.0.4"; }
    std::string getName() override { return "ZMD_IEC"; }

    // The P1 password: the meter's own, led by '0' to 8 characters, or the
    // plug-in's default password setting when the meter has none.
    std::string GetPW() const;
    void sendCloseSession();

    bool signedOn() const { return link_.signedOn; }
    int feeder() const { return idFiders_; }
    // The meter's summer-time flag from its last clock reply, the first
    // character of every date the driver sends.
    char season() const { return season_; }

private:
    // The plug-in's default password setting.
    static std::string defaultPassword();
    bool selectMode(bool programming);
    bool debugging() const;
    // One day's profile request and its rows.
    DayRead readProfileDay(long dayStart, std::list<DGR>& rows);

    IecLink link_;
    int idFiders_ = 0;
    MeterClock meterClock_;
    char season_ = '0';
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace protocol
