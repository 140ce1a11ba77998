#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "connection.h"
#include "logger.h"
#include "records.h"

namespace protocol {

// How one day of a day-by-day read (load profile, billing days) went.
enum class DayOutcome {
    Kept,     // read whole
    Refused,  // the meter answered, but gave nothing for the day (a refusal or an error for it)
    Failed,   // no usable answer: the line failed, or the reply was damaged
};

// A day a read met refused: its local midnight and, for a read not by day,
// which part of the data the meter refused (an event log, or the part of a
// billing read whose date the refusal does not tell, numbered from 1); 0 for
// a day read whole. Ordered by day, then part.
struct Refusal {
    long day = 0;
    int part = 0;

    explicit operator bool() const { return day != 0; }
    bool operator<(const Refusal& other) const {
        return day != other.day ? day < other.day : part < other.part;
    }
    bool operator==(const Refusal& other) const { return day == other.day && part == other.part; }
};

// How a read of a range of dates ended, for a meter that answers or refuses
// the range as a whole.
struct DatesRead {
    DayOutcome outcome = DayOutcome::Kept;
    // Refused or Failed after the dates before it came whole: the local
    // midnight of the first date not read whole; 0 when none came.
    long stoppedIn = 0;
};
// Reads from the date that begins at the local midnight day (from the first
// time wanted, on the first date) to the end of the range, or that date
// alone; keeps the dates that came whole.
using DatesReader = std::function<DatesRead(long day, bool alone)>;

// The local midnight of the first date a read of what comes after from
// wants: the date of the moment after it. The host hands a start no row
// holds (the depth's edge, a new meter's first day) as the moment before
// its midnight, so that a slot beginning there is read too; the date before
// is none of the read's.
long firstDateAfter(long from);

// A day-by-day read keeps each day whole. A day the meter refuses ends the
// read before it: the getter returns the whole days before it (null when
// there are none) and names the day, and the host counts the table's read as
// failed and asks for the day again. Each refused day has its own day of
// passes from its first refusal; once it is over the host gives the day up,
// and a day given up stays given up: refused again, the driver passes over
// it and reads on, to the next refused day, which is held back in its turn.
// A read the line cuts short returns the whole days before the day it failed
// on, and the host counts it as failed too, without starting a day of
// passes: only a refusal is given up. A day is held back only for a date the
// meter refused: a read whose refusal names no date narrows its range to the
// date refused (readsDates), or is held back by part (goesOnPastRefusedPart).
struct RefusedDay {
    std::set<Refusal> givenUp;      // host: the refusals given up
    std::set<Refusal> held;         // host: the refusals held back, not given up yet
    Refusal heldBack;               // driver: the refusal the read ended before; none when its day is 0
    std::set<Refusal> passedOver;   // driver: refusals given up that the meter refused again
    long cutShort = 0;              // driver: the local midnight of the day the line failed on; 0 none
    long firstDate = 0;             // driver: the first date the read wants (firstDateAfter)

    // A read of what comes after from begins: nothing held back, passed over
    // or cut short yet.
    void startRead(long from) {
        heldBack = {};
        passedOver.clear();
        cutShort = 0;
        firstDate = firstDateAfter(from);
    }
    // Whether the read goes on past the day that begins at the local
    // midnight day (or past that part of it), which went as outcome: on past
    // a day kept, and past a refusal the host gave up (passed over); a
    // refusal held back and a failed day end the read before them, and are
    // noted. A date before the first the read wants holds nothing it asks
    // for: its refusal is no refusal of the read's, which goes on past it and
    // notes nothing. A line failure there is one all the same: the read of a
    // range may have failed on the dates it wants.
    bool goesOn(DayOutcome outcome, long day, int part = 0);
    // The dates firstDay to lastDay (local midnights) read from a meter that
    // refuses a range without naming the date it cannot serve: a refused
    // range is read again date by date from the first date not read whole,
    // so that only a date refused alone is held back (or passed over once
    // given up) and every date answered is kept; after a date passed over
    // the rest of the range is asked for at once again. Whether the read went
    // to its end.
    bool readsDates(long firstDay, long lastDay, const DatesReader& read);
    // A read not by date whose part (an event log, from 1; the stored
    // billing periods) the meter refused: the part is named by the day it
    // was given up or held back under, or else by the date of since, however
    // far since moves on while the meter refuses it. Whether the read goes on
    // without it.
    bool goesOnPastRefusedPart(long since, int part);

private:
    // The day the part was given up, or else held back, under; 0 when neither.
    long dayOfPart(int part) const;
};

// The meter driver: one object serves one visit to one meter over a connection
// the host lends it. The slot and field order below is the plug-in ABI; a driver
// appends its own fields. There is no virtual destructor: an object is freed
// only by the destroy of the plug-in that made it.
//
// Host calling order: setLogFileName, setLogger, init, address and password,
// HandShakeRemoute, getTime, the getters, SetTime, CloseSession.
class Protocol {
public:
    Protocol() = default;

