/*
 * Works on the text of one HTTP request held in a string: tells when enough of it has arrived,
 * splits and checks its first line, finds the cookie header, and masks secrets in a copy. No
 * function keeps state between calls. checkRequestLine stops at the first broken rule and returns
 * the line with the reason in rejection; requestComplete looks for the same version mark to tell a
 * bare request line from one with headers.
 */
#include "httprequest.h"

#include <strings.h>

#include <vector>

#include "secretmask.h"

namespace {

const char kVersionMark[] = " HTTP/";
const char kGet[] = "GET /";
const char kPost[] = "POST /";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

RequestLine refused(RequestLine line, std::string why) {
    line.rejection = std::move(why);
    return line;
}

// The values after every name=, where name starts the text or follows one of
// the separators, up to the first of the terminators.
std::vector<std::string> valuesOf(const std::string& text, const std::string& name, const char* separators,
                                  const char* terminators) {
    std::vector<std::string> values;
    std::string key = name + "=";
    // The search moves on by one character after each match, so a refused match does not end it:
    // in "?bypass=a&pass=b" the first "pass=" follows "y" and is skipped, the second follows "&"
    // and yields "b".
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && std::string(separators).find(text[at - 1]) == std::string::npos) continue;
        size_t value = at + key.size();
        size_t end = text.find_first_of(terminators, value);
        values.push_back(text.substr(value, end == std::string::npos ? std::string::npos : end - value));
    }
    return values;
}

}  // namespace

bool valid_request_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

RequestLine checkRequestLine(const std::string& received) {
    RequestLine line;
    size_t cr = received.find('\r');
    if (cr == std::string::npos) return refused(line, "HTTP request rejected: request line too long");
    size_t end = received.find(kVersionMark);
    if (end == std::string::npos) {
        end = cr;
        line.simple = true;
    }
    std::string request = received.substr(0, end);

    if (startsWith(request, kGet)) {
        // The prefix includes the slash, so "GET /a.html?x=1 HTTP/1.1" gives the path "a.html" and
        // the query "x=1". The checks further down see the path alone.
        line.path = request.substr(sizeof kGet - 1);
        size_t mark = line.path.find('?');
        if (mark != std::string::npos) {
            line.hasQuery = true;
            line.query = line.path.substr(mark + 1);
            line.path.resize(mark);
        }
    } else if (startsWith(request, kPost)) {
        // A "?" stays in a POST path, where valid_request_char then refuses it.
        line.post = true;
        line.path = request.substr(sizeof kPost - 1);
    } else {
        return refused(line, "HTTP request rejected: request didn't start with 'GET /'");
    }

    if (line.path.size() > kMaxPathLength)
        return refused(line, "HTTP request rejected: request too long: " + std::to_string(line.path.size()));
    // The prefix already took one slash, so a path that still starts with one came as "GET //" or
    // "POST //".
    if (startsWith(line.path, "/") || line.path.find("//") != std::string::npos)
        return refused(line, "HTTP request rejected: found '//'");
    for (char c : line.path)
        if (!valid_request_char(c))
            return refused(line, std::string("HTTP request rejected: invalid char found: ") + c);
    if (line.path.empty()) line.path = "index.html";
    return line;
}

// Without a version mark the first carriage return completes the request; with one, the blank line
// after the headers does. A body is not waited for.
bool requestComplete(const std::string& received) {
    if (received.find('\r') == std::string::npos) return false;
    if (received.find(kVersionMark) == std::string::npos) return true;
    return received.find("\r\n\r\n") != std::string::npos;
}

std::string cookieHeader(const std::string& received) {
    size_t headEnd = received.find("\r\n\r\n");
    std::string head = received.substr(0, headEnd);
    // Starting at the first line end passes over the request line. The first Cookie header found
    // decides the result.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        size_t start = at + 2;
        static const char kName[] = "Cookie:";
        if (strncasecmp(head.c_str() + start, kName, sizeof kName - 1) != 0) continue;
        size_t value = head.find_first_not_of(" \t", start + sizeof kName - 1);
        if (value == std::string::npos) return "";
        size_t lineEnd = head.find("\r\n", value);
        return head.substr(value, lineEnd == std::string::npos ? std::string::npos : lineEnd - value);
    }
    return "";
}

// Every copy of a secret is hidden, as in a Referer header that repeats the
// login query.
std::string withoutSecrets(const std::string& received) {
    std::vector<std::string> secrets = valuesOf(received, "pass", "?&", "& \r\n");
    // The separators and terminators fit cookies as well as queries: "Cookie: sid=abc; x=1" and
    // "?sid=abc&x=1" both yield "abc".
    std::vector<std::string> tokens = valuesOf(received, "sid", " ;:?&", "; &\r\n");
    secrets.insert(secrets.end(), tokens.begin(), tokens.end());
    return tools::maskSecrets(received, secrets);
}
