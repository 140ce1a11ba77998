#include "http/httprequest.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "writers/writtenstatement.h"

namespace {

const char kVersionMark[] = " HTTP/";
const char kGet[] = "GET /";
const char kPost[] = "POST /";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

RequestLine refused(RequestLine line, std::string why) {
    line.rejection = std::move(why);
    return line;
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
        line.path = request.substr(sizeof kGet - 1);
        size_t mark = line.path.find('?');
        if (mark != std::string::npos) {
            line.hasQuery = true;
            line.query = line.path.substr(mark + 1);
            line.path.resize(mark);
        }
    } else if (startsWith(request, kPost)) {
        line.post = true;
        line.path = request.substr(sizeof kPost - 1);
    } else {
        return refused(line, "HTTP request rejected: request didn't start with 'GET /'");
    }

    if (line.path.size() > kMaxPathLength)
        return refused(line, "HTTP request rejected: request too long: " + std::to_string(line.path.size()));
    if (startsWith(line.path, "/") || line.path.find("//") != std::string::npos)
        return refused(line, "HTTP request rejected: found '//'");
    for (char c : line.path)
        if (!valid_request_char(c))
            return refused(line, std::string("HTTP request rejected: invalid char found: ") + c);
    if (line.path.empty()) line.path = "index.html";
    return line;
}

bool requestComplete(const std::string& received) {
    if (received.find('\r') == std::string::npos) return false;
    if (received.find(kVersionMark) == std::string::npos) return true;
    size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    if (!startsWith(received, kPost)) return true;
    // A form posted to the login waits for its body.
    unsigned long long length = std::strtoull(headerValue(received, "Content-Length").c_str(), nullptr, 10);
    return received.size() - (headEnd + 4) >= length;
}

std::string formBody(const std::string& received) {
    size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return "";
    std::string type = headerValue(received, "Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    if (strcasecmp(type.c_str(), "application/x-www-form-urlencoded") != 0) return "";
    std::string body = received.substr(headEnd + 4);
    unsigned long long length = std::strtoull(headerValue(received, "Content-Length").c_str(), nullptr, 10);
    return length < body.size() ? body.substr(0, length) : body;
}

std::string headerValue(const std::string& received, const std::string& name) {
    size_t headEnd = received.find("\r\n\r\n");
    std::string head = received.substr(0, headEnd);
    std::string field = name + ":";
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        size_t start = at + 2;
        if (strncasecmp(head.c_str() + start, field.c_str(), field.size()) != 0) continue;
        size_t value = head.find_first_not_of(" \t", start + field.size());
        if (value == std::string::npos) return "";
        size_t lineEnd = head.find("\r\n", value);
        return head.substr(value, lineEnd == std::string::npos ? std::string::npos : lineEnd - value);
    }
    return "";
}

std::string cookieHeader(const std::string& received) { return headerValue(received, "Cookie"); }

// A page of another site must not make a logged-in browser write: the
// Origin, or else the Referer, has to name this server's own host and port.
bool sameOrigin(const std::string& received) {
    std::string host = headerValue(received, "Host");
    if (host.empty()) return false;
    std::string origin = headerValue(received, "Origin");
    std::string source = origin.empty() ? headerValue(received, "Referer") : origin;
    static const char kScheme[] = "http://";
    if (source.rfind(kScheme, 0) != 0) return false;
    std::string authority = source.substr(sizeof kScheme - 1);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return authority == host;
}

// A page of another site or port must not log the browser in (as someone
// else): an Origin, a Referer or the browser's own Sec-Fetch-Site that is
// present has to name this server. A script that sends none of them is let in.
bool fromForeignPage(const std::string& received) {
    std::string site = headerValue(received, "Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") return true;
    std::string origin = headerValue(received, "Origin");
    if (origin.empty() && headerValue(received, "Referer").empty()) return false;
    return !sameOrigin(received);
}

// The value of every secret parameter is hidden where it stands, also where
// a Referer header repeats the login query; other text is kept as it is.
std::string withoutSecrets(const std::string& received) {
    std::string traced;
    size_t copied = 0;
    for (size_t equals = received.find('='); equals != std::string::npos; equals = received.find('=', equals + 1)) {
        size_t nameStart = received.find_last_of("?&; \r\n:", equals);
        nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
        if (nameStart < copied || !isSecretName(received.substr(nameStart, equals - nameStart))) continue;
        size_t end = std::min(received.find_first_of("&; \r\n", equals + 1), received.size());
        if (end == equals + 1) continue;
        traced += received.substr(copied, equals + 1 - copied) + "***";
        copied = end;
    }
    return traced + received.substr(copied);
}
