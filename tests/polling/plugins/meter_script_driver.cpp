// A meter driver whose meters the test scripts, one file per meter serial in
// the directory named by KESTROVA_METER_SCRIPTS, one item per line:
//   clock <seconds>            the meter clock runs that far from the host's
//   clockat <time>             the meter clock stands at that Unix time
//   handshake fail             the session with the meter cannot be opened
//   null gr|au|multim|journal  that getter fails (returns null)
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
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "clock.h"
#include "ledger.h"
#include "plugin_export.h"
#include "protocol.h"

namespace {

class MeterScriptDriver final : public protocol::Protocol {
public:
    void init(connection::Connection* link, std::string logDir, std::string meterSerial, int feeder, int pause,
              int timeout, int secondTime, int days, int minutes, long start, int attempts) override {
        connection = link;
        serial = std::move(meterSerial);
        idFiders_ = feeder;
        sendPause = pause;
        readTimeout = timeout;
        secondTimeout = secondTime;
        depth = days;
        interval = minutes;
        startDate = start;
        repeats = attempts;
        setUpLog(logDir, ownLogger_);
        readScript();
        note("init", std::to_string(feeder) + " " + std::to_string(pause) + " " + std::to_string(timeout) + " " +
                         std::to_string(secondTime) + " " + std::to_string(days) + " " + std::to_string(minutes) +
                         " " + std::to_string(start) + " " + std::to_string(attempts));
    }

    bool HandShakeRemoute(int attempts) override {
        note("handshake", std::to_string(attempts) + " [" + address + "] [" + password + "]");
        return connection && connection->getConnectionStatus() == 1 && !handshakeFails_;
    }

    void CloseSession() override { note("close", ""); }
    void SetTime() override { note("settime", ""); }

    long getTime() override {
        note("gettime", "");
        return clockFixed_ ? clock_ : tools::now() + clock_;
    }

    std::string getVersion() override { return "1.0"; }
    std::string getName() override { return "SCRIPTED_METER"; }
    std::list<DGR>* getDGr(long from) override { return answer("gr", gr_, from); }
    std::list<DAutoread>* getDAutoread(long from) override { return answer("au", au_, from); }
    std::list<DMultim>* getDMultim(long from) override { return answer("multim", multim_, from); }
    std::list<DJournal>* getDJournal(long from) override { return answer("journal", journal_, from); }

private:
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
        if (failing_.count(table)) return nullptr;
        auto* rows = new std::list<Row>;
        for (Row row : scripted) {
            if (timeOf(row) < from) continue;
            row.idFiders = idFiders_;
            rows->push_back(row);
        }
        return rows;
    }

    void note(const std::string& call, const std::string& arguments) const {
        const char* file = std::getenv("KESTROVA_METER_TRACE");
        if (!file) return;
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "%s %s %s\n", serial.c_str(), call.c_str(), arguments.c_str());
            std::fclose(out);
        }
    }

    ledger::Mark mark_{static_cast<protocol::Protocol*>(this)};
    int idFiders_ = 0;
    long clock_ = 0;
    bool clockFixed_ = false;
    bool handshakeFails_ = false;
    std::set<std::string> failing_;
    std::list<DGR> gr_;
    std::list<DAutoread> au_;
    std::list<DMultim> multim_;
    std::list<DJournal> journal_;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace

KESTROVA_PLUGIN(protocol::Protocol, MeterScriptDriver)
