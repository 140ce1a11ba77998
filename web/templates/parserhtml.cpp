/*
 * Turns a template into a page made of parts, and decodes the request parameters its tokens use.
 * build_file reads the template by chunks; out_replace sends plain text through emit and tokens
 * through expand. Both add to page until endPart moves it into built_ and asks the grant whether
 * to go on. Parameters have to be parsed before the build, as every chunk's generator is handed
 * them when it is made. The text so far, the refusal and the writer-only state outlast a chunk;
 * the scanner's state does not.
 */
#include "templates/parserhtml.h"
#include "templates/textfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

namespace {

// The final pair of a query is kept only for these keys; "objectalias " with
// its blank never matches a key as sent.
const char* const kFinalKeys[] = {"idSchet", "idPorts", "idUSPD", "idTask", "objectalias ",
                                  "idfiders", "Dr", "isgroup", "idPLog", "sms", "bal"};

// The -1 lies outside the digit values 0 to 15, so uncoding can tell a bad digit from a zero.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool listed(const char* const* keys, size_t count, const std::string& key) {
    for (size_t i = 0; i < count; ++i)
        if (key == keys[i]) return true;
    return false;
}

}  // namespace

ParserHTML::ParserHTML(GeneratorFactory factory) : factory_(std::move(factory)), chunk(kChunkSize, '\0') {}

// Passes no grant, so this build cannot be refused.
std::string ParserHTML::pars_file(const std::string& path) { return build_file(path).whole(); }

