#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ConfigLoader.h"
#include "clock/clockstep.h"
#include "clock/meterclock.h"
#include "clock/takeupdate.h"
#include "connectionsmanager.h"
#include "dbman.h"
#include "failedreads.h"
#include "followeddatabase.h"
#include "logger.h"
#include "protocolsmanager.h"
#include "records.h"
#include "refuseddays.h"

// Polls the meters of one port, pass after pass, and stores what their drivers
// return. Each pass reads the port, its meters and their per-table settings
// anew, opens one connection for all meters of the port and hands every
// object back before it sleeps until the port's next period boundary.
class PortHandler {
public:
    PortHandler(std::string pathtocon, std::string pathtopr, std::string logDir, std::string pathtos3);
    ~PortHandler();
    PortHandler(const PortHandler&) = delete;
    PortHandler& operator=(const PortHandler&) = delete;

    // Runs the polling cycle of the port; returns only on a failure:
    // -1 no data base path, or the data base did not open again after a sleep;
    // -2 the data base did not open; -3 no port row; -4 the meter list could
    // not be read; -5 no meter on the port, or no connection object.
    int start(int idPort, std::string configPath);

    // The port number as the log names it: two digits at least.
    static std::string portNumberText(int idPort);
    // "Pollworker_id" + that number + ".log".
    static std::string logFileNameFor(int idPort);

    // The first boundary of period minutes within the hour after now (the top
    // of the next hour when none is left), plus offset seconds.
    static long countSleepTime(int period, int offset);

private:
    enum class PassEnd { Done, NoConnectionObject };

    int openFirst(int idPort, const std::string& configPath);
    void boundPortRow();
    void sleepUntilNextPass();
    bool reopenAfterSleep();
    // 0 when the cycle goes on, otherwise the result of start.
    int runPass(int idPort);
    void endPass();
    void closeDb();
    // Opens the file at path, in place of the one the last pass used.
    bool openDataBase(const std::string& path);
    // The file now at the data-base path, a file a restore renamed over it
    // during the pass too; true, and logged, when it was replaced. A file
    // gone from the path is logged once.
    bool followDataBase();
    sqlite3* db() const { return dataBase ? dataBase->handle() : nullptr; }

    // One meter session; NoConnectionObject ends the cycle.
    PassEnd pollMeter(Schet& meter);
    bool skipSwitchedOff();
    bool checkNames(std::string& connectionName, std::string& driverName);
    bool openConnection(const std::string& connectionName, const std::string& driverName);
    bool makeDriver(const std::string& driverName);
    // False when the meter's profile interval could not be read.
    bool initDriver();
    void readMeter();
    // A step of the box's clock since the meter session began ends the
    // session: said once at error level, and the pass fails.
    bool clockStepped();
    void releaseConnection();
    void releaseDriver(bool closeSession);
    void meterFailed(const std::string& text);

    // False when the meter is not to be read: its clock is too far off or unknown.
    bool syncTime(int minLimit, int maxLimit, long clockTime);
    void syncDevice();

    SchetExtParam* getSchetExtParam(TableTypes type);
    long GetLastGr();
    long GetLastAu();
    tools::Read<long> startTime(TableTypes type, bool* storedTime = nullptr);
    bool due(const SchetExtParam& ext) const;
    void requestData(TableTypes type);
    template <class Row>
    void dropRowsAheadOfTheMeter(std::list<Row>& rows, const std::string& name);
    // Takes out the rows dated past what the box may store yet; they are
    // asked for again next pass.
    template <class Row>
    long holdBackUnreached(std::list<Row>& rows, const std::string& name);
    // Notes the rows of the table stored past what the box may store yet
    // (by a version that stored what meters dated ahead); rows that could
    // not be counted are a failure of the pass.
    void noteStoredPast(TableTypes type, const std::string& name);
    // Says once, at the end of the meter session, what was held back and
    // what is stored past the bound.
    void sayHeldBack();
    template <class Row>
    void storeRows(TableTypes type, std::list<Row>* (protocol::Protocol::*getter)(long),
                   int (tools::DBMan::*writer)(std::list<Row>*, sqlite3*));

    std::string heldBackText(const std::string& table, const RefusedDays::Table& refusals,
                             const protocol::Refusal& refusal) const;
    void log(const std::string& text, tools::TypeMessage type);
    // The meter of the session as a witness of the date.
    tools::TrustedDate::Meter meterWitness() const;

    std::string sender;
    std::unique_ptr<ProtocolsManager> protocols;
    std::unique_ptr<ConnectionManager> connections;
    std::unique_ptr<tools::DBMan> dbLayer;
    std::unique_ptr<tools::FollowedDataBase> dataBase;
    std::unique_ptr<tools::Logger> logger;
    connection::Connection* connection = nullptr;
    Schet* currentMeter = nullptr;
    int syncResult = 0;
    // The meter's clock as read this visit: a row dated past what it can
    // show is no reading of this meter.
    protocol::MeterClock meterClock;
    // Rows of the session dated past what the box has reached, per table:
    // how many, the first one's date, the bound. Those the meter gave are
    // held back; those stored before are kept.
    struct HeldBack {
        std::string table;
        long rows = 0;
        long first = 0;
        long bound = 0;
    };
    std::vector<HeldBack> heldBack;
    std::vector<HeldBack> storedPast;
    // The box's clock over the meter session.
    tools::ClockStepWatch sessionClock;
    bool sessionStepped = false;
    protocol::Protocol* driver = nullptr;
    std::string logDir;

    std::unique_ptr<tools::ConfigLoader> config;
    std::string logFileName;
    std::unique_ptr<Ports> port;
    int rdepth = 0;
    bool passFailed = false;
    // How far time has surely come, by the meters' clocks and the record.
    std::unique_ptr<tools::TrustedDate> date;
    // The days the port's meters refused, with their first refusal.
    std::unique_ptr<RefusedDays> refusedDays;
    tools::FailedReads keptReads{[this](const std::string& text, tools::TypeMessage type) { log(text, type); }};
};
