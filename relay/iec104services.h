#pragma once

#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "clock/boxclock.h"
#include "clock/serveddate.h"
#include "dbman.h"
#include "iec104link.h"
#include "iec104meters.h"
#include "iec10x.h"
#include "logger.h"
#include "records.h"

namespace iec10x {

// A read of the data base failed while a request was answered.
class DataBaseReadFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The requests the station answers, each from the data base: clock
// synchronisation (103), the period parameter (110), counter interrogation
// (101) and the private data request (160). Answers go out on the link of
// the session that received the request.
class StationServices {
public:
    // date: the station's, by which no value dated ahead of it is served as the newest.
    StationServices(const IEC10x& codec, tools::DBMan& dbman, sqlite3* db, tools::ServedDate& date, Ports& port,
                    tools::Logger* log);

    // Dispatches by type identification; other types get no answer. A test
    // request (T) is answered with T on every frame and changes nothing: no
    // clock set, no period stored. While a request waits for the data base
    // the link goes on being served. A request that can't be read or stored
    // (CantAccessDataBase) or carried out (Refused) has had nothing but its
    // activation confirmation sent, if that: the caller answers it with a
    // negative confirmation.
    IEC10xException serve(RequestType type, const IEC10xObject& request, bool test, Iec104Link& link);

    // A time the box can't hold, or one marked invalid, is refused, as is
    // one that date failed to set.
    IEC10xException setTime(const IEC10xObject& request);
    IEC10xException commandExecute(const IEC10xObject& request);
    // A failed data-base read throws DataBaseReadFailed before anything but
    // the activation confirmation went out.
    IEC10xException sendResponse(const IEC10xObject& request);
    IEC10xException sendSyncResponse(const IEC10xObject& request);

    // How long date and hwclock may each run; tests shorten it.
    long clockCommandLimitMs = tools::kClockCommandLimitMs;

private:
    // Every answer goes out here, marked as a test when the request was one.
    IEC10xException send(unsigned char* asdu, int length);
    IEC10xException sendAC_packet(const IEC10xObject* object, RequestType type, RequestCause cause,
                                  DataClass dataClass);
    IEC10xException sendData(RequestType type, DataClass dataClass, const ObjectList& objects);
    IEC10xException sendBillingGroups(const std::list<ObjectList>& lists);
    // The confirmation, data frames and termination of an answer are held by
    // the link and sent together here (the confirmation sooner when the data
    // base keeps the request waiting); sent is the result of their sending
    // so far.
    IEC10xException releaseHeld(const IEC10xException& sent);
    // The idSchet of the meter the request's IOA names, or none (the IOA must
    // have seven digits).
    std::optional<int> findMeter(const IEC10xObject& request, std::string& np);

    using ReadTransaction = std::unique_ptr<tools::DBMan::Transaction>;
    ReadTransaction readTransaction();
    // The value a read gave; a failed read throws DataBaseReadFailed: an
    // answer over it would pass a failure off as "no value".
    template <class T>
    static T required(tools::Read<T> read) {
        if (!read) throw DataBaseReadFailed("Can't read the data base: " + tools::DBMan::status);
        return std::move(*read);
    }
    // The latest time a value may bear to be served as the newest, read once
    // for the request that asks for one.
    long notAfter();

    // Makers: one object, or objects appended; false when the data base has nothing.
    bool makeUSERC1packet(int idSchet, int channel, const std::string& np, IEC10xObject& out);
    bool makeUSERC2packet(int idSchet, int channel, long dayStart, const std::string& np, IEC10xObject& out);
    bool makeUSERC3packet(int idSchet, int channel, long dayStart, const std::string& np, IEC10xObject& out);
    bool makeUSERC4packet(int idSchet, int flag, long from, const std::string& tail, ObjectList& out);
    bool makeUSERC5packet(int idSchet, const std::string& np, ObjectList& out);
    bool makeUSERC7packet(int idSchet, int channel, long dayStart, const std::string& np, IEC10xObject& out);
    bool makeUSERC8packet(int idSchet, long day, const std::string& np, ObjectList& out);
    bool makeUSERC9current(int idSchet, int channel, const std::string& np, IEC10xObject& out);
    bool makeUSERC9list(int idSchet, int channel, long dayStart, const std::string& np, ObjectList& out);

    void message(const std::string& text, tools::TypeMessage type, const std::string& source = "");
    // Whether debug lines are written: their text is made only then.
    bool debugging() const;

    const IEC10x& codec;
    tools::DBMan& dbman;
    sqlite3* db;
    tools::ServedDate& date;
    std::optional<long> newestServable;  // of the request being answered
    Ports& port;
    tools::Logger* log;
    MetersByNumber meters;
    Iec104Link* link = nullptr;
    bool testRequest = false;
};

}  // namespace iec10x
