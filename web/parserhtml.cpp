/*
 * Turns a request's query or form body into parameters and fills a page template with their help.
 * parse_getrequest or parse_formbody decodes the pairs into getParams; pars_file then reads the
 * template chunk by chunk, and out_replace copies the text to page, putting the generator's answer
 * in place of a ##token##. Parsing has to come first, because the generator receives the
 * parameters as each chunk begins.
 */
#include "parserhtml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// The final pair of a query is kept only for these keys; "objectalias " with
// its blank never matches a key as sent.
const char* const kFinalKeys[] = {"idSchet", "idPorts", "idUSPD", "idTask", "objectalias ",
                                  "idfiders", "Dr", "isgroup", "idPLog"};
// These final pairs are kept as sent, not decoded.
const char* const kRawFinalKeys[] = {"sms", "bal"};

struct Escape {
    const char* escape;
    const char* text;
};

// Escapes of single characters, tried at every "%" not followed by "D".
const Escape kodsimv[] = {{"%3A", ":"}, {"%25", "%"}, {"%2F", "/"}, {"%5C", "\\"}, {"%3D", "="}, {"%2B", "+"},
                          {"%23", "#"}, {"%40", "@"}, {"%2C", ","}, {"%5B", "["}, {"%5D", "]"}, {"%2A", "*"}};

// The UTF-8 percent-escapes of the Cyrillic letters U+0410 to U+044F.
struct Letter {
    std::string escape;
    std::string letter;
};

// A code point below 0x800 takes two bytes in UTF-8. 0x410 gives lead 0xD0 and trail 0x90, so its
// escape is "%D0%90"; 0x44F gives "%D1%8F". The hex digits are upper case, and only such escapes
// match.
std::vector<Letter> buildKodletter() {
    std::vector<Letter> table;
    for (unsigned code = 0x410; code <= 0x44F; ++code) {
        unsigned char lead = static_cast<unsigned char>(0xC0 | (code >> 6));
        unsigned char trail = static_cast<unsigned char>(0x80 | (code & 0x3F));
        char escape[8];
        std::snprintf(escape, sizeof escape, "%%%02X%%%02X", lead, trail);
        table.push_back({escape, std::string{static_cast<char>(lead), static_cast<char>(trail)}});
    }
    return table;
}

const std::vector<Letter>& kodletter() {
    static const std::vector<Letter> table = buildKodletter();
    return table;
}

bool listed(const char* const* keys, size_t count, const std::string& key) {
    for (size_t i = 0; i < count; ++i)
        if (key == keys[i]) return true;
    return false;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ParserHTML::ParserHTML(GeneratorFactory factory) : factory_(std::move(factory)), chunk(kChunkSize, '\0') {}

std::string ParserHTML::pars_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file) return "File not found!";
    out_buffer_clear();
    std::fill(chunk.begin(), chunk.end(), '\0');
    size_t length;
    while ((length = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) out_replace(length);
    return page;
}

void ParserHTML::out_replace(size_t length) {
    std::unique_ptr<PageGenerator> generator = factory_(login_);
    generator->setParam(hasQuery ? getParams : RequestParams{});
    // In "a##x##b" the a is copied, x is gathered as the token, its answer is written at the
    // fourth #, and b is copied. State and token are local to one call.
    enum { Text, OneHash, InToken, Closing, RestCopied } state = Text;
    std::string token;
    for (size_t i = 0; i < length && i < chunk.size(); ++i) {
        char c = chunk[i];
        switch (state) {
            case Text:
                if (c == '#')
                    state = OneHash;
                else
                    page += c;
                break;
            case OneHash:
                if (c == '#') {
                    token.clear();
                    state = InToken;
                } else {
                    // A single # is ordinary text, as in a colour value, so the # held back is
                    // written together with the character after it.
                    page += '#';
                    page += c;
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
                    // The answer is not scanned again: ## inside it reaches the page as it is.
                    page += generator->replace(token);
                    state = Text;
                } else {
                    state = RestCopied;
                }
                break;
            case RestCopied:
                page += c;
                break;
        }
    }
}

// Pairs closed by & are kept, the last one only if storeFinalPair lists its key: "idSchet=5&x=1"
// keeps idSchet alone, "x=1&idSchet=5" keeps both. A repeated key keeps its last value.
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
            getParams[key] = uncoding(value);
            key.clear();
            value.clear();
            inValue = false;
        } else {
            value += c;
        }
    }
    if (inValue) storeFinalPair(key, value);
}

// Unlike a query, a form body keeps its last pair whatever the key. A piece without = is skipped.
void ParserHTML::parse_formbody(const std::string& body) {
    hasQuery = true;
    getParams.clear();
    size_t start = 0;
    while (start < body.size()) {
        // For the last pair find gives npos, which min cuts to the body's size; start then passes
        // the end and the loop stops.
        size_t end = std::min(body.find('&', start), body.size());
        std::string pair = body.substr(start, end - start);
        size_t equals = pair.find('=');
        if (equals != std::string::npos) getParams[pair.substr(0, equals)] = uncoding(pair.substr(equals + 1));
        start = end + 1;
    }
}

void ParserHTML::storeFinalPair(const std::string& key, const std::string& value) {
    if (listed(kFinalKeys, std::size(kFinalKeys), key))
        getParams[key] = uncoding(value);
    else if (listed(kRawFinalKeys, std::size(kRawFinalKeys), key))
        getParams[key] = value;
}

// Blanks are made before the escapes are decoded, or a sent %2B would end as a blank: "a+b%2Bc"
// becomes "a b+c".
std::string ParserHTML::uncoding(std::string value) {
    for (char& c : value)
        if (c == '+') c = ' ';
    // The search goes on behind the replaced character, so "%252F" ends as "%2F" and not as a
    // slash.
    for (size_t at = value.find('%'); at != std::string::npos; at = value.find('%', at + 1)) {
        // %D opens a two-byte Cyrillic letter, which is left whole for the second pass.
        if (at + 1 < value.size() && value[at + 1] == 'D') continue;
        for (const Escape& escape : kodsimv)
            if (value.compare(at, 3, escape.escape) == 0) {
                value.replace(at, 3, escape.text);
                break;
            }
    }
    // Six characters shrink to the letter's two bytes; an escape outside the table, such as
    // %D0%81, stays as sent.
    for (size_t at = value.find('%'); at != std::string::npos; at = value.find('%', at + 1))
        for (const Letter& letter : kodletter())
            if (value.compare(at, 6, letter.escape) == 0) {
                value.replace(at, 6, letter.letter);
                break;
            }
    return value;
}
