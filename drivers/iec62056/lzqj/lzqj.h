#pragma once

// LZQJ and ED2500 meters read over IEC 62056-21 mode C. One class serves both;
// the sign-on learns the dialect from the identification. Every operation is
// one short session: sign-on, option select, one to three commands, break.
//
// The dialect, the summer-time flag, the last-ten-values mode and the last
// profile reply belong to the driver object and start afresh at init, so
// nothing one meter left behind is read as another's.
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

namespace lzqj {

enum Dialect { LZQJ = 0, ED2500 = 1 };

// YYMMDD at pos as local midnight; the character before pos is the meter's
// summer-time digit, stored in season when it is '0' or '1'. 0 for no date.
long BufToDate(const std::string& text, std::size_t pos, char* season = nullptr);
// hhmmss at pos on the local date of day; 0 for no time. Of an hour the
// autumn change repeats, the showing the meter's season digit tells ('1'
// summer time, '0' winter time), the earlier for any other character.
long BufToTime(const std::string& text, std::size_t pos, long day, char season = ' ');
// YYMMDDhhmmss at pos, the season digit before it.
long BufToDateTime(const std::string& text, std::size_t pos, char* season = nullptr);

// The value of register name in a readout: after name + "(" up to the first
// ')' or '*'. The name stands at a line's start or after a channel prefix
// ("1.8.0" finds 1:1.8.0), the line-start form first. Empty when not found,
// empty or not closed.
std::string GetValByName(const std::string& text, const std::string& name);

// The universal event code of a driver event code.
int ConvertJournalCodeToUniversalCode(int code);

// One profile reply's rows at or after from. lastTen: the reply answers the
// last-ten-values request (two lines before the first header). ED2500
// values are register readings; their rows get the increase per channel.
std::list<DGR> parseProfile(const std::string& reply, long from, int dialect, bool lastTen, int feeder,
                            Protocol* log = nullptr);
// The events of a P.98 (LZQJ) or P.220 (ED2500) reply.
std::list<DJournal> parseJournal(const std::string& reply, int dialect, int feeder);
// The billing rows of a readout: LZQJ the periods reset at a midnight not
// before from, oldest first, then the current values; ED2500 the current total.
std::list<DAutoread> parseBilling(const std::string& readout, long from, long now, int dialect, int feeder,
                                  Protocol* log = nullptr);
// One row of instantaneous values from the "057" readout, a quantity it
// lacks 0; nothing when it holds none of them.
std::optional<DMultim> readMultim(const std::string& readout);

}  // namespace lzqj

class Lzqj : public Protocol {
public:
    Lzqj();

    bool HandShakeRemoute(int attempts) override;
    KESTROVA_DRIVER_SETUP_OVERRIDES;
    KESTROVA_DRIVER_READER_OVERRIDES;
    std::string getVersion() override { return "1.0.6"; }
    std::string getName() override { return "LZQJ"; }

    // The password: the meter's own, led by '0' to 8 characters, or the
    // plug-in's default password setting when the meter has none.
    std::string GetPW() const;
    void sendCloseSession();
    // The command traced on standard output (password masked), then sent.
    bool sendCommand(const std::string& cmd, const std::string& data);

    bool signedOn() const { return link_.signedOn; }
    int feeder() const { return idFiders_; }
    int dialect() const { return vers_; }
    char season() const { return season_; }
    bool lastTenValues() const { return use5hour_; }

private:
    static std::string defaultPassword();
    bool optionSelect(char mode);
    void identify(const std::string& identification);
    // One day's (or the last ten values') request and rows.
    DayRead readProfilePass(long from, std::list<DGR>& rows);
    void writeClockLzqj(long t);
    void writeClockEd2500(long t);

    IecLink link_;
    int idFiders_ = 0;
    MeterClock meterClock_;
    int vers_ = lzqj::LZQJ;
    bool use5hour_ = false;
    char season_ = '0';
    // The last-ten-values reply of the last ED2500 profile read; the ED2500
    // billing read takes its total from it.
    std::string profileReply_;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace protocol
