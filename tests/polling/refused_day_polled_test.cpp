// The polling worker's cycle in this process, on a fake clock, with the real
// TCP connection and the driver plug-ins of every meter that reads a table
// day by day, each polling its simulated meter over loopback TCP: a day the
// meter refuses every time fails each pass (said and logged, lastconn kept)
// while the whole days before it are stored, until, a day of passes after its
// first refusal, it is given up with an error line naming it and the meter,
// and the newer days are read. The first refusal survives a restart of the
// worker; a refusal that clears stores the day, and nothing is given up.
// Two refused days in a row are given up one after the other, and a day the
// line fails on (its replies damaged or lost) is never given up, in every
// driver's day loop.
#include <algorithm>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "a1140meter.h"
#include "clock/calendardays.h"
#include "elvinmeter.h"
#include "helpers/refused_registers.h"
#include "iecmeter.h"
#include "mercurymeter.h"
#include "meterengine.h"
#include "meterserver.h"
#include "nikmeter.h"
#include "sl7000meter.h"
#include "summer_time_rows.h"
#include "utils.h"
#include "worker_fixture.h"
#include "zmdmeter.h"

namespace refused_day_test {
namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;
using worker_test::Table;
using worker_test::kProfile;
using worker_test::kBilling;
using worker_test::kMultim;
using worker_test::kJournal;

const char* const kMoscow = "MSK-3";

// The dates a case's day numbers name: the 9th is the date given, each
// other number as many dates after or before it; the zone, when given, is
// the host's in place of the driver kind's.
struct CaseDates {
    int year, month, ninth;
    const char* zone = nullptr;

    // The local midnight of day number `day`.
    long of(int day, int hour = 0, int minute = 0) const {
        return localTime(year, month, ninth + day - 9, hour, minute);
    }
    std::string text(int day) const {
        const std::time_t t = of(day, 12);
        std::tm f{};
        localtime_r(&t, &f);
        char buffer[16];
        std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &f);
        return buffer;
    }
};

const CaseDates kMarch{2024, 3, 9};
// 27.10.2024, the autumn change, and 31.03.2024, the spring change, each the
// 10th, in Eastern European time.
const CaseDates kAutumnChangeIsThe10th{2024, 10, 26, testing_support::kEasternEurope};
const CaseDates kSpringChangeIsThe10th{2024, 3, 30, testing_support::kEasternEurope};

const char* tableName(Table table) { return table == kProfile ? "Graph" : table == kBilling ? "Autoread" : "Journal"; }

// How the line spoils a reply: its check damaged, or the reply lost.
enum class Line { Damaged, Silent };

// A simulated meter as it stands at a time, the days given refused. It is
// served as an Engine whose data are made for the last time built for only
// when the worker next sends it bytes: the clock crosses many half hours
// between two passes, and making a meter's data costs a sanitized build far
// more than the pass that reads them.
class SimulatedMeter : public metersim::Engine {
public:
    // From the next bytes served on, the meter as it stands at `at`; the
    // line spoils the replies holding the damaged days as line says.
    void build(long at, const std::set<long>& refused, Table table, const std::set<long>& damaged, Line line) {
        if (!damages() && !damaged.empty()) ADD_FAILURE() << "this simulated meter has no line to damage";
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = Pending{at, refused, table, damaged, line};
    }

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_) {
            make(pending_->at, pending_->refused, pending_->table, pending_->damaged, pending_->line);
            pending_.reset();
        }
        return engine().receive(data, count);
    }
    std::vector<std::string> faultKinds() const override { return engine().faultKinds(); }
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override {
        return engine().injectFault(kind, frameNumber, count);
    }
    int framesSent() const override { return engine().framesSent(); }
    std::vector<std::vector<unsigned char>> received() const override { return engine().received(); }

protected:
    virtual bool damages() const = 0;
    virtual void make(long at, const std::set<long>& refused, Table table, const std::set<long>& damaged,
                      Line line) = 0;
    virtual metersim::Engine& engine() const = 0;

private:
    struct Pending {
        long at;
        std::set<long> refused;
        Table table;
        std::set<long> damaged;
        Line line;
    };
    std::mutex mutex_;
    std::optional<Pending> pending_;
};

template <class MeterEngine, class Description>
class Served : public SimulatedMeter {
public:
    using Refresh = std::function<void(Description&, long at, const std::set<long>& refused, Table table)>;
    // Makes the line spoil the replies holding the damaged days, and no
    // other, as Refresh makes the meter refuse the refused ones.
    using Damage = std::function<void(Description&, long at, const std::set<long>& refused,
                                      const std::set<long>& damaged, Line line, Table table)>;
    Served(Description first, Refresh refresh, Damage damage = {})
        : engine_(std::move(first)), refresh_(std::move(refresh)), damage_(std::move(damage)) {}

protected:
    bool damages() const override { return static_cast<bool>(damage_); }
    void make(long at, const std::set<long>& refused, Table table, const std::set<long>& damaged,
              Line line) override {
        engine_.update([&](Description& d) {
            refresh_(d, at, refused, table);
            if (damage_) damage_(d, at, refused, damaged, line, table);
        });
    }
    metersim::Engine& engine() const override { return engine_; }

private:
    mutable MeterEngine engine_;
    Refresh refresh_;
    Damage damage_;
};

// A meter type: its driver plug-in, how the port's meter row names it, and
// its simulated meter, whose data follow the clock and which refuses the
// days given as that meter refuses a request.
struct DriverKind {
    const char* plugin;
    const char* typeName;
    int serial;
    int callnum;
    const char* password;
    // The profile rows of a day's records are dated this much earlier: a
    // Mercury record is stamped with its interval's end.
    long recordShift;
    // The host's zone: the A1140 driver opens its profile window by the
    // meter's wall clock, which it takes for Eastern European time.
    const char* zone;
    std::function<std::unique_ptr<SimulatedMeter>(long start)> meter;
    // The journal is read by date windows: once its day is given up, the
    // reads after it begin past it, so the worker's record of it goes.
    bool journalByDates = false;
};

// A frame the line spoils as it does.
metersim::Fault faultOf(Line line) {
    return line == Line::Silent ? metersim::Fault::Silence : metersim::Fault::CorruptFcs;
}

// The NIK numbers its day registers back from its today, so the register
// of a day follows the clock; it keeps the profile of the days of March the
// table reads. The event journal is refused as one of its logs, another log
// for each further day, and spoiled on the line in its first log, read
// before those.
bool nikRegisterOf(const metersim::CosemAttribute& a, Table table, long day, long at, int log) {
    if (table == kJournal) return a.obis[0] == 0 && a.obis[2] == 140 && a.obis[4] == log;
    const long back = tools::localDaysBetween(day, at);
    const int registerDay = static_cast<int>(table == kProfile ? back + 1 : back);
    return a.obis[0] == 1 && a.obis[3] == (table == kProfile ? 29 : 10) && a.obis[5] == registerDay;
}

DriverKind nik() {
    return {"meter-nik.so", "NIK", 12345678, 0, "", 0, kMoscow, [](long start) -> std::unique_ptr<SimulatedMeter> {
                static constexpr unsigned char kTemporaryFailure = 2;
                static constexpr int kProfileDays = 6;
                return std::make_unique<Served<metersim::MeterEngine, metersim::MeterDescription>>(
                    metersim::nikMeter(metersim::demoNik(start, kProfileDays)),
                    [](metersim::MeterDescription& d, long at, const std::set<long>& refused, Table table) {
                        d.objects = metersim::nikMeter(metersim::demoNik(at, kProfileDays)).objects;
                        d.refusals.clear();
                        const int journalLogs[] = {13, 14, 16};
                        std::size_t nth = 0;
                        for (long day : refused) {
                            const int log = journalLogs[nth++ % std::size(journalLogs)];
                            testing_support::refuseWith(
                                d,
                                [&](const metersim::CosemAttribute& a) {
                                    return nikRegisterOf(a, table, day, at, log);
                                },
                                kTemporaryFailure);
                        }
                    },
                    [](metersim::MeterDescription& d, long at, const std::set<long>&, const std::set<long>& damaged,
                       Line line, Table table) {
                        d.damagedGets.clear();
                        for (long day : damaged) {
                            for (const auto& object : d.objects) {
                                if (nikRegisterOf(object.first, table, day, at, 7)) {
                                    d.damagedGets[object.first] = {faultOf(line), std::nullopt};
                                }
                            }
                        }
                    });
            }};
}

