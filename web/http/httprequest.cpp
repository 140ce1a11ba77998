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

namespace {

struct Span {
    size_t begin;
    size_t end;
};

bool secretName(const std::string& name) {
    size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    return tools::isSecretName(name.substr(first, name.find_last_not_of(" \t") - first + 1));
}

// The values of secret names in text[begin, end), each running from its "="
// to the next of stops or to end. A name starts after the last of
// nameStarts; with keyOverStops the whole text since the value before counts
// as well, as the query reader reads a key over an "&" that ended no value.
void addSecretValues(const std::string& text, size_t begin, size_t end, const char* stops, const char* nameStarts,
                     bool keyOverStops, std::vector<Span>& spans) {
    size_t pairStart = begin;
    while (pairStart < end) {
        size_t equals = text.find('=', pairStart);
        if (equals == std::string::npos || equals >= end) return;
        size_t valueEnd = std::min(text.find_first_of(stops, equals + 1), end);
        size_t nameStart = text.find_last_of(nameStarts, equals);
        nameStart = nameStart == std::string::npos || nameStart < pairStart ? pairStart : nameStart + 1;
        bool secret = secretName(text.substr(nameStart, equals - nameStart)) ||
                      (keyOverStops && secretName(text.substr(pairStart, equals - pairStart)));
        if (secret && valueEnd > equals + 1) spans.push_back({equals + 1, valueEnd});
        pairStart = valueEnd + 1;
    }
}

// Where the server reads pairs, their values end where its readers end
// them: the query and a form body at "&" only, the Cookie header at ";".
// Every other line is searched as well, its values ending at "&" or the
// line's end (the request line's also at a blank).
std::vector<Span> secretValues(const std::string& received) {
    std::vector<Span> spans;
    RequestLine line = checkRequestLine(received);
    if (line.hasQuery) {
        size_t query = received.find('?') + 1;
        addSecretValues(received, query, query + line.query.size(), "&", "&", true, spans);
    }
    size_t headEnd = received.find("\r\n\r\n");
    if (headEnd != std::string::npos) addSecretValues(received, headEnd + 4, received.size(), "&", "&", false, spans);
    size_t head = headEnd == std::string::npos ? received.size() : headEnd;
    for (size_t start = 0; start < head;) {
        size_t end = std::min(received.find_first_of("\r\n", start), head);
        static const char kCookie[] = "Cookie:";
        if (start == 0)
            addSecretValues(received, start, end, "& ", "?&; ", false, spans);
        else if (strncasecmp(received.c_str() + start, kCookie, sizeof kCookie - 1) == 0)
            addSecretValues(received, start + sizeof kCookie - 1, end, ";", ";", false, spans);
        else
            addSecretValues(received, start, end, "&", "?&; :", false, spans);
        start = end + 1;
    }
    // The readers' spans and the lines' may overlap: one span each, in order.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (!merged.empty() && span.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

}  // namespace

// The value of every secret parameter is hidden whole, as the server would
// read it, also where a Referer header repeats the login query; other text
// is kept as it is.
std::string withoutSecrets(const std::string& received) {
    std::string traced;
    size_t copied = 0;
    for (const Span& span : secretValues(received)) {
        traced += received.substr(copied, span.begin - copied) + "***";
        copied = span.end;
    }
    return traced + received.substr(copied);
}
