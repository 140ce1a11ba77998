// Arbitrary bytes for the web server's readers of outside input: the request
// checks (as the received text of a request), and the template parser (as a
// query string, a value to decode and a template chunk).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "http/entitytype.h"
#include "http/httprequest.h"
#include "templates/parserhtml.h"

namespace {

class EchoGenerator : public PageGenerator {
public:
    void setParam(const RequestParams&) override {}
    std::string replace(const std::string& token) override { return token; }
};

void readRequest(const std::string& received) {
    requestComplete(received);
    cookieHeader(received);
    withoutSecrets(received);
    RequestLine line = checkRequestLine(received);
    if (!line.accepted()) return;
    EntityType type(EntityType::extensionOf(line.path));
    type.is_picture();
    if (!line.hasQuery) return;
    ParserHTML parser(nullptr);
    parser.parse_getrequest(line.query);
}

void parseTemplate(const std::string& text) {
    ParserHTML parser([](LoginState&) { return std::make_unique<EchoGenerator>(); });
    parser.parse_getrequest(text);
    ParserHTML::uncoding(text);
    size_t length = std::min(text.size(), ParserHTML::kChunkSize);
    std::memcpy(parser.chunkData(), text.data(), length);
    parser.out_replace(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The server reads a request as a C text, up to its first NUL.
    readRequest(std::string(bytes.c_str()));
    parseTemplate(bytes);
    return 0;
}