// ZMD_IEC and LZQJ: IEC 62056-21 meters that refuse a P.01 window with NAK.
DriverKind iec(const char* plugin, const char* typeName, int callnum,
               metersim::IecMeterDescription (*data)(long now, int days)) {
    return {plugin, typeName, 45678901, callnum, "", 0, kMoscow, [data](long start) -> std::unique_ptr<SimulatedMeter> {
                return std::make_unique<Served<metersim::IecMeterEngine, metersim::IecMeterDescription>>(
                    data(start, 4),
                    [data](metersim::IecMeterDescription& d, long at, const std::set<long>& refused, Table) {
                        d.profile = data(at, 4).profile;
                        d.refusedDays = refused;
                    },
                    [](metersim::IecMeterDescription& d, long, const std::set<long>&, const std::set<long>& damaged,
                       Line line, Table) {
                        d.damagedDays = damaged;
                        d.lineFault = line == Line::Silent ? metersim::IecFault::Silence : metersim::IecFault::WrongBcc;
                    });
            }};
}

DriverKind zmdIec() {
    return iec("meter-zmd-iec.so", "ZMD_IEC", 0, [](long now, int days) {
        metersim::IecMeterDescription d = metersim::zmdIecMeter(now, days);
        d.address = "";
        return d;
    });
}

DriverKind lzqj() { return iec("meter-lzqj.so", "LZQJ", 7, metersim::lzqjMeter); }

// An MT16U that refuses a day's profile (0200) or consumption (0040) with NAK.
DriverKind elvin() {
    return {"meter-elvin.so", "Elvin", 117, 42, "", 0, kMoscow, [](long start) -> std::unique_ptr<SimulatedMeter> {
                auto data = [](long at) {
                    metersim::ElvinMeterDescription d = metersim::mt16uMeter(at, 4);
                    d.address = "42";
                    return d;
                };
                return std::make_unique<Served<metersim::ElvinMeterEngine, metersim::ElvinMeterDescription>>(
                    data(start), [data](metersim::ElvinMeterDescription& d, long at, const std::set<long>& refused,
                                        Table) {
                        const metersim::ElvinMeterDescription fresh = data(at);
                        d.profile = fresh.profile;
                        d.current = fresh.current;
                        d.days = fresh.days;
                        d.refusedDays = refused;
                    });
            }};
}

// A ZMD (DLMS with short names) that refuses the windows of its profile
// buffer or event log that begin on a refused day, and the archive reads
// that hold a refused day's day-begin reading, with a data-access-result.
// The line spoils the windows and the archive reads that take in a damaged
// day.
metersim::MeterDescription zmdMeterRefusing(long at, const std::set<long>& refused, Table table,
                                            const std::set<long>& damaged = {}, Line line = Line::Damaged) {
    metersim::ZmdData d = *metersim::zmdData("zmd-default", at);
    std::set<long>& days =
        table == kJournal ? d.refusedEventDays : table == kBilling ? d.refusedArchiveDays : d.refusedProfileDays;
    days = refused;
    std::set<long>& spoiled =
        table == kJournal ? d.damagedEventDays : table == kBilling ? d.damagedArchiveDays : d.damagedProfileDays;
    spoiled = damaged;
    d.damage = {faultOf(line), std::nullopt};
    return metersim::zmdMeter(d);
}

// The days refused are those the table gives, or others that days chooses.
DriverKind zmdRefusing(std::function<std::set<long>(const std::set<long>& refused)> days) {
    return {"meter-zmd.so", "ZMD", 23456789, 17, "", 0, kMoscow,
            [days](long start) -> std::unique_ptr<SimulatedMeter> {
                return std::make_unique<Served<metersim::MeterEngine, metersim::MeterDescription>>(
                    zmdMeterRefusing(start, {}, kProfile),
                    [days](metersim::MeterDescription& d, long at, const std::set<long>& refused, Table table) {
                        const metersim::MeterDescription fresh = zmdMeterRefusing(at, days(refused), table);
                        d.shortNames = fresh.shortNames;
                        d.readRefusals = fresh.readRefusals;
                    },
                    [days](metersim::MeterDescription& d, long at, const std::set<long>& refused,
                           const std::set<long>& damaged, Line line, Table table) {
                        d.damagedReads = zmdMeterRefusing(at, days(refused), table, damaged, line).damagedReads;
                    });
            },
            true};
}

DriverKind zmd() {
    return zmdRefusing([](const std::set<long>& refused) { return refused; });
}

// An A1140 that answers a profile block holding a refused day's records with
// its error reply.
DriverKind a1140() {
    return {"meter-a1140.so", "A1140", 123456, 1, "", 0, "EET-2EEST,M3.5.0/3,M10.5.0/4", [](long start) -> std::unique_ptr<SimulatedMeter> {
                return std::make_unique<Served<metersim::A1140Engine, metersim::A1140MeterDescription>>(
                    metersim::a1140Meter(start, 4),
                    [](metersim::A1140MeterDescription& d, long at, const std::set<long>& refused, Table) {
                        const metersim::A1140MeterDescription fresh = metersim::a1140Meter(at, 4);
                        d.profile = fresh.profile;
                        d.events = fresh.events;
                        d.refusedDays = refused;
                    },
                    [](metersim::A1140MeterDescription& d, long, const std::set<long>&, const std::set<long>& damaged,
                       Line line, Table) {
                        if (line == Line::Silent) ADD_FAILURE() << "the simulated A1140 damages replies, it loses none";
                        d.damagedDays = damaged;
                    });
            }};
}

// The same on a box in Moscow time: the meter's records are dated by the
// host's wall clock, its time window written as Eastern European time, so a
// window opened at the host's midnight begins an hour before it.
DriverKind a1140OutsideEasternEuropeanTime() {
    DriverKind kind = a1140();
    kind.zone = kMoscow;
    return kind;
}

// A Mercury 230 that answers a memory read holding a refused day's records,
// or the day-begin reading of a refused day, with its status refused; the
// line spoils the memory reads holding a damaged day's records.
DriverKind mercury() {
    return {"meter-mercury.so", "Mercury", 4444, 44, "123456", 1800, kMoscow, [](long start) -> std::unique_ptr<SimulatedMeter> {
                return std::make_unique<Served<metersim::MercuryEngine, metersim::MercuryData>>(
                    *metersim::mercuryMeter("mercury-230", start, 4),
                    [](metersim::MercuryData& d, long at, const std::set<long>& refused, Table table) {
                        const metersim::MercuryData fresh = *metersim::mercuryMeter("mercury-230", at, 4);
                        d.memory2 = fresh.memory2;
                        d.memory3 = fresh.memory3;
                        (table == kBilling ? d.refusedDayBegins : d.refusedDays) = refused;
                    },
                    [](metersim::MercuryData& d, long, const std::set<long>&, const std::set<long>& damaged, Line line,
                       Table) {
                        d.damagedDays = damaged;
                        d.lineFault = line == Line::Silent ? "silence" : "corrupt-crc";
                    });
            }};
}

