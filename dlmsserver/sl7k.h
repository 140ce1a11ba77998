#pragma once

// A port of mode 4 posing as an SL7000 meter: one upper system at a time
// opens an HDLC link to the meter whose callnum is the lower HDLC address it
// calls, associates with the meter's password and reads COSEM objects with
// GET requests, answered from the data base by the services.
//
//   protocols::outprotocols::SL7k server(&port, configPath, logFileName, admit);
//   server.startAsServer();   // returns when stopped or when it cannot start
//
// What a caller can cause before it has opened an association (its accept
// and admission, its handshakes and password tests, its damaged frames, its
// hang-up) is written through the server's one limit of such lines
// (peerlines.h), shared by every connection; what an open association
// asks for is written whole.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigLoader.h"
#include "clientrequest.h"
#include "connection.h"
#include "connectionsmanager.h"
#include "dbman.h"
#include "followeddatabase.h"
#include "framereader.h"
#include "hdlcheader.h"
#include "iservice.h"
#include "lineecho.h"
#include "logger.h"
#include "peerlines.h"
#include "records.h"
#include "secretmask.h"

namespace protocols {
namespace outprotocols {

extern const char* const SL7K_NAME;
extern const char* const SL7K_VERSION;

class SL7k {
public:
    // The longest the server waits for a client's frame, and so the longest
    // a client may take to answer one of the server's.
    static constexpr int kRequestWaitMs = 60000;

    // Decides whether a client just accepted may stay, writing what it
    // decided through the server's lines of its callers; a refused one is
    // disconnected by it.
    using Admission = std::function<bool(connection::Connection&, tools::ConfigLoader&, tools::PeerLines&)>;

    SL7k(Ports* port, std::string configPath, std::string logFileName, Admission admit);
    ~SL7k();
    SL7k(const SL7k&) = delete;
    SL7k& operator=(const SL7k&) = delete;

    bool startAsServer();
    void stopServer() { stop_ = true; }

    bool init();
    bool HandShakeProcedure();
    bool PasswordTestProcedure();
    bool ReqServProcedure();
    bool SendFinalUA();

    // One frame, or fewer bytes than its length byte + 2 when it did not
    // arrive whole; empty when nothing came (FrameReader::receive).
    FrameBytes recieve(int timeoutMs);
    // A frame sent: authentication values of an AARQ or AARE are never shown.
    void bufferToLog(const std::string& prefix, const FrameBytes& bytes);
    // A frame received: nothing past its header unless it was read as a
    // request that carries no secret (clientrequest.h), and nothing of it
    // that may be the echo of a secret sent (lineecho.h).
    void receivedToLog(const std::string& prefix, const FrameBytes& bytes,
                       const ClientRequest& request = ClientRequest());

    // The six bytes of the instance id of a GET-Request-Normal; empty when
    // the field is too short.
    static FrameBytes getOBIS(const FrameBytes& information);

private:
    void serveClient();
    void toLog(const std::string& text, tools::TypeMessage type) { toLog(text, text, type); }
    // kind: the text without what varies, for the lines of callers.
    void toLog(const std::string& kind, const std::string& text, tools::TypeMessage type);
    void traceToLog(const std::string& trace);
    bool sendFrame(const FrameBytes& frame, int pause = 100);
    bool sendControl(unsigned char control, const FrameBytes& information = FrameBytes(),
                     unsigned char format = 0xA0);
    bool sendRR();
    bool connected();
    FrameBytes aare() const;
    // An AARE rejected-permanent with this ACSE service-user diagnostic.
    void refuseAssociation(unsigned char diagnostic);
    FrameBytes takePending();

    // Request serving.
    bool serveRequest(const ClientRequest& request);
    bool serveGet(const FrameBytes& information);
    bool refuseService(const ClientRequest& request);
    bool sendReplies(dlms_Block& replies, unsigned char invokeId, bool accessResult);
    bool sendSegmented(const FrameBytes& apdu);
    bool awaitNextBlockRequest();
    // Logs a failed read and tells whether the client is still there.
    bool stillConnected(const char* fault);
    // The client hung up or the line failed: said, and true.
    bool clientLeft();

    Ports* port_;
    std::string configPath_;
    std::string logFileName_;
    Admission admit_;
    std::unique_ptr<tools::DBMan> dbman_;
    std::unique_ptr<ConnectionManager> connections_;
    connection::Connection* connection_ = nullptr;
    std::unique_ptr<tools::FollowedDataBase> dataBase_;
    DataBaseLocation base_;
    std::unique_ptr<tools::Logger> log_;
    std::unique_ptr<tools::ConfigLoader> config_;
    std::unique_ptr<Schet> meter_;
    // The lines callers cause, limited for the whole server; callersLines_
    // while what is written is such a line: from the listen on, except
    // while an association is open.
    tools::PeerLines lines_;
    bool callersLines_ = false;
    std::unique_ptr<FrameReader> reader_;
    FrameBytes pending_;
    std::atomic<bool> stop_{false};
    int vr_ = 0;
    int vs_ = 0;
    int rrCounter_ = 0;
    // The requests of the association being served.
    ClientRequests requests_;
    FrameBytes serverAddress_;
    FrameBytes clientAddress_;
    // What the line may bring back of the frames sent to the client.
    tools::LineEcho echo_;
};

}  // namespace outprotocols
}  // namespace protocols
