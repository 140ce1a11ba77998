#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "http/httprequest.h"
#include "templates/parserhtml.h"

// One accepted connection: reads one request, sends one HTTP/1.0 reply and
// closes the socket.
class ConnectionReqv {
public:
    explicit ConnectionReqv(int socket);
    ~ConnectionReqv();
    ConnectionReqv(const ConnectionReqv&) = delete;
    ConnectionReqv& operator=(const ConnectionReqv&) = delete;

    void handle_request();

    // Makes the page generator of each chunk of a template; the program
    // installs the dispatcher before it starts.
    static GeneratorFactory generatorFactory;
    // The login state of a request from its Cookie header value.
    static std::function<LoginState(const std::string& cookie)> lookupLogin;
    // Seconds a connection may stay silent, or refuse data, before it is dropped.
    static int connectionTimeout;
    // Seconds from the accept within which a request must have arrived whole.
    static int requestHeadSeconds;

private:
    // Reads until the request can be acted on, the peer stops or the buffer
    // is full.
    std::string readRequest();
    // Waits for the next bytes until the head's deadline; false when it passed.
    bool waitForData();
    void dropLateRequest(const std::string& client);
    void serve(const RequestLine& line);
    // path is the file's name as asked (and traced), file the one read.
    void sendFile(const std::string& path, const std::string& file, const std::string& type, long size);
    void sendPage(const std::string& path, const std::string& file);

    void error_reply(const char* status);
    bool send_reply_header(const char* status, long length, const std::string& type);
    bool write_all(const char* data, size_t length);
    void closeSocket();

    int sock;
    bool simpleRequest = false;
    std::chrono::steady_clock::time_point headDeadline;
    bool headLate = false;
    ParserHTML parser;
};

// Reply status texts, sent as the status and, for errors, as the whole body.
extern const char OK[];
extern const char BAD_REQUEST_MSG[];
extern const char NOT_FOUND_MSG[];