// An SL7000 that refuses, with a data-access-result, a profile range holding
// a record of a refused day, or billing periods holding a refused day's; its
// billing periods are the day-begin readings of the last four days. The line
// spoils the profile ranges holding a record of a damaged day.
DriverKind sl7000() {
    return {"meter-sl.so", "SL7000", 36012345, 1, "ABCDEFGH", 0, kMoscow, [](long start) -> std::unique_ptr<SimulatedMeter> {
                auto data = [](long at, const std::set<long>& refused, Table table, const std::set<long>& damaged = {},
                               Line line = Line::Damaged) {
                    metersim::Sl7000Data d = metersim::demoSl7000(at, 4);
                    d.billing.clear();
                    for (int back = 4; back >= 0; --back) {
                        metersim::Sl7000Data::BillingPeriod period;
                        period.date = tools::localMidnightAfter(at, -back);
                        for (int c = 0; c < 4; ++c) period.registers[c] = {1000u * (c + 1), 500, 300, 200};
                        d.billing.push_back(period);
                    }
                    (table == kBilling ? d.refusedBillingDays : d.refusedProfileDays) = refused;
                    d.damagedProfileDays = damaged;
                    d.damage = {faultOf(line), std::nullopt};
                    return metersim::sl7000Meter(d);
                };
                return std::make_unique<Served<metersim::MeterEngine, metersim::MeterDescription>>(
                    data(start, {}, kProfile),
                    [data](metersim::MeterDescription& d, long at, const std::set<long>& refused, Table table) {
                        const metersim::MeterDescription fresh = data(at, refused, table);
                        d.objects = fresh.objects;
                        d.getRefusals = fresh.getRefusals;
                    },
                    [data](metersim::MeterDescription& d, long at, const std::set<long>& refused,
                           const std::set<long>& damaged, Line line, Table table) {
                        if (table != kProfile && !damaged.empty()) ADD_FAILURE() << "the line spoils the profile only";
                        d.getDamages = data(at, refused, table, damaged, line).getDamages;
                    });
            }};
}

// A meter that refuses one day of a table, polled every eight hours from
// 10:20 on (the pass at 10:00 the day after is the last before a day of
// passes), the last stored data those of the day before (the profile up to 23:30,
// the billing day-begin readings of its midnight, an event at its noon). The
// meter's data follow the clock.
class RefusingMeter {
public:
    // deep: the days the table is read back and the data base keeps.
    RefusingMeter(const DriverKind& kind, Table table, int deep, const CaseDates& dates = kMarch)
        : zone(dates.zone ? dates.zone : kind.zone), dates(dates), kind(kind), table(table),
          simulated(kind.meter(start)), server(metersim::MeterServer::tcp(*simulated)) {
        m.pollOverTcp(kind.plugin, kind.typeName, std::to_string(server->port()));
        m.sql("update t_Ports set Period = 480, WriteTm = 1, ReadTm = 300;");
        // A reply wait passes once the meter is quiet, however short it is.
        m.peerQuiet = metersim::MeterServer::allQuiet;
        // A day of passes: the log of every fake minute is searched, so no frame dumps.
        m.writeConfig({{"loglevel", "normal"}});
        Meter meter;
        meter.serial = kind.serial;
        meter.callnum = kind.callnum;
        meter.passw = kind.password;
        m.addMeter(meter);
        for (int t : {kProfile, kBilling, kMultim, kJournal}) {
            m.addExt(1, Ext{t, t == table ? 1 : 0, deep, 0, t == table ? lastconn : 0});
        }
        m.sql("insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '" + std::to_string(deep) + "');");
        std::string rows;
        for (int dr = 1; dr <= 4; ++dr) {
            const std::string drText = std::to_string(dr);
            if (table == kProfile) {
                rows += "insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " +
                        std::to_string(refused - 1800 - kind.recordShift) + ", 48, 1, 100, 0, " + drText + ");";
            } else if (table == kBilling) {
                rows += "insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) values (1, " +
                        std::to_string(dayBefore) + ", " + drText + ", 1, 0, 0, 0, 0);";
            }
        }
        if (table == kJournal) {
            rows = "insert into d_Jurnal (idFiders, DT, IDSOB) values (1, " + std::to_string(lastEvent) + ", 100);";
        }
        m.sql(rows);
        m.onEverySleep = [this](long) {
            // The meter's data as of the half hour the clock is in.
            lastSleep = tools::now();
            if (lastSleep / 1800 != builtFor / 1800) build(lastSleep);
        };
        m.onPassEnd = [this](int) {
            const std::string log = m.logText();
            passes.push_back({log.substr(logged), m.lastconn(1, this->table), lastSleep});
            logged = log.size();
            const int ended = static_cast<int>(passes.size());
            const bool refusalEnds = refusingPasses != 0 && ended == refusingPasses;
            if (refusalEnds) refusing = false;
            const bool answeredAgain = std::any_of(answeredAgainAfter.begin(), answeredAgainAfter.end(),
                                                   [ended](const auto& again) { return again.second == ended; });
            if (refusalEnds || answeredAgain || !linePasses.empty()) build(lastSleep);
        };
    }

    // The line spoils the meter's replies holding these days, as line says:
    // at the passes given (counted from 1), or at every pass when none are.
    void damage(const std::set<long>& days, Line how, std::set<int> atPasses = {}) {
        damagedDays = days;
        line = how;
        linePasses = std::move(atPasses);
    }

    // Runs the worker from at until count passes have ended, counting those
    // of earlier runs (the log keeps them).
    void run(long at, int count) {
        build(at);
        m.runPasses(at, count);
    }

    // The rows stored of day number `day`.
    std::string rowsOn(int day) const {
        const long begins = dates.of(day);
        if (table == kBilling) {
            return m.sql("select count(*) from d_AUTOREAD where tp = 0 and DT = " + std::to_string(begins) + ";");
        }
        return m.sql("select count(*) from d_GR where DT >= " + std::to_string(begins - kind.recordShift) +
                     " and DT < " + std::to_string(dates.of(day + 1) - kind.recordShift) + ";");
    }

    // The rows a whole day holds: four of each of its 46 to 50 half hours.
    std::string wholeDay(int day) const {
        return table == kBilling ? "4" : std::to_string(4 * (dates.of(day + 1) - dates.of(day)) / 1800);
    }

    PinnedTimeZone zone;
    const CaseDates dates;
    const long start = dates.of(10, 10, 20);
    const long dayBefore = dates.of(8);
    const long refused = dates.of(9);
    // The newest stored event, for a journal: the refused day's noon.
    const long lastEvent = dates.of(9, 12);
    const long lastconn = start - 7200;
    const DriverKind kind;
    const Table table;
    // The passes the meter refuses the day at; 0: every pass.
    int refusingPasses = 0;
    // The days the meter refuses.
    std::set<long> refusedDays = {refused};
    // Refused days the meter answers again once these many passes have ended.
    std::map<long, int> answeredAgainAfter;

    // What each pass logged, the lastconn it left and when it ended.
    struct Pass {
        std::string log;
        long lastconn;
        long end;
    };
    std::vector<Pass> passes;
    WorkerPort m;

private:
    void build(long at) {
        builtFor = at;
        const int next = static_cast<int>(passes.size()) + 1;
        const bool spoiling = linePasses.empty() || linePasses.count(next) != 0;
        std::set<long> days;
        for (long day : refusing ? refusedDays : std::set<long>{}) {
            const auto again = answeredAgainAfter.find(day);
            if (again == answeredAgainAfter.end() || static_cast<int>(passes.size()) < again->second) days.insert(day);
        }
        simulated->build(at, days, table, spoiling ? damagedDays : std::set<long>{}, line);
    }

    std::unique_ptr<SimulatedMeter> simulated;
    std::unique_ptr<metersim::MeterServer> server;
    long builtFor = 0;
    bool refusing = true;
    std::set<long> damagedDays;
    Line line = Line::Damaged;
    std::set<int> linePasses;
    long lastSleep = 0;
    std::size_t logged = 0;
};

struct RefusedDayCase {
    const char* name;
    DriverKind (*kind)();
    Table table;
    int deep;
    int refusingPasses;  // 0: the meter refuses the day every time
    int stopAfter;       // passes after which the worker is down until downUntil; 0: it runs on
    long downUntil;      // seconds after the start
};

void PrintTo(const RefusedDayCase& c, std::ostream* out) { *out << c.name; }

class RefusedDay : public ::testing::TestWithParam<RefusedDayCase> {};

