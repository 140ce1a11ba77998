#pragma once

// The UPPD client: one TCP session per cycle that logs on with an HMAC-MD5
// key exchange and sends the previous day's graph and energy telegrams of
// one object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConfigLoader.h"
#include "dbman.h"
#include "followeddatabase.h"
#include "logger.h"
#include "netconnection.h"
#include "dayrecords.h"
#include "telegram.h"

namespace outprotocol {
namespace nUPPD {

class cUPPD {
public:
    // The results of a session.
    static constexpr int kRunning = 0;
    static constexpr int kNoConnection = 1;
    // A step failed, the day could not be read, or the session's time was
    // up: not delivered.
    static constexpr int kFailed = 2;
    // The day has no rows of its object, or there is no object: no session
    // was opened; nothingToSend() says which.
    static constexpr int kNothingToSend = 3;
    // The day's graph, and its energy when it has one, acknowledged.
    static constexpr int kFinished = 255;

    cUPPD(tools::ConfigLoader* config, tools::Logger* log, Ports* port);
    ~cUPPD();
    cUPPD(const cUPPD&) = delete;
    cUPPD& operator=(const cUPPD&) = delete;

    // Opens the data base and takes the server's address and the framing
    // settings; false after an error line.
    bool Init();
    // One session sending the local day that holds dayTime (yesterday's
    // without it); returns when it has finished, when a step failed or its
    // 60 s were up (logged with the step and the reason; an answer to a data
    // telegram that came meanwhile is still taken). The day is read
    // before the server is called: a day without rows opens no session and
    // logs nothing, a read that failed is a failed session.
    void SendActiveOBJ();
    void SendActiveOBJ(long dayTime);
    int result() const { return result_; }
    // Why the day had nothing to send, when the result says so.
    const std::string& nothingToSend() const { return nothingToSend_; }

private:
    enum State : unsigned char { Idle = 0, Connect = 1, Read = 2, Failed = 4, Connected = 5, Received = 6 };

    bool readSettings();
    // Reads the object and the day's graph and energy; false when there is
    // nothing to send or the read failed (the session failed).
    bool readDay();
    void FlagStateTimer();
    // From now on the telegram awaited is what, for 120 s.
    void await(const std::string& what);
    // Takes the next telegram before the awaited one's time is up; false
    // when the session failed.
    bool ReadData();
    // Why no telegram came: silence or the peer's close, after what bytes.
    std::string whyNoTelegram(bool closed, long dropped) const;
    void onTelegram();
    void onOpening();
    void onKeyConfirmation();
    void onAuthentication();
    void onDataAnswer();
    void nextDataStep();
    void SendSocketData(int kind);
    // What the server sent before a data telegram answers no telegram of
    // this step (a server that answered the last one twice): thrown away.
    void dropEarlyAnswers(const std::string& what);
    // Sends the send buffer; false when the session failed.
    bool sendTelegram(const char* what, const std::string& step);
    // Ends the session at once with an error line naming the step and the reason.
    void fail(const std::string& step, const std::string& reason);
    // The session's 60 s are up; fails it at step, saying after how long.
    bool boundPassed() const;
    void failAtBound(const std::string& step);
    // The step the session is at: what it connects for or awaits.
    std::string step() const;
    void DrawLog(const std::string& text, int type);

    tools::ConfigLoader* config_;
    tools::Logger* log_;
    Ports* port_;
    std::unique_ptr<tools::DBMan> db_;
    std::unique_ptr<tools::FollowedDataBase> dataBase_;
    connection::NETConnection net_;

    State state_ = Idle;
    ReceiveArea received_;
    THasptype framingKey_;
    THasptype q1_;
    THasptype s_;
    THasptype workKey_;
    std::uint64_t n1_ = 0;
    std::uint64_t ns_ = 0;
    std::string login_;
    std::string password_;
    int logOnStep_ = 0;
    int result_ = kRunning;
    TDatabuf telegram_;
    TDatabuf toSend_;
    bool finished_ = false;
    int dataSteps_ = 0;
    long dayTime_ = 0;
    int object_ = -1;
    std::vector<fiders_GR_UPPD_info> graphs_;
    std::vector<FiderDataEnergy_UPPDRecord> energies_;
    std::string nothingToSend_;
    std::string awaited_;       // what the telegram being read is
    long long readUntilMs_ = 0;  // when the wait for it is up, monotonic
    long long startMs_ = 0;      // when the session began, monotonic
    std::string acknowledged_;  // the data telegrams the server has acknowledged
};

}  // namespace nUPPD
}  // namespace outprotocol
