#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "connectionsmanager.h"
#include "dbman.h"
#include "followeddatabase.h"
#include "iec104link.h"
#include "iec104services.h"
#include "iec10x.h"
#include "ioutprotocol.h"
#include "peerlines.h"
#include "records.h"

namespace iec10x {

// The IEC 60870-5-104 station of one output port: as server it serves one
// admitted peer after another; as client it connects at every period
// boundary. After each session it records the traffic and rereads its
// configuration file. What a caller causes (its accept, admission and the
// start and end of its session) goes through the station's one limit of
// such lines (peerlines.h); the requests a session serves are written whole.
class IEC104 : public outprotocol::ioutprotocol {
public:
    IEC104();
    ~IEC104() override;

    // Returns only when init fails or the server cannot listen.
    int start(int idports, const std::string& configPath);
    bool init(int idports, const std::string& configPath);
    int startAsServer() override;
    // Runs until stop().
    int startAsClient() override;
    std::string getProtocolName() override { return "iec10x"; }
    std::string getProtocolVersion() override { return "1.0"; }
    // Disconnects a connected peer and ends the client loop; safe from a
    // signal handler's call path.
    void stop();

    // The line appended to the traffic record for one session.
    static std::string trafficLine(long now, long duration, long received, long sent);
    void SaveConnStat(long duration, long received, long sent);

    // The link's settings for every session; tests shorten the poll.
    LinkSettings linkSettings;
    int readTimeoutSeconds = 30;
    // How long date and hwclock may each run when a master sets the clock.
    long clockCommandLimitMs = tools::kClockCommandLimitMs;

private:
    bool prepare(int idports);
    // The ASDU address, the port's row and its connection name; false when a read failed.
    bool readStationRows(int idports, std::string& asdu, std::string& name);
    void followDataBase();
    // The services over the file the data base follows now.
    void makeServices();
    void runSession();
    void runSessionLogged();
    void afterSession();
    void message(const std::string& text, tools::TypeMessage type);
    // A line the caller caused; kind: its text without what varies.
    void callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type);

    IEC10x codec;
    std::unique_ptr<ConnectionManager> catalogue;
    connection::Connection* connection = nullptr;
    std::unique_ptr<tools::DBMan> dbman;
    std::unique_ptr<tools::FollowedDataBase> base;
    // Kept for the station's run, across sessions and a file put back.
    std::unique_ptr<tools::ServedDate> servedDate;
    std::unique_ptr<Ports> port;
    std::unique_ptr<StationServices> services;
    std::string configPath;
    tools::PeerLines lines;
    std::atomic<bool> stopping{false};
};

}  // namespace iec10x