// Each pass while the day is held back stores the whole days before it, but
// the table's read failed: the log says so, naming the day, and lastconn
// stays. A day of passes after the first refusal the day is given up with an
// error line naming it and the meter, and the newer days are stored: that
// pass stored everything and has not failed; the passes after it are plain
// ones. The depth of the table and of the data
// base (0 or 3 days) change none of this, and neither does a restart of the
// worker: the first refusal is kept beside the data base. A refusal that
// clears stores the day, and nothing is given up.
TEST_P(RefusedDay, FailsEachPassUntilGivenUpAfterADayOfPasses) {
    const RefusedDayCase& c = GetParam();
    RefusingMeter r(c.kind(), c.table, c.deep);
    r.refusingPasses = c.refusingPasses;
    if (c.stopAfter == 0) {
        r.run(r.start, 6);  // 10:20, 18:00, 02:00, 10:00, 18:00, 02:00
    } else {
        r.run(r.start, c.stopAfter);
        r.run(r.start + c.downUntil, c.stopAfter + 3);
    }
    ASSERT_EQ(r.dates.of(12, 2) / 3600, r.passes.back().end / 3600);

    const std::string meter = " of meter serial " + std::to_string(r.kind.serial);
    const std::string name = tableName(c.table);
    const std::string failed = "Reading " + name + meter + " failed: the meter gave no data for " + r.dates.text(9);
    // A NIK journal's refused log, the second it reads, is named as the file numbers it.
    const std::string part = c.table == kJournal && !r.kind.journalByDates ? ", log 2," : "";
    const std::string givenUp =
        "The " + name + " day 09.03.2024" + part + meter + " is given up: the meter refused it for a day of passes";
    const long firstRefusal = r.passes.front().end;
    bool gaveUp = false;
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const RefusingMeter::Pass& pass = r.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1) + " ending " + tools::Converter::getDateTimeShortStr(pass.end));
        const bool stillRefused = c.refusingPasses == 0 || static_cast<int>(k) < c.refusingPasses;
        const bool heldBack = stillRefused && pass.end < firstRefusal + 86400;
        const bool givingUp = stillRefused && !heldBack && !gaveUp;
        gaveUp = gaveUp || givingUp;
        EXPECT_EQ(heldBack, pass.log.find(failed) != std::string::npos) << pass.log;
        EXPECT_EQ(givingUp, pass.log.find(givenUp) != std::string::npos) << pass.log;
        EXPECT_EQ(!heldBack, pass.log.find("All data has been added") != std::string::npos) << pass.log;
        EXPECT_EQ(heldBack, pass.log.find("Requesting procedure has been finished with errors") != std::string::npos);
        if (heldBack) {
            EXPECT_EQ(r.lastconn, pass.lastconn);
        } else {
            // Moved within this pass.
            EXPECT_GT(pass.lastconn, k == 0 ? r.start : r.passes[k - 1].end);
            EXPECT_LE(pass.lastconn, pass.end);
        }
    }
    EXPECT_EQ(c.refusingPasses == 0, gaveUp);

    if (c.table == kJournal) {
        // The journal is read whole: the events of the logs not refused are
        // stored once the day it was read from is given up.
        EXPECT_NE("0", r.m.sql("select count(*) from d_Jurnal where DT > " + std::to_string(r.lastEvent) + ";"));
    } else {
        EXPECT_EQ(c.refusingPasses == 0 ? "0" : r.wholeDay(9), r.rowsOn(9));
        EXPECT_EQ(r.wholeDay(10), r.rowsOn(10));
        EXPECT_EQ(r.wholeDay(11), r.rowsOn(11));
    }
    // Nothing is owed any more: the worker's file holds its comments alone;
    // a journal's day stays given up while its log is refused.
    const std::size_t kept = c.table == kJournal && c.refusingPasses == 0 && !r.kind.journalByDates ? 1 : 0;
    const std::string owed = testing_support::readFile(r.m.dir.file("Pollworker_id07.refuseddays"));
    EXPECT_EQ(kept, testing_support::countOf(owed, "\n") - testing_support::countOf(owed, "#")) << owed;
}

// Every date of March, in the zone of the time they are taken in.
std::set<long> allOfMarch() {
    std::set<long> march;
    for (int day = 1; day <= 31; ++day) march.insert(localTime(2024, 3, day));
    return march;
}

// A ZMD that refuses the profile window of every date of March.
DriverKind zmdRefusingAllOfMarch() {
    return zmdRefusing([](const std::set<long>&) { return allOfMarch(); });
}

// A ZMD that refuses the profile window of every date: no pass takes a
// refusal for a window without data. Each pass fails naming the day it holds
// back, nothing is stored and lastconn stays; the day given up after a day of
// passes (the fifth pass) is followed by the next date, held back in its turn.
TEST(RefusedDayOfZmd, EveryProfileWindowRefusedFailsEveryPass) {
    RefusingMeter r(zmdRefusingAllOfMarch(), kProfile, 0);
    r.run(r.start, 6);
    const std::string meter = " of meter serial 23456789";
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const RefusingMeter::Pass& pass = r.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1));
        EXPECT_NE(std::string::npos, pass.log.find("Reading Graph" + meter + " failed: the meter gave no data for "))
            << pass.log;
        EXPECT_EQ(std::string::npos, pass.log.find("All data has been added")) << pass.log;
        EXPECT_EQ(r.lastconn, pass.lastconn);
    }
    EXPECT_NE(std::string::npos,
              r.passes[4].log.find("The Graph day 09.03.2024" + meter +
                                   " is given up: the meter refused it for a day of passes"));
    EXPECT_NE(std::string::npos, r.passes[4].log.find("failed: the meter gave no data for 10.03.2024"));
    EXPECT_EQ("4", r.m.sql("select count(*) from d_GR;"));
}

// A ZMD, an SL7000 or a Mercury refusing every date of March, the profile
// kept one date deep, nothing stored within it: each pass reads from the
// depth's edge, which moves on a date at each midnight. The date at the edge
// goes on with the first refusal of the date before it, so a day of passes
// after the first refusal the date then at the edge is given up, as the
// held-back line promised, and the read goes on past it, whatever the period
// of the passes: every eight hours, daily (the edge moves at every pass) or
// every two days (it moves two dates). Once each new date at the edge was
// refused afresh and none was ever given up; with passes a day or more
// apart, the give-up was decided on before the date at the edge took the
// first refusal over, so none was given up either. A Mercury asked for the
// date before the edge too, and held that back.
struct MovingEdgeCase {
    const char* name;
    DriverKind (*kind)();
    bool refusingAllOfMarch;  // false: the kind refuses every date of March itself
    int period = 480;         // minutes between passes
    int givingUp = 4;         // the pass (from 0) that gives the first date up
    int givenUp = 10;         // the date of March it gives up
};

void PrintTo(const MovingEdgeCase& c, std::ostream* out) { *out << c.name; }

class EveryWindowRefusedAtTheDepthsMovingEdge : public ::testing::TestWithParam<MovingEdgeCase> {};

const long kASecondEitherWay[] = {-1, 0, 1};