// A refused page's text is let go at once.
BuiltPage ParserHTML::build_file(const std::string& path, MemoryGrant grant) {
    out_buffer_clear();
    grant_ = std::move(grant);
    refused_ = false;
    OpenedFile file(std::fopen(path.c_str(), "rbe"));
    if (file) {
        std::fill(chunk.begin(), chunk.end(), '\0');
        size_t length;
        hidingWriterOnly = false;
        while (!refused_ && (length = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) out_replace(length);
    } else {
        page = "File not found!";
    }
    // The text left since the last full piece becomes the final part, even when empty, and the
    // grant is asked once more. That answer can still refuse the page, hence the second test
    // below.
    if (!refused_) endPart(nullptr);
    if (refused_) out_buffer_clear();
    // Lets go of whatever the grant captured; it must not serve a later build.
    grant_ = nullptr;
    return std::exchange(built_, BuiltPage());
}

void ParserHTML::out_replace(size_t length) {
    // State and token start afresh in each call, so a token has to lie whole within one chunk.
    std::unique_ptr<PageGenerator> generator = factory_(login_);
    generator->setParam(hasQuery ? getParams : RequestParams{});
    enum { Text, OneHash, InToken, Closing, RestCopied } state = Text;
    std::string token;
    const size_t end = std::min(length, chunk.size());
    for (size_t i = 0; i < end; ++i) {
        char c = chunk[i];
        switch (state) {
            case Text:
                if (c == '#') {
                    state = OneHash;
                } else {
                    // The text up to the next mark goes as one run.
                    const char* run = chunk.data() + i;
                    const void* mark = std::memchr(run, '#', end - i);
                    const size_t count = mark ? static_cast<const char*>(mark) - run : end - i;
                    emit(run, count);
                    // The loop's own ++i makes up the last step. The run holds at least one byte,
                    // as c is not a mark, so count - 1 cannot wrap.
                    i += count - 1;
                }
                break;
            case OneHash:
                if (c == '#') {
                    token.clear();
                    state = InToken;
                } else {
                    // A lone mark is ordinary text, such as the one in a colour "#DCDCDC", and is
                    // put back before the character that followed it.
                    emit('#');
                    emit(c);
                    state = Text;
                }
                break;
            case InToken:
                if (c == '#')
                    state = Closing;
                else
                    token += c;
                break;
            case Closing:
                if (c == '#') {
                    expand(*generator, token);
                    state = Text;
                } else {
                    // A token closed by a single mark ends the parsing of this chunk: no later
                    // token in it is expanded, and what follows is copied as text.
                    state = RestCopied;
                }
                break;
            case RestCopied:
                emit(chunk.data() + i, end - i);
                i = end - 1;
                break;
        }
    }
}

void ParserHTML::emit(char c) { emit(&c, 1); }

// A part ends each time the text reaches kPieceBytes, as it would a byte at a time.
void ParserHTML::emit(const char* text, size_t count) {
    while (count > 0 && !hidingWriterOnly && !refused_) {
        // With 65,530 bytes in page and 10 to add, room is 65,536 - 65,530 = 6: six bytes complete
        // the part and four start the next. The 1 keeps the loop moving should page already be
        // full.
        const size_t room = page.size() < kPieceBytes ? kPieceBytes - page.size() : 1;
        const size_t taken = std::min(count, room);
        page.append(text, taken);
        text += taken;
        count -= taken;
        if (page.size() < kPieceBytes) return;
        endPart(nullptr);
        // The exchange in endPart left page without its buffer; reserving a whole piece spares the
        // copies of growing again.
        if (!refused_) page.reserve(kPieceBytes);
    }
}

void ParserHTML::endPart(std::unique_ptr<TextStream> stream) {
    // The part is added before the grant is asked, so the grant sees it and may move it out of
    // memory. Without a grant nothing is refused.
    built_.parts.push_back({std::exchange(page, std::string()), std::move(stream)});
    refused_ = grant_ && !grant_(built_);
}

// A block between the two writer-only marks may hold tokens of its own (a
// form with its default values); for a reader it is dropped unexpanded, so
// its tokens never run.
void ParserHTML::expand(PageGenerator& generator, const std::string& token) {
    if (token == kWriterOnlyStart)
        hidingWriterOnly = !login_.writingLevel();
    else if (token == kWriterOnlyEnd)
        hidingWriterOnly = false;
    else if (!hidingWriterOnly && !refused_) {
        // A token's text is added whole, so a part may exceed kPieceBytes. The stream is fetched
        // after replace, which produces it, and closes the part because it must follow exactly
        // this text.
        page += generator.replace(token);
        std::unique_ptr<TextStream> stream = generator.takeStream();
        if (stream || page.size() >= kPieceBytes) endPart(std::move(stream));
    }
}

void ParserHTML::parse_getrequest(const std::string& query) {
    hasQuery = true;
    getParams.clear();
    std::string key, value;
    bool inValue = false;
    for (char c : query) {
        if (!inValue) {
            if (c == '=')
                inValue = true;
            else
                key += c;
        } else if (c == '&') {
            // Reached at a "&", so this pair is stored whatever its key; a repeated key takes the
            // later value. Keys are stored undecoded, and a further "=" stays in the value.
            getParams[key] = uncoding(value);
            key.clear();
            value.clear();
            inValue = false;
        } else {
            value += c;
        }
    }
    // No "&" closed this pair, so its key must be in kFinalKeys: "a=1&b=2" keeps a and drops b,
    // while "a=1&Dr=2" keeps both.
    if (inValue) storeFinalPair(key, value);
}

void ParserHTML::parse_formbody(const std::string& body) {
    hasQuery = true;
    getParams.clear();
    size_t start = 0;
    while (start < body.size()) {
        // The last pair has no "&" after it: find gives npos, which min turns into the body's
        // length. A pair without "=" is skipped, one with nothing after it stores an empty value.
        size_t end = std::min(body.find('&', start), body.size());
        std::string pair = body.substr(start, end - start);
        size_t equals = pair.find('=');
        if (equals != std::string::npos) getParams[pair.substr(0, equals)] = uncoding(pair.substr(equals + 1));
        start = end + 1;
    }
}

void ParserHTML::storeFinalPair(const std::string& key, const std::string& value) {
    if (listed(kFinalKeys, std::size(kFinalKeys), key)) getParams[key] = uncoding(value);
}

// One pass: every %XX becomes its byte (the bytes of a UTF-8 character come
// as several escapes), "+" a blank; a "%" without two hex digits stays.
std::string ParserHTML::uncoding(std::string value) {
    std::string decoded;
    decoded.reserve(value.size());
    for (size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        const int high = c == '%' && at + 2 < value.size() ? hexDigit(value[at + 1]) : -1;
        const int low = high >= 0 ? hexDigit(value[at + 2]) : -1;
        if (low >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign, which stays one because decoded bytes are
            // not looked at again.
            decoded += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            decoded += c == '+' ? ' ' : c;
        }
    }
    return decoded;
}
