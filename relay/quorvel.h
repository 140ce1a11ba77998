#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ConfigLoader.h"
#include "clock/serveddate.h"
#include "connection.h"
#include "connectionsmanager.h"
#include "dbman.h"
#include "followeddatabase.h"
#include "logger.h"
#include "peerlines.h"
#include "records.h"

// Wire time of a stored time: t + 7,200, or t + 10,800 in summer time
// (tools::inSummerTime), whatever the zone; kept within 32 bits.
long LocalToGmt(long t);
// A wire time read as a UTC calendar time and converted back as local time
// (the earlier moment of an hour the autumn change repeats).
long GmtToLocal(long w);
// The exclusive OR of the bytes with the top bit cleared.
unsigned char quorvelCheckByte(const unsigned char* bytes, int count);

// What a request asks for: the meter and the span, as local times.
struct QuorvelRequest {
    long dateFrom = 0;
    long dateTo = 0;
    long notAfter = 0;  // of the request being answered, set by forFeeder
    int32_t serial = 0;
    uint8_t meterType = 0;
};
// The fields of the 18 bytes of a request whose check byte was found right.
QuorvelRequest readQuorvelRequest(const unsigned char* bytes);

// The Quorvel protocol server: an upper system sends fixed-size requests for
// one meter's stored data and gets them from the data base, one client at a
// time. It never writes to the data base. What a caller causes (its accept,
// admission and session's start and end, a request refused) goes through
// the server's one limit of such lines (peerlines.h); the requests it
// serves are written whole.
class Quorvel {
public:
    static constexpr int kRequestSize = 18;
    static constexpr int kReplySize = 131070;
    static constexpr int kPayloadStart = 5;
    // Result code, length and check byte take the rest of the reply buffer.
    static constexpr int kMaxPayload = kReplySize - 6;
    // Result codes: data follow, the data base could not be read, no such meter.
    static constexpr uint8_t kResultData = 0;
    static constexpr uint8_t kResultReadFailed = 1;
    static constexpr uint8_t kResultNoMeter = 2;

    Quorvel();
    ~Quorvel();
    Quorvel(const Quorvel&) = delete;
    Quorvel& operator=(const Quorvel&) = delete;

    // Serves clients for ever; returns only when init fails or the
    // connection cannot listen.
    void start(Ports* port, tools::ConfigLoader* config);
    bool init(Ports* port, tools::ConfigLoader* config);
    // After init: the connection listens; false (logged) when it cannot.
    bool listen();
    // Accepts the next client, admits it and serves it until its session ends.
    void serveNextClient();
    // Serves the connected client until its session ends.
    void StartProtocol();
    bool GetInFrame();
    bool InFrame_IsCorrectCrc() const;
    std::string InFrame_ToString() const;
    bool GetOutFrame();

    // Payload builders: fill the reply from offset 5 and give the length, or
    // the failure of a read.
    int MakeVersionBlock();
    tools::Read<int> MakeAutoreadBlocks(int feeder);
    tools::Read<int> MakeGrBlocks(int feeder);
    tools::Read<int> MakeMultimBlocks(int feeder);
    tools::Read<int> MakeJurnalBlocks(int feeder);
    tools::Read<int> MakeDtBlock(int feeder, const std::string& table);

private:
    // Closed: the client ended the session between requests, as it may.
    enum class Arrival { Whole, Silent, Late, Closed, Failed };
    // The longest single wait while the rest of a request is due.
    static constexpr long kRequestWaitSliceMs = 100;

    // Receives one request into inFrame; count gets the bytes received, or
    // the connection's negative result when it failed.
    Arrival receiveRequest(int& count);
    // The payload make gives for the requested meter's feeder; none (and
    // result code 2) when there is no such meter. Before it, notAfter is
    // read: nothing dated past it is served, a range asked past it ends there.
    tools::Read<int> forFeeder(const std::function<tools::Read<int>(int feeder)>& make);
    // The end of the span asked for, no later than notAfter.
    long servedTo() const { return std::min(dateTo, notAfter); }
    // Whether count more payload bytes fit at offset.
    static bool fits(int offset, int count) { return offset + count <= kPayloadStart + kMaxPayload; }
    void reportCut(const char* what, size_t sent, size_t total);
    template <class Row, class WriteRecord>
    tools::Read<int> writeRecords(const tools::Read<std::list<Row>>& rows, int size, const char* what,
                                  WriteRecord writeRecord);
    void message(const std::string& text, tools::TypeMessage type);
    // A line the caller caused; kind: its text without what varies.
    void callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type);
    void callerLine(const std::string& text, tools::TypeMessage type) { callerLine(text, text, type); }
    sqlite3* db() const { return base->handle(); }

    Ports* port = nullptr;
    tools::ConfigLoader* config = nullptr;
    std::unique_ptr<tools::Logger> logger;
    std::unique_ptr<tools::DBMan> dbman;
    std::unique_ptr<tools::FollowedDataBase> base;
    std::unique_ptr<tools::ServedDate> servedDate;
    std::unique_ptr<ConnectionManager> catalogue;
    connection::Connection* connection = nullptr;
    std::string logSource;
    tools::PeerLines lines;
    long dateFrom = 0;
    long dateTo = 0;
    long notAfter = 0;  // of the request being answered, set by forFeeder
    int32_t serial = 0;
    uint8_t meterType = 0;
    uint8_t resultCode = 0;
    std::array<unsigned char, kRequestSize> inFrame{};
    std::vector<unsigned char> outFrame;
};
