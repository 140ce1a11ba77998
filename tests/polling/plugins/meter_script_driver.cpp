// A meter driver whose meters the test scripts, one file per meter serial in
// the directory named by KESTROVA_METER_SCRIPTS, one item per line:
//   clock <seconds>            the meter clock runs that far from the host's
//   clockat <time>             the meter clock stands at that Unix time
//   handshake fail             the session with the meter cannot be opened
//   null gr|au|multim|journal  that getter fails (returns null)
//   refuse <call> <day>        the meter refuses the day that begins at that
//                              local midnight: the getter ends before it,
//                              naming it held back, unless the host gave it
//                              up (then its rows are passed over)
//   pause <call> <ms>          the meter takes that long to answer the call
//                              (handshake, gettime, gr, au, multim or
//                              journal): a pause of the clock, a test's fake
//                              one too; the time the meter tells is the one
//                              it had when asked, as on a slow line
//   gr <DT> <Ind> <Dr> <VAL>
//   au <DT> <Dr> <Zn1> <Zn2> <Zn3> <Zn4> <tp>
//   multim <dt> <ELM> <WA>
//   journal <dt> <IDSOB>
// A getter returns the scripted rows at or after its `from`, an empty list
// when there are none. A meter without a file has the host's time and no rows:
// the host's clock, a test's fake one included, since the plug-in shares the
// host's foundation.
// Every call is noted in the file named by KESTROVA_METER_TRACE, one line
// "<serial> <call> <arguments>", so a test sees what the host asked for.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "plugin_export.h"
#include "test_driver.h"

namespace {

class MeterScriptDriver final : public TestDriver {
public:
    bool HandShakeRemoute(int attempts) override {
        note("handshake", std::to_string(attempts) + " [" + address + "] [" + password + "]");
        pauseBefore("handshake");
        return connection && connection->getConnectionStatus() == 1 && !handshakeFails_;
    }

    void CloseSession() override { note("close", ""); }
    void SetTime() override { note("settime", ""); }

    long getTime() override {
        note("gettime", "");
        const long shown = clockFixed_ ? clock_ : tools::now() + clock_;
        pauseBefore("gettime");
        return shown;
    }

    std::string getVersion() override { return "1.0"; }
    std::string getName() override { return "SCRIPTED_METER"; }
    std::list<DGR>* getDGr(long from) override { return answer("gr", gr_, from); }
    std::list<DAutoread>* getDAutoread(long from) override { return answer("au", au_, from); }
    std::list<DMultim>* getDMultim(long from) override { return answer("multim", multim_, from); }
    std::list<DJournal>* getDJournal(long from) override { return answer("journal", journal_, from); }

private:
    void started() override {
        readScript();
        note("init", std::to_string(feeder_) + " " + std::to_string(sendPause) + " " + std::to_string(readTimeout) +
                         " " + std::to_string(secondTimeout) + " " + std::to_string(depth) + " " +
                         std::to_string(interval) + " " + std::to_string(startDate) + " " + std::to_string(repeats));
    }

    void readScript() {
        const char* dir = std::getenv("KESTROVA_METER_SCRIPTS");
        if (!dir) return;
        std::ifstream script(std::string(dir) + "/" + serial);
        std::string line;
        while (std::getline(script, line)) readItem(line);
    }

    void readItem(const std::string& line) {
        std::istringstream in(line);
        std::string item;
        in >> item;
        if (item == "clock" || item == "clockat") {
            in >> clock_;
            clockFixed_ = item == "clockat";
        } else if (item == "handshake") {
            handshakeFails_ = true;
        } else if (item == "pause") {
            std::string call;
            long milliseconds = 0;
            in >> call >> milliseconds;
            pauses_[call] = milliseconds;
        } else if (item == "refuse") {
            std::string call;
            long day = 0;
            in >> call >> day;
            refused_[call].insert(day);
        } else if (item == "null") {
            std::string table;
            in >> table;
            failing_.insert(table);
        } else if (item == "gr") {
            DGR& row = gr_.emplace_back();
            in >> row.DT >> row.Ind >> row.Dr >> row.VAL;
        } else if (item == "au") {
            DAutoread& row = au_.emplace_back();
            in >> row.DT >> row.Dr >> row.Zn1 >> row.Zn2 >> row.Zn3 >> row.Zn4 >> row.tp;
        } else if (item == "multim") {
            DMultim& row = multim_.emplace_back();
            in >> row.dt >> row.ELM >> row.WA;
        } else if (item == "journal") {
            DJournal& row = journal_.emplace_back();
            in >> row.dt >> row.IDSOB;
        }
    }

    static long timeOf(const DGR& row) { return row.DT; }
    static long timeOf(const DAutoread& row) { return row.DT; }
    static long timeOf(const DMultim& row) { return row.dt; }
    static long timeOf(const DJournal& row) { return row.dt; }

    template <class Row>
    std::list<Row>* answer(const std::string& table, const std::list<Row>& scripted, long from) {
        note(table, std::to_string(from));
        refusedDay.startRead(from);
        pauseBefore(table);
        if (failing_.count(table)) return nullptr;
        // The days refused from from's on: the first not given up ends the read.
        std::set<long> passedOver;
        long end = 0;
        for (long day : refused_[table]) {
            if (day < tools::localMidnightAfter(from, 0)) continue;
            if (!refusedDay.goesOn(protocol::DayOutcome::Refused, day)) {
                end = day;
                break;
            }
            passedOver.insert(day);
        }
        auto* rows = new std::list<Row>;
        for (Row row : scripted) {
            const long t = timeOf(row);
            if (t < from || (end != 0 && t >= end) || passedOver.count(tools::localMidnightAfter(t, 0))) continue;
            row.idFiders = feeder_;
            rows->push_back(row);
        }
        if (end != 0 && rows->empty()) {
            delete rows;
            return nullptr;
        }
        return rows;
    }

    void pauseBefore(const std::string& call) const {
        const auto pause = pauses_.find(call);
        if (pause != pauses_.end()) tools::sleepMs(pause->second);
    }

    void note(const std::string& call, const std::string& arguments) const {
        const char* file = std::getenv("KESTROVA_METER_TRACE");
        if (!file) return;
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "%s %s %s\n", serial.c_str(), call.c_str(), arguments.c_str());
            std::fclose(out);
        }
    }

    long clock_ = 0;
    bool clockFixed_ = false;
    bool handshakeFails_ = false;
    std::set<std::string> failing_;
    std::map<std::string, std::set<long>> refused_;
    std::map<std::string, long> pauses_;
    std::list<DGR> gr_;
    std::list<DAutoread> au_;
    std::list<DMultim> multim_;
    std::list<DJournal> journal_;
};

}  // namespace

#if defined(METER_SCRIPT_REFUSING_CREATE)
// Found by the catalogue's scan, then refusing every object once the test says so.
KESTROVA_PLUGIN_EXPORT protocol::Protocol* create() {
    return std::getenv("KESTROVA_METER_REFUSE_CREATE") ? nullptr : new MeterScriptDriver;
}
KESTROVA_PLUGIN_EXPORT void destroy(protocol::Protocol* object) { delete static_cast<MeterScriptDriver*>(object); }
#else
KESTROVA_PLUGIN(protocol::Protocol, MeterScriptDriver)
#endif