TEST_P(EveryWindowRefusedAtTheDepthsMovingEdge, IsGivenUpADayAfterTheFirstRefusal) {
    const MovingEdgeCase& c = GetParam();
    RefusingMeter r(c.kind(), kProfile, 1);
    r.m.sql("update t_Ports set Period = " + std::to_string(c.period) + ";");
    if (c.refusingAllOfMarch) r.refusedDays = allOfMarch();
    r.run(r.start, c.givingUp + 2);
    const std::string meter = " of meter serial " + std::to_string(r.kind.serial);
    for (int k = 0; k <= c.givingUp; ++k) {
        const RefusingMeter::Pass& pass = r.passes[static_cast<std::size_t>(k)];
        SCOPED_TRACE("pass " + std::to_string(k + 1) + " ending " + tools::Converter::getDateTimeShortStr(pass.end));
        // The promise the first refusal gave is the one kept: a day after
        // it, told to the second the line shows (the day of passes runs on
        // the monotonic clock).
        if (k < c.givingUp) {
            const auto promises = [&](long d) {
                const std::string at = tools::Converter::getDateTimeShortStr(r.start + 86400 + d);
                return testing_support::countOf(pass.log, "given up when refused from " + at + " on") == 1;
            };
            EXPECT_TRUE(std::any_of(std::begin(kASecondEitherWay), std::end(kASecondEitherWay), promises)) << pass.log;
        }
        // The date held back is never one before the edge.
        const std::string edge = r.dates.text(tools::localDaysBetween(r.dates.of(9), pass.end - 1) + 8);
        EXPECT_EQ(1u, testing_support::countOf(pass.log, "failed: the meter gave no data for ")) << pass.log;
        EXPECT_EQ(k == c.givingUp ? 0u : 1u, testing_support::countOf(pass.log, "gave no data for " + edge + ";"))
            << pass.log;
        EXPECT_EQ(k == c.givingUp ? 1u : 0u, testing_support::countOf(pass.log, " is given up: ")) << pass.log;
    }
    EXPECT_NE(std::string::npos,
              r.passes[static_cast<std::size_t>(c.givingUp)].log.find(
                  "The Graph day " + r.dates.text(c.givenUp) + meter +
                  " is given up: the meter refused it for a day of passes"))
        << r.passes[static_cast<std::size_t>(c.givingUp)].log;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, EveryWindowRefusedAtTheDepthsMovingEdge,
    ::testing::Values(MovingEdgeCase{"Zmd", zmdRefusingAllOfMarch, false},
                      MovingEdgeCase{"Sl7000", sl7000, true},
                      MovingEdgeCase{"Mercury", mercury, true},
                      // 10:20, then 10:00 each day: the 11th is given up at the
                      // third pass, the first refusal a day and 23:40 behind.
                      MovingEdgeCase{"ZmdDaily", zmdRefusingAllOfMarch, false, 1440, 2, 11},
                      MovingEdgeCase{"Sl7000Daily", sl7000, true, 1440, 2, 11},
                      MovingEdgeCase{"MercuryDaily", mercury, true, 1440, 2, 11},
                      // 10:20 on the 10th, 10:00 on the 12th: the 11th, then at
                      // the edge, is given up at the second pass.
                      MovingEdgeCase{"ZmdEveryTwoDays", zmdRefusingAllOfMarch, false, 2880, 1, 11},
                      MovingEdgeCase{"Sl7000EveryTwoDays", sl7000, true, 2880, 1, 11},
                      MovingEdgeCase{"MercuryEveryTwoDays", mercury, true, 2880, 1, 11}),
    [](const ::testing::TestParamInfo<MovingEdgeCase>& info) { return info.param.name; });

// Nothing stored within a depth of one date: each pass reads from the
// depth's edge, the 9th at the first pass, the 10th after midnight. The
// meter refuses the 8th alone, the date before the edge, which the table no
// longer keeps: that costs nothing. Every pass stores what it read and owes
// nothing, the 9th is stored whole at the first pass and the 10th by the
// pass after midnight. The edge is handed to the driver as the moment
// before it, so that its first slot is read: a Mercury counted its dates
// from that moment's and asked for the 8th too, and a NIK, a ZMD_IEC, an
// LZQJ, an Elvin and a ZMD's billing read held its refusal back; after
// midnight the 9th, still without a row, was past the depth.
struct OutsideTheDepthCase {
    const char* name;
    DriverKind (*kind)();
    Table table;
};

void PrintTo(const OutsideTheDepthCase& c, std::ostream* out) { *out << c.name; }

class TheDateBeforeTheDepthsEdgeRefused : public ::testing::TestWithParam<OutsideTheDepthCase> {};

TEST_P(TheDateBeforeTheDepthsEdgeRefused, CostsNothingAndTheDepthIsStoredWholeAtTheFirstPass) {
    const OutsideTheDepthCase& c = GetParam();
    RefusingMeter r(c.kind(), c.table, 1);
    r.refusedDays = {r.dates.of(8)};
    // The rows dated on day number `day`: the depth keeps a Mercury's
    // record stamped 00:00 on the 9th, the interval before it, no longer.
    const auto rowsDated = [&](int day) {
        if (c.table == kBilling) return r.rowsOn(day);
        return r.m.sql("select count(*) from d_GR where DT >= " + std::to_string(r.dates.of(day)) + " and DT < " +
                       std::to_string(r.dates.of(day + 1)) + ";");
    };
    std::string ninthAtTheFirstPass;
    const std::function<void(int)> recorded = r.m.onPassEnd;
    r.m.onPassEnd = [&](int ended) {
        recorded(ended);
        if (ended == 1) ninthAtTheFirstPass = rowsDated(9);
    };
    r.run(r.start, 3);  // 10:20, 18:00, 02:00
    ASSERT_EQ(3u, r.passes.size());
    const std::string meter = " of meter serial " + std::to_string(r.kind.serial);
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const RefusingMeter::Pass& pass = r.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1) + " ending " + tools::Converter::getDateTimeShortStr(pass.end));
        EXPECT_EQ(std::string::npos, pass.log.find("Reading " + std::string(tableName(c.table)) + meter + " failed"))
            << pass.log;
        EXPECT_EQ(std::string::npos, pass.log.find(" is given up: ")) << pass.log;
        EXPECT_EQ(1u, testing_support::countOf(pass.log, "All data has been added")) << pass.log;
        EXPECT_EQ(1u, testing_support::countOf(pass.log, "All data has been requested. Initiate sleep")) << pass.log;
        // Moved within this pass.
        EXPECT_GE(pass.lastconn, k == 0 ? r.start : r.passes[k - 1].end + 1);
        EXPECT_LE(pass.lastconn, pass.end);
    }
    EXPECT_EQ(r.wholeDay(9), ninthAtTheFirstPass);
    EXPECT_EQ(r.wholeDay(9), rowsDated(9));
    EXPECT_EQ(r.wholeDay(10), rowsDated(10));
    // The worker's file owes nothing.
    const std::string owed = testing_support::readFile(r.m.dir.file("Pollworker_id07.refuseddays"));
    EXPECT_EQ(testing_support::countOf(owed, "#"), testing_support::countOf(owed, "\n")) << owed;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, TheDateBeforeTheDepthsEdgeRefused,
    ::testing::Values(OutsideTheDepthCase{"MercuryProfile", mercury, kProfile},
                      OutsideTheDepthCase{"NikProfile", nik, kProfile},
                      OutsideTheDepthCase{"NikBilling", nik, kBilling},
                      OutsideTheDepthCase{"ZmdProfile", zmd, kProfile},
                      OutsideTheDepthCase{"ZmdBilling", zmd, kBilling},
                      OutsideTheDepthCase{"Sl7000Profile", sl7000, kProfile},
                      OutsideTheDepthCase{"A1140Profile", a1140, kProfile},
                      OutsideTheDepthCase{"ZmdIecProfile", zmdIec, kProfile},
                      OutsideTheDepthCase{"LzqjProfile", lzqj, kProfile},
                      OutsideTheDepthCase{"ElvinProfile", elvin, kProfile},
                      OutsideTheDepthCase{"ElvinBilling", elvin, kBilling}),
    [](const ::testing::TestParamInfo<OutsideTheDepthCase>& info) { return info.param.name; });

// A ZMD's billing read from the depth's edge asks for the archive from the
// midnight before it on, a range that holds the date before the edge. The
// line spoils the replies that take that date in: the range is not read, and
// though the date is none of the read's, the read failed on the dates it
// wants. Each pass fails so, lastconn kept, until the edge has moved past
// the spoiled date after midnight.
TEST(LineFailureBeforeTheDepthsEdge, OnARangeThatHoldsTheDateBeforeItFailsTheRead) {
    RefusingMeter r(zmd(), kBilling, 1);
    r.refusedDays.clear();
    r.damage({r.dates.of(8)}, Line::Damaged);
    r.run(r.start, 3);  // 10:20, 18:00, 02:00
    ASSERT_EQ(3u, r.passes.size());
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const RefusingMeter::Pass& pass = r.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1) + " ending " + tools::Converter::getDateTimeShortStr(pass.end));
        const bool spoiled = k < 2;
        EXPECT_EQ(spoiled, pass.log.find("Reading Autoread of meter serial 23456789 failed") != std::string::npos)
            << pass.log;
        EXPECT_EQ(!spoiled, pass.log.find("All data has been added") != std::string::npos) << pass.log;
        if (spoiled) {
            EXPECT_EQ(r.lastconn, pass.lastconn);
        }
    }
    EXPECT_EQ("4", r.rowsOn(10));
}

// The worker is down from the second pass, 18:00, to 10:40 the day after.
constexpr long kDownUntilTheNextDay = 24 * 3600 + 20 * 60;

