// A meter driver whose answers are scripted by its password, for the catalogue
// and interface tests: "fail" makes every getter fail (null), "empty" makes
// them complete with nothing new, anything else gives one record from `from`.
// Built under two names (SCRIPTED_DRIVER_NAME) to act as two meter types.
#include <list>
#include <string>

#include "plugin_export.h"
#include "test_driver.h"

namespace {

class ScriptedDriver final : public TestDriver {
public:
    // Sends the address and expects it back, as a loopback line does.
    bool HandShakeRemoute(int) override {
        if (!connection || address.empty()) return false;
        std::string echo(address.size(), '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(address.data());
        int length = static_cast<int>(address.size());
        if (connection->send(sendPause, bytes, length) != length) return false;
        if (connection->receive(readTimeout, reinterpret_cast<unsigned char*>(echo.data()), length) != length) return false;
        toLog("handshake with " + address, tools::MSG_INFO);
        return echo == address;
    }

    long getTime() override { return startDate; }
    std::string getVersion() override { return "2.0"; }
    std::string getName() override { return SCRIPTED_DRIVER_NAME; }
    std::list<DGR>* getDGr(long from) override { return answer<DGR>(from); }
    std::list<DAutoread>* getDAutoread(long from) override { return answer<DAutoread>(from); }
    std::list<DMultim>* getDMultim(long from) override { return answer<DMultim>(from); }
    std::list<DJournal>* getDJournal(long from) override { return answer<DJournal>(from); }

private:
    // Missing settings take the defaults a real driver would use.
    void started() override {
        if (readTimeout <= 0) readTimeout = 1000;
        if (interval <= 0) interval = 30;
        if (repeats <= 0) repeats = 3;
        sessionFlag = false;
        if (!connection) {
            toLog("Connection object is null.", tools::MSG_FATAL);
            return;
        }
        if (connection->getConnectionStatus() != 1) connection->connecting();
    }

    template <class Record>
    std::list<Record>* answer(long from) {
        if (password == "fail") return nullptr;
        auto* records = new std::list<Record>;
        if (password == "empty") return records;
        Record record;
        record.idFiders = feeder_;
        setTime(record, from);
        records->push_back(record);
        return records;
    }
    static void setTime(DGR& record, long from) { record.DT = static_cast<int32_t>(from); }
    static void setTime(DAutoread& record, long from) { record.DT = static_cast<int32_t>(from); }
    static void setTime(DMultim& record, long from) { record.dt = static_cast<int32_t>(from); }
    static void setTime(DJournal& record, long from) { record.dt = static_cast<int32_t>(from); }
};

}  // namespace

KESTROVA_PLUGIN(protocol::Protocol, ScriptedDriver)
