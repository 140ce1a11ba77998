#pragma once

#include <functional>
#include <string>

#include "http/httprequest.h"
#include "http/leavingreply.h"
#include "templates/parserhtml.h"

// One accepted connection: serves one request with one HTTP/1.0 reply and
// closes the socket.
class ConnectionReqv {
public:
    explicit ConnectionReqv(int socket);
    ~ConnectionReqv();
    ConnectionReqv(const ConnectionReqv&) = delete;
    ConnectionReqv& operator=(const ConnectionReqv&) = delete;

    // Reads the request itself, waiting for it until its head's deadline,
    // and serves it.
    void handle_request();
    // Serves a request read by the listener: received whole, or late when
    // its deadline passed first.
    void handle_request(const std::string& received, const std::string& client, bool late);
    // Sends the status as the whole reply and closes the socket.
    void error_reply(const char* status);
    // The same for a connection the server will not hold: its socket is
    // closed at once, not kept until the client has the reply. One on which
    // nothing came (silent) gets no reply: a browser opens connections ahead
    // of its requests, and a reply crossing the request it sends just then
    // would be taken for that request's answer; a connection closed without
    // one has the browser send its request again on another.
    void turn_away(const char* status, bool silent = false);

    // Makes the page generator of each chunk of a template; the program
    // installs the dispatcher before it starts.
    static GeneratorFactory generatorFactory;
    // The login state of a request from its Cookie header value.
    static std::function<LoginState(const std::string& cookie)> lookupLogin;
    // Takes the socket with the rest of a reply the client did not take at
    // once, to send it without holding up other clients and to close it once
    // the client has it all; without them (a request served in process) the
    // reply is sent before the call returns.
    static HeldReplies* heldReplies;
    // Seconds a connection may stay silent, or refuse data, before it is dropped.
    static int connectionTimeout;
    // Seconds from the accept within which a request must have arrived whole.
    static int requestHeadSeconds;

private:
    void dropLateRequest(const std::string& client, bool silent);
    void serve(const RequestLine& line);
    // path is the file's name as asked (and traced), file the one read.
    void sendFile(const std::string& path, const std::string& file, const std::string& type, long size);
    void sendPage(const std::string& path, const std::string& file);
    BuiltPage buildPage(const std::string& path, const std::string& file, Refusal& refusal);
    void refusePage(const Refusal& refusal);

    bool send_reply_header(const char* status, long length, const std::string& type);
    bool write_all(const char* data, size_t length);
    // The same for a text of its own, which is kept whole, not copied, when
    // the socket does not take it at once.
    bool write_all(std::string text);
    // A stream's text: read out and sent without held replies, handed to
    // them with the rest of the reply otherwise.
    bool write_all(std::unique_ptr<TextStream> stream);
    // Sends data from taken on as far as it goes: to its end without held
    // replies, what the socket takes at once with them, up to
    // LeavingReply::kBytesPerPass of the whole reply. False when the
    // connection failed.
    bool sendWhatGoes(const char* data, size_t length, size_t& taken);
    // Keeps text from from on for the held replies, after what waits already.
    void keepUnsent(std::string text, size_t from);
    void closeSocket();

    int sock;
    // Whose request it is, as it came: its turns and its share of the bytes
    // held go by it.
    Requester requester_;
    bool closeAtOnce_ = false;
    // What the socket did not take at once, for heldReplies.
    UnsentReply unsent_;
    // What the socket took of the reply in the server's turn.
    size_t handedAtOnce_ = 0;
    bool simpleRequest = false;
    ParserHTML parser;
};

// Reply status texts, sent as the status and, for errors, as the whole body.
extern const char OK[];
extern const char BAD_REQUEST_MSG[];
extern const char NOT_FOUND_MSG[];
// The answer to a connection the server cannot hold.
extern const char SERVICE_UNAVAILABLE_MSG[];