INSTANTIATE_TEST_SUITE_P(
    Drivers, RefusedDay,
    ::testing::Values(RefusedDayCase{"NikProfileDeep0", nik, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"NikProfileDeep3", nik, kProfile, 3, 0, 0, 0},
                      RefusedDayCase{"NikBillingDeep0", nik, kBilling, 0, 0, 0, 0},
                      RefusedDayCase{"NikBillingDeep3", nik, kBilling, 3, 0, 0, 0},
                      RefusedDayCase{"NikProfileWorkerRestarted", nik, kProfile, 0, 0, 2, kDownUntilTheNextDay},
                      RefusedDayCase{"NikBillingWorkerRestarted", nik, kBilling, 0, 0, 2, kDownUntilTheNextDay},
                      RefusedDayCase{"NikProfileRefusalClearsAfterTwoPasses", nik, kProfile, 0, 2, 0, 0},
                      RefusedDayCase{"NikBillingRefusalClearsAfterTwoPasses", nik, kBilling, 0, 2, 0, 0},
                      RefusedDayCase{"NikJournalDeep0", nik, kJournal, 0, 0, 0, 0},
                      RefusedDayCase{"ZmdIecProfileDeep0", zmdIec, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"ZmdIecProfileDeep3", zmdIec, kProfile, 3, 0, 0, 0},
                      RefusedDayCase{"ZmdIecProfileRefusalClearsAfterTwoPasses", zmdIec, kProfile, 0, 2, 0, 0},
                      RefusedDayCase{"LzqjProfileDeep0", lzqj, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"ElvinProfileDeep0", elvin, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"ElvinBillingDeep0", elvin, kBilling, 0, 0, 0, 0},
                      RefusedDayCase{"ElvinBillingDeep3", elvin, kBilling, 3, 0, 0, 0},
                      RefusedDayCase{"ElvinBillingWorkerRestarted", elvin, kBilling, 0, 0, 2, kDownUntilTheNextDay},
                      RefusedDayCase{"ElvinBillingRefusalClearsAfterTwoPasses", elvin, kBilling, 0, 2, 0, 0},
                      RefusedDayCase{"A1140ProfileDeep0", a1140, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"A1140ProfileDeep3", a1140, kProfile, 3, 0, 0, 0},
                      RefusedDayCase{"A1140ProfileRefusalClearsAfterTwoPasses", a1140, kProfile, 0, 2, 0, 0},
                      RefusedDayCase{"A1140ProfileOutsideEasternEuropeanTime", a1140OutsideEasternEuropeanTime,
                                     kProfile, 3, 0, 0, 0},
                      RefusedDayCase{"MercuryProfileDeep0", mercury, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"MercuryProfileRefusalClearsAfterTwoPasses", mercury, kProfile, 0, 2, 0, 0},
                      RefusedDayCase{"ZmdProfileDeep0", zmd, kProfile, 0, 0, 0, 0},
                      RefusedDayCase{"ZmdProfileDeep3", zmd, kProfile, 3, 0, 0, 0},
                      RefusedDayCase{"ZmdProfileWorkerRestarted", zmd, kProfile, 0, 0, 2, kDownUntilTheNextDay},
                      RefusedDayCase{"ZmdProfileRefusalClearsAfterTwoPasses", zmd, kProfile, 0, 2, 0, 0},
                      RefusedDayCase{"ZmdJournalDeep0", zmd, kJournal, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RefusedDayCase>& info) { return info.param.name; });

// How a pass ended for the table: the days of March 2024 it said given up,
// held back and failed on (the line); 0 for none. A read not by day that the
// line fails names no day: kNoDayNamed.
constexpr int kNoDayNamed = -1;
struct PassEnd {
    int givenUp;
    int heldBack;
    int failedOn;
};

// The days whose replies the line spoils, how, and at which passes (from 1;
// none: at every pass).
struct LineSpoils {
    LineSpoils() = default;
    LineSpoils(std::initializer_list<int> spoiled) : days(spoiled) {}
    LineSpoils(std::set<int> spoiled, Line how, std::set<int> at = {})
        : days(std::move(spoiled)), line(how), passes(std::move(at)) {}
    std::set<int> days;
    Line line = Line::Damaged;
    std::set<int> passes;
};

struct DaysInARowCase {
    const char* name;
    DriverKind (*kind)();
    Table table;
    int deep;
    std::set<int> refused;  // the days the meter refuses every time
    LineSpoils damaged;     // the days whose replies the line damages every time
    std::vector<PassEnd> passes;
    std::set<int> whole;    // of the 9th to the 13th, the days stored whole at last; the others hold no row
    std::size_t owed;       // the refusals the worker's file holds at last
    // Refused days the meter answers again once these many passes have ended.
    std::map<int, int> answeredAgainAfter = {};
    // What the day numbers name: days of March 2024 unless said.
    CaseDates dates = kMarch;
};

void PrintTo(const DaysInARowCase& c, std::ostream* out) { *out << c.name; }

// The line of a pass's log that gives a refusal up, from its "The " on.
std::string givenUpLine(const std::string& log) {
    const std::size_t end = log.find(" is given up: the meter refused it for a day of passes");
    if (end == std::string::npos) return "";
    const std::size_t begin = log.rfind("The ", end);
    return log.substr(begin == std::string::npos ? 0 : begin, end - begin);
}

class DaysInARow : public ::testing::TestWithParam<DaysInARowCase> {};

// Passes every seven hours, so that none falls exactly a day after another.
// Each refused day has a day of passes of its own from its first refusal:
// two refused days in a row are given up one after the other, each named
// once, and the newer days are read; a day given up stays given up. A day
// the line fails on is never given up, however long it fails: every pass
// stores the whole days before it and fails, lastconn kept.
TEST_P(DaysInARow, EachRefusedDayIsGivenUpOnItsOwnAndALineFailureNever) {
    const DaysInARowCase& c = GetParam();
    RefusingMeter r(c.kind(), c.table, c.deep, c.dates);
    r.m.sql("update t_Ports set Period = 420;");
    r.refusedDays.clear();
    for (int day : c.refused) r.refusedDays.insert(c.dates.of(day));
    for (const auto& [day, after] : c.answeredAgainAfter) r.answeredAgainAfter[c.dates.of(day)] = after;
    std::set<long> damaged;
    for (int day : c.damaged.days) damaged.insert(c.dates.of(day));
    r.damage(damaged, c.damaged.line, c.damaged.passes);
    // 10:20, 17:00, 00:00, 07:00, 14:00, 21:00, 04:00, 11:00, 18:00, 01:00
    r.run(r.start, static_cast<int>(c.passes.size()));
    ASSERT_EQ(c.passes.size(), r.passes.size());
    ASSERT_EQ(c.dates.of(13, 1) / 3600, r.passes.back().end / 3600);

    const std::string meter = " of meter serial " + std::to_string(r.kind.serial);
    const std::string name = tableName(c.table);
    std::vector<std::string> givenUpLines;
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const RefusingMeter::Pass& pass = r.passes[k];
        const PassEnd& expected = c.passes[k];
        SCOPED_TRACE("pass " + std::to_string(k + 1) + " ending " + tools::Converter::getDateTimeShortStr(pass.end));
        const auto said = [&](const std::string& text) { return testing_support::countOf(pass.log, text); };
        EXPECT_EQ(expected.givenUp != 0, said(" is given up: the meter refused it for a day of passes") == 1)
            << pass.log;
        EXPECT_EQ(expected.heldBack != 0, said("failed: the meter gave no data for ") == 1) << pass.log;
        EXPECT_EQ(expected.failedOn > 0, said(": the whole days before it are read, the rest is asked for next "
                                              "pass") == 1)
            << pass.log;
        const std::string noData = "Reading " + name + meter + " failed: the meter gave no data";
        EXPECT_EQ(expected.failedOn == kNoDayNamed, said(noData) - said(noData + " for ") == 1) << pass.log;
        if (expected.givenUp != 0) {
            // A part given up (a journal's log) is named after the day.
            EXPECT_EQ(1u, said("The " + name + " day " + c.dates.text(expected.givenUp)));
            EXPECT_EQ(1u, said(meter + " is given up"));
            givenUpLines.push_back(givenUpLine(pass.log));
        }
        if (expected.heldBack != 0) {
            EXPECT_EQ(1u, said("Reading " + name + meter + " failed: the meter gave no data for " +
                               c.dates.text(expected.heldBack) + ";"));
        }
        if (expected.failedOn > 0) {
            EXPECT_EQ(1u, said("Reading " + name + meter + " failed on " + c.dates.text(expected.failedOn) + ":"));
        }
        const bool failed = expected.heldBack != 0 || expected.failedOn != 0;
        EXPECT_EQ(!failed, said("All data has been added") == 1) << pass.log;
        // A pass that gives a day up and stores the rest has not failed.
        EXPECT_EQ(failed, said("Requesting procedure has been finished with errors") == 1);
        if (failed) {
            EXPECT_EQ(k == 0 ? r.lastconn : r.passes[k - 1].lastconn, pass.lastconn);
        } else {
            EXPECT_GT(pass.lastconn, k == 0 ? r.start : r.passes[k - 1].end);
        }
    }

    // Each refusal given up is told apart from the others: two logs of one
    // day by the log.
    EXPECT_EQ(givenUpLines.size(), std::set<std::string>(givenUpLines.begin(), givenUpLines.end()).size());

    if (c.table == kJournal) {
        // Newer events are stored once a pass read the journal to its end:
        // nothing while one of its logs is held back or the line cuts the
        // read short.
        const bool read = std::any_of(c.passes.begin(), c.passes.end(),
                                      [](const PassEnd& p) { return p.heldBack == 0 && p.failedOn == 0; });
        EXPECT_EQ(read ? "1" : "0",
                  r.m.sql("select count(*) > 0 from d_Jurnal where DT > " + std::to_string(r.lastEvent) + ";"));
    } else {
        for (int day = 9; day <= 13; ++day) {
            if (day == 13 && c.table == kProfile) continue;  // still running
            EXPECT_EQ(c.whole.count(day) != 0 ? r.wholeDay(day) : "0", r.rowsOn(day)) << c.dates.text(day);
        }
    }
    const std::string owed = testing_support::readFile(r.m.dir.file("Pollworker_id07.refuseddays"));
    EXPECT_EQ(c.owed, testing_support::countOf(owed, "\n") - testing_support::countOf(owed, "#")) << owed;
}