    // Writes through the logger unless silent or without a logger.
    virtual void toLog(std::string text, tools::TypeMessage kind);
    virtual bool HandShakeRemoute(int attempts);
    virtual void CloseSession();
    virtual void init(connection::Connection* connection, std::string logDir, std::string serial,
                      int idFiders, int sendPause, int readTimeout, int secondTimeout, int depth,
                      int interval, long startDate, int repeats) = 0;
    // The meter clock as Unix time; 0 when it could not be read.
    virtual long getTime() = 0;
    virtual void SetTime();
    virtual std::string getVersion();
    virtual std::string getName() = 0;
    // Each getter returns a new list the caller owns: null is a failed read
    // (nothing stored, asked again next pass), an empty list a completed read
    // with nothing new; a read that held a day back or was cut short (refusedDay)
    // failed too.
    virtual std::list<DGR>* getDGr(long from) = 0;
    virtual std::list<DAutoread>* getDAutoread(long from) = 0;
    virtual std::list<DMultim>* getDMultim(long from) = 0;
    virtual std::list<DJournal>* getDJournal(long from) = 0;

    // An empty name also makes the driver silent.
    void setLogFileName(std::string name);
    // A non-null logger ends the silence; the host keeps owning it.
    void setLogger(tools::Logger* logger);
    // The host's decision on setting the meter clock, against the
    // concentrator's: 0 set it now; 1 close enough, leave it; -1 too far off
    // to trust the meter's data; -2 setting it would cross a profile-interval
    // boundary or jump more than one interval; -3 no meter time.
    int DoSyncroTry(int minLimit, int maxLimit, long meterTime);

    connection::Connection* connection = nullptr;  // lent by the host
    std::string serial;
    int32_t interval = 0;       // load-profile minutes
    int32_t depth = 0;          // days
    int32_t readTimeout = 0;    // ms
    int32_t secondTimeout = 0;
    int32_t sendPause = 0;
    int32_t repeats = 0;
    tools::Logger* logger = nullptr;
    std::string logSource;
    bool sessionFlag = false;
    long startDate = 0;
    std::string logFileName;
    bool silent = false;
    std::string address;
    std::string password;
    // Set by the host before each getter, read back after it.
    RefusedDay refusedDay;

protected:
    ~Protocol() = default;

    // The log part of every driver's init: the sender text becomes empty and,
    // when the host gave no logger, the driver makes its own for the log
    // directory and file name, switched off when that name is empty.
    void setUpLog(const std::string& logDir, std::unique_ptr<tools::Logger>& ownLogger);
    // The log part above, then the lent connection kept (connected when it is
    // not yet) and the session flag cleared; a null connection is logged.
    void setUpSession(connection::Connection* lent, const std::string& logDir,
                      std::unique_ptr<tools::Logger>& ownLogger);
};

// A driver's defaults for the number settings of init.
struct SessionDefaults {
    int sendPause = 180;
    int depth = 60;
    int interval = 30;
    int readTimeout = 4000;
    int secondTimeout = 700;
    int repeats = 10;
};

// The settings part of every driver's init: the serial and start date kept
// for the host, and the numbers, each below 1 taking its default.
void storeSessionSettings(Protocol& driver, std::string serial, long startDate, int sendPause, int readTimeout,
                          int secondTimeout, int depth, int interval, int repeats,
                          const SessionDefaults& defaults = {});

// Writes straight to the driver's log interface with its log source, also
// while the driver is silent.
void writeLog(Protocol& driver, const std::string& text, tools::TypeMessage kind);

}  // namespace protocol

// The slots a driver fills, declared once for every driver header: a driver
// names the groups it overrides instead of writing the host's signatures
// again. They add no slot; the slots and their order are Protocol's above.

// The meter clock.
#define KESTROVA_DRIVER_CLOCK_OVERRIDES \
    long getTime() override;            \
    void SetTime() override

// init with the host's settings, and the meter clock.
#define KESTROVA_DRIVER_SETUP_OVERRIDES                                                                 \
    void init(connection::Connection* connection, std::string logDir, std::string serial, int idFiders, \
              int sendPause, int readTimeout, int secondTimeout, int depth, int interval, long startDate, \
              int repeats) override;                                                                    \
    KESTROVA_DRIVER_CLOCK_OVERRIDES

// The four readers.
#define KESTROVA_DRIVER_READER_OVERRIDES                     \
    std::list<DGR>* getDGr(long from) override;             \
    std::list<DAutoread>* getDAutoread(long from) override; \
    std::list<DMultim>* getDMultim(long from) override;     \
    std::list<DJournal>* getDJournal(long from) override

// Opening and closing the session with the meter.
#define KESTROVA_DRIVER_SESSION_OVERRIDES         \
    bool HandShakeRemoute(int attempts) override; \
    void CloseSession() override

// Every slot but the name and version, for a driver that also opens and
// closes its session with the meter.
#define KESTROVA_DRIVER_OVERRIDES        \
    KESTROVA_DRIVER_SESSION_OVERRIDES;   \
    KESTROVA_DRIVER_SETUP_OVERRIDES;     \
    KESTROVA_DRIVER_READER_OVERRIDES
