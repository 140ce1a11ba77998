// A meter driver whose answers are scripted by its password, for the catalogue
// and interface tests: "fail" makes every getter fail (null), "empty" makes
// them complete with nothing new, anything else gives one record from `from`.
// Built under two names (SCRIPTED_DRIVER_NAME) to act as two meter types.
#include <list>
#include <memory>
#include <string>

#include "ledger.h"
#include "plugin_export.h"
#include "protocol.h"

namespace {

class ScriptedDriver final : public protocol::Protocol {
public:
    void init(connection::Connection* link, std::string logDir, std::string meterSerial, int feeder, int pause,
              int timeout, int secondTime, int days, int minutes, long start, int attempts) override {
        connection = link;
        serial = std::move(meterSerial);
        idFiders_ = feeder;
        sendPause = pause;
        readTimeout = timeout > 0 ? timeout : 1000;
        secondTimeout = secondTime;
        depth = days;
        interval = minutes > 0 ? minutes : 30;
        startDate = start;
        repeats = attempts > 0 ? attempts : 3;
        sessionFlag = false;
        setUpLog(logDir, ownLogger_);
        if (!connection) {
            toLog("Connection object is null.", tools::MSG_FATAL);
            return;
        }
        if (connection->getConnectionStatus() != 1) connection->connecting();
    }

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
    template <class Record>
    std::list<Record>* answer(long from) {
        if (password == "fail") return nullptr;
        auto* records = new std::list<Record>;
        if (password == "empty") return records;
        Record record;
        record.idFiders = idFiders_;
        setTime(record, from);
        records->push_back(record);
        return records;
    }
    static void setTime(DGR& record, long from) { record.DT = static_cast<int32_t>(from); }
    static void setTime(DAutoread& record, long from) { record.DT = static_cast<int32_t>(from); }
    static void setTime(DMultim& record, long from) { record.dt = static_cast<int32_t>(from); }
    static void setTime(DJournal& record, long from) { record.dt = static_cast<int32_t>(from); }

    ledger::Mark mark_{static_cast<protocol::Protocol*>(this)};
    int idFiders_ = 0;
    std::unique_ptr<tools::Logger> ownLogger_;
};

}  // namespace

KESTROVA_PLUGIN(protocol::Protocol, ScriptedDriver)