// The 9th refused from the first pass on, given up at the fifth, the first
// a day after it; the 10th then refused, given up at the ninth.
const std::vector<PassEnd> kOneAfterTheOther = {{0, 9, 0}, {0, 9, 0},  {0, 9, 0},  {0, 9, 0}, {9, 10, 0},
                                                {0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {10, 0, 0}, {0, 0, 0}};
// A journal's two logs, both named by the day of the newest stored event.
const std::vector<PassEnd> kTwoLogs = {{0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {9, 9, 0},
                                       {0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {9, 0, 0}, {0, 0, 0}};
// Read newest first: the 10th is met first; given up, it leaves the
// day-begin readings before it out, the 9th with them.
const std::vector<PassEnd> kNewestFirst = {{0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {10, 0, 0},
                                           {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0}};
// The 10th alone refused: the 9th is stored at once.
const std::vector<PassEnd> kTheTenthAlone = {{0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {0, 10, 0}, {10, 0, 0},
                                             {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0}};
// The 9th and the 11th refused: the 10th is stored when the 9th is given up.
const std::vector<PassEnd> kTheTenthBetween = {{0, 9, 0}, {0, 9, 0},  {0, 9, 0},  {0, 9, 0},  {9, 11, 0},
                                               {0, 11, 0}, {0, 11, 0}, {0, 11, 0}, {11, 0, 0}, {0, 0, 0}};
// The 10th to the 12th refused: each held back from the pass that gives the one before up.
const std::vector<PassEnd> kThreeInARow = {{0, 10, 0}, {0, 10, 0}, {0, 10, 0},  {0, 10, 0},  {10, 11, 0},
                                           {0, 11, 0}, {0, 11, 0}, {0, 11, 0}, {11, 12, 0}, {0, 12, 0}};
// Three logs of a journal, each named by the day of the newest stored event.
const std::vector<PassEnd> kThreeLogs = {{0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {9, 9, 0},
                                         {0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {9, 9, 0}, {0, 9, 0}};
// A part refused at every pass: named by the first day it was refused on,
// given up a day later and passed over from then on.
const std::vector<PassEnd> kPartGivenUp = {{0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {0, 9, 0}, {9, 0, 0},
                                           {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
const std::vector<PassEnd> kLineFailsOnThe9th(10, PassEnd{0, 0, 9});
const std::vector<PassEnd> kGivenUpThenTheLineFails = {{0, 9, 0}, {0, 9, 0},  {0, 9, 0},  {0, 9, 0},  {9, 0, 10},
                                                       {0, 0, 10}, {0, 0, 10}, {0, 0, 10}, {0, 0, 10}, {0, 0, 10}};

INSTANTIATE_TEST_SUITE_P(
    Drivers, DaysInARow,
    ::testing::Values(
        DaysInARowCase{"NikProfileTwoRefusedDays", nik, kProfile, 0, {9, 10}, {}, kOneAfterTheOther, {11, 12}, 0},
        DaysInARowCase{"NikProfileTwoRefusedDaysDeep3", nik, kProfile, 3, {9, 10}, {}, kOneAfterTheOther, {11, 12},
                       0},
        DaysInARowCase{"NikBillingTwoRefusedDays", nik, kBilling, 0, {9, 10}, {}, kOneAfterTheOther, {11, 12}, 0},
        DaysInARowCase{"NikJournalTwoRefusedLogs", nik, kJournal, 0, {9, 10}, {}, kTwoLogs, {}, 2},
        DaysInARowCase{"ZmdIecProfileTwoRefusedDays", zmdIec, kProfile, 0, {9, 10}, {}, kOneAfterTheOther, {11, 12},
                       0},
        DaysInARowCase{"ElvinProfileTwoRefusedDays", elvin, kProfile, 0, {9, 10}, {}, kOneAfterTheOther, {11, 12}, 0},
        DaysInARowCase{"ElvinBillingTwoRefusedDaysReadNewestFirst", elvin, kBilling, 0, {9, 10}, {}, kNewestFirst,
                       {11, 12, 13}, 0},
        DaysInARowCase{"MercuryProfileTwoRefusedDays", mercury, kProfile, 0, {9, 10}, {}, kOneAfterTheOther,
                       {11, 12}, 0},
        DaysInARowCase{"A1140ProfileTwoRefusedDays", a1140, kProfile, 0, {9, 10}, {}, kOneAfterTheOther, {11, 12},
                       0},
        DaysInARowCase{"A1140ProfileTwoRefusedDaysOutsideEasternEuropeanTime", a1140OutsideEasternEuropeanTime,
                       kProfile, 3, {9, 10}, {}, kOneAfterTheOther, {11, 12}, 0},
        DaysInARowCase{"ZmdIecProfileLineFails", zmdIec, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"A1140ProfileLineFails", a1140, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"ZmdIecProfileRefusedThenTheLineFails", zmdIec, kProfile, 0, {9}, {10},
                       kGivenUpThenTheLineFails, {}, 1},
        DaysInARowCase{"A1140ProfileRefusedThenTheLineFails", a1140, kProfile, 0, {9}, {10},
                       kGivenUpThenTheLineFails, {}, 1},
        // A refusal charged to the date the meter refused. An A1140 block, an
        // SL7000 range or a ZMD archive read holds several dates, and its
        // refusal names none: the dates it answered are stored.
        DaysInARowCase{"A1140ProfileOnlyThe10thRefused", a1140, kProfile, 0, {10}, {}, kTheTenthAlone, {9, 11, 12},
                       0},
        DaysInARowCase{"A1140ProfileThe9thAndThe11thRefused", a1140, kProfile, 0, {9, 11}, {}, kTheTenthBetween,
                       {10, 12}, 0},
        DaysInARowCase{"A1140ProfileThreeRefusedDays", a1140, kProfile, 0, {10, 11, 12}, {}, kThreeInARow, {9}, 3},
        DaysInARowCase{"A1140ProfileThe9thAnsweredAgainAfterItWasGivenUp", a1140, kProfile, 0, {9, 10}, {},
                       kOneAfterTheOther, {9, 11, 12}, 0, {{9, 5}}},
        // Answered again only once the depth of 3 days has passed the rows
        // stored: the read starts at the depth's first midnight, and the
        // 9th's first slot is read with the rest of it.
        DaysInARowCase{"A1140ProfileThe9thAnsweredAgainPastTheDepth", a1140, kProfile, 3, {9, 10}, {},
                       kOneAfterTheOther, {9, 11, 12}, 0, {{9, 8}}},
        DaysInARowCase{"A1140ProfileOnlyThe10thRefusedDeep3OutsideEasternEuropeanTime",
                       a1140OutsideEasternEuropeanTime, kProfile, 3, {10}, {}, kTheTenthAlone, {9, 11, 12}, 0},
        DaysInARowCase{"A1140ProfileRefusedThenTheLineFailsDeep3OutsideEasternEuropeanTime",
                       a1140OutsideEasternEuropeanTime, kProfile, 3, {9}, {10}, kGivenUpThenTheLineFails, {}, 0},
        DaysInARowCase{"Sl7000ProfileOnlyThe10thRefused", sl7000, kProfile, 0, {10}, {}, kTheTenthAlone,
                       {9, 11, 12}, 0},
        DaysInARowCase{"Sl7000ProfileThe9thAndThe11thRefused", sl7000, kProfile, 0, {9, 11}, {}, kTheTenthBetween,
                       {10, 12}, 0},
        DaysInARowCase{"Sl7000ProfileThe9thAndThe11thRefusedDeep3", sl7000, kProfile, 3, {9, 11}, {},
                       kTheTenthBetween, {10, 12}, 0},
        DaysInARowCase{"Sl7000ProfileThreeRefusedDays", sl7000, kProfile, 0, {10, 11, 12}, {}, kThreeInARow, {9},
                       3},
        DaysInARowCase{"Sl7000ProfileThe9thAnsweredAgainAfterItWasGivenUp", sl7000, kProfile, 0, {9, 10}, {},
                       kOneAfterTheOther, {9, 11, 12}, 0, {{9, 5}}},
        DaysInARowCase{"ZmdBillingOnlyThe10thRefused", zmd, kBilling, 0, {10}, {}, kTheTenthAlone, {9, 11, 12, 13}, 0},
        DaysInARowCase{"ZmdBillingThe9thAndThe11thRefused", zmd, kBilling, 0, {9, 11}, {}, kTheTenthBetween,
                       {10, 12, 13}, 0},
        // A refusal whose date cannot be known, or moves on every day, is
        // held back by part under the day first refused, and given up.
        DaysInARowCase{"Sl7000BillingPeriodsRefusedEveryDayDeep3", sl7000, kBilling, 3, {9, 10, 11, 12, 13}, {},
                       kPartGivenUp, {}, 1},
        DaysInARowCase{"MercuryDayBeginRefusedEveryDay", mercury, kBilling, 0, {10, 11, 12, 13}, {},
                       kTheTenthAlone, {}, 1},
        // A date holds 46 to 50 half hours (a NIK's register its 48 of the
        // clock): the date before a change day the meter refuses, or after,
        // is read whole.
        DaysInARowCase{"MercuryProfileOnlyTheAutumnChangeDayRefused", mercury, kProfile, 0, {10}, {}, kTheTenthAlone,
                       {9, 11, 12}, 0, {}, kAutumnChangeIsThe10th},
        DaysInARowCase{"MercuryProfileOnlyTheDayBeforeTheSpringChangeRefused", mercury, kProfile, 0, {9}, {},
                       kPartGivenUp, {10, 11, 12}, 0, {}, kSpringChangeIsThe10th},
        DaysInARowCase{"A1140ProfileOnlyTheAutumnChangeDayRefused", a1140, kProfile, 0, {10}, {}, kTheTenthAlone,
                       {9, 11, 12}, 0, {}, kAutumnChangeIsThe10th},
        DaysInARowCase{"A1140ProfileOnlyTheDayBeforeTheSpringChangeRefused", a1140, kProfile, 0, {9}, {},
                       kPartGivenUp, {10, 11, 12}, 0, {}, kSpringChangeIsThe10th},
        DaysInARowCase{"NikProfileOnlyTheAutumnChangeDayRefused", nik, kProfile, 0, {10}, {}, kTheTenthAlone,
                       {9, 11, 12}, 0, {}, kAutumnChangeIsThe10th},
        DaysInARowCase{"NikProfileOnlyTheDayBeforeTheSpringChangeRefused", nik, kProfile, 0, {9}, {}, kPartGivenUp,
                       {10, 11, 12}, 0, {}, kSpringChangeIsThe10th},
        // Three logs given up, each named.
        DaysInARowCase{"NikJournalThreeRefusedLogs", nik, kJournal, 0, {9, 10, 11}, {}, kThreeLogs, {}, 3}),
    [](const ::testing::TestParamInfo<DaysInARowCase>& info) { return info.param.name; });

// The line fails in every driver's day loop: on a day alone (its replies
// damaged, or lost), or on the day after a refused one once that is given
// up. The day is never held back nor given up, whatever the line does.
// A refused event log given up, then a pass whose read the line cuts short
// before that log: the log stays given up, and the journal is read on.
const std::vector<PassEnd> kLogGivenUpThenTheLineFailsOnce = {{0, 9, 0},  {0, 9, 0}, {0, 9, 0}, {0, 9, 0},
                                                              {9, 0, 0},  {0, 0, kNoDayNamed}, {0, 0, 0},
                                                              {0, 0, 0},  {0, 0, 0}, {0, 0, 0}};

INSTANTIATE_TEST_SUITE_P(
    LineFailures, DaysInARow,
    ::testing::Values(
        DaysInARowCase{"NikProfileLineFails", nik, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"NikProfileLineFallsSilent", nik, kProfile, 0, {}, {{9}, Line::Silent}, kLineFailsOnThe9th,
                       {}, 0},
        DaysInARowCase{"NikProfileRefusedThenTheLineFails", nik, kProfile, 0, {9}, {10}, kGivenUpThenTheLineFails,
                       {}, 1},
        DaysInARowCase{"NikBillingLineFails", nik, kBilling, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"NikJournalLogGivenUpThenTheLineFailsOnce", nik, kJournal, 0, {9},
                       {{9}, Line::Damaged, {6}}, kLogGivenUpThenTheLineFailsOnce, {}, 1},
        DaysInARowCase{"MercuryProfileLineFails", mercury, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"MercuryProfileLineFallsSilent", mercury, kProfile, 0, {}, {{9}, Line::Silent},
                       kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"MercuryProfileRefusedThenTheLineFails", mercury, kProfile, 0, {9}, {10},
                       kGivenUpThenTheLineFails, {}, 1},
        DaysInARowCase{"ZmdProfileLineFails", zmd, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"ZmdProfileLineFallsSilent", zmd, kProfile, 0, {}, {{9}, Line::Silent}, kLineFailsOnThe9th,
                       {}, 0},
        DaysInARowCase{"ZmdBillingLineFails", zmd, kBilling, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"ZmdBillingRefusedThenTheLineFails", zmd, kBilling, 0, {9}, {10}, kGivenUpThenTheLineFails,
                       {}, 1},
        DaysInARowCase{"ZmdJournalLineFails", zmd, kJournal, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        // The SL7000 reads its profile date by date only after a refusal.
        DaysInARowCase{"Sl7000ProfileLineFails", sl7000, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"Sl7000ProfileLineFallsSilent", sl7000, kProfile, 0, {}, {{9}, Line::Silent},
                       kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"Sl7000ProfileRefusedThenTheLineFails", sl7000, kProfile, 0, {9}, {10},
                       kGivenUpThenTheLineFails, {}, 1},
        DaysInARowCase{"ZmdIecProfileLineFallsSilent", zmdIec, kProfile, 0, {}, {{9}, Line::Silent}, kLineFailsOnThe9th,
                       {}, 0},
        DaysInARowCase{"LzqjProfileLineFails", lzqj, kProfile, 0, {}, {9}, kLineFailsOnThe9th, {}, 0},
        DaysInARowCase{"LzqjProfileLineFallsSilent", lzqj, kProfile, 0, {}, {{9}, Line::Silent}, kLineFailsOnThe9th,
                       {}, 0}),
    [](const ::testing::TestParamInfo<DaysInARowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace refused_day_test
