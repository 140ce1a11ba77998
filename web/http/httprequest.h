#pragma once

#include <string>

// Size of the request buffer; its last byte stays a terminator, so at most
// kRequestBufferSize - 1 received bytes are examined. Static files go out in
// chunks of the same size.
const size_t kRequestBufferSize = 20240;
const size_t kMaxPathLength = 256;

// What the request line asks for, or why it is refused with "400 Bad request".
struct RequestLine {
    bool simple = false;  // no HTTP version: the reply carries no header
    bool post = false;
    std::string path;     // below the document root, without the query
    bool hasQuery = false;
    std::string query;
    std::string rejection;  // the trace text of a refusal; empty when accepted

    bool accepted() const { return rejection.empty(); }
};

// Checks the received text of a request up to and including the character
// set of its path; an empty path becomes "index.html".
RequestLine checkRequestLine(const std::string& received);

// True when the received text is enough to act on: the request line has ended
// (a CR came) and, when it carries an HTTP version, so has the head, and the
// body of a POST as long as its Content-Length.
bool requestComplete(const std::string& received);
// The body of a request whose Content-Type is a URL-encoded form, cut to its
// Content-Length; empty for any other.
std::string formBody(const std::string& received);

// The value of the head's header of that name (any case), empty when there
// is none.
std::string headerValue(const std::string& received, const std::string& name);
// The value of the head's Cookie header, empty when there is none.
std::string cookieHeader(const std::string& received);
// True when the Origin header, or the Referer when no Origin came, names the
// request's own Host; false when neither came.
bool sameOrigin(const std::string& received);

// True when an Origin, a Referer or a Sec-Fetch-Site header came and names
// another page than this server's own.
bool fromForeignPage(const std::string& received);

// The received text with the values of the password parameter and the
// session cookie hidden, for the trace.
std::string withoutSecrets(const std::string& received);

bool valid_request_char(char c);
