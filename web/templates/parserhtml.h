#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/loginstate.h"
#include "templates/builtpage.h"
#include "templates/pagegenerator.h"

// Builds a page from a template, read and parsed in chunks of 20,240 bytes:
// text is copied, every ##token## is replaced by the page generator's text for
// it (one generator per chunk). Also holds the request's parameters and its
// login state. The text between ##writer_only## and ##end_writer_only## (a
// control whose writer would only answer "Нет прав!") reaches writers only.
class ParserHTML {
public:
    static constexpr size_t kChunkSize = 20240;
    // A page's text is kept in pieces of this much: grown whole, a page of
    // megabytes would be copied at each doubling, holding it twice over.
    static constexpr size_t kPieceBytes = 64 << 10;
    // Asked, with the page built so far, as each piece is done and at the
    // page's end; it may move the page's text out of memory. False stops the
    // build, its page refused.
    using MemoryGrant = std::function<bool(BuiltPage& built)>;
    static constexpr const char* kWriterOnlyStart = "writer_only";
    static constexpr const char* kWriterOnlyEnd = "end_writer_only";

    explicit ParserHTML(GeneratorFactory factory);

    // The built page, or "File not found!" when the template cannot be opened.
    std::string pars_file(const std::string& path);
    // The same with the streams tokens answered with left unread, to be read
    // as the page is sent; no token runs once grant refused its text.
    BuiltPage build_file(const std::string& path, MemoryGrant grant = nullptr);
    // Fills the parameters from the query string.
    void parse_getrequest(const std::string& query);
    // Fills the parameters from a URL-encoded form body: every pair counts,
    // the last of one name wins, values decoded as a query's are.
    void parse_formbody(const std::string& body);
    static std::string uncoding(std::string value);

    // Parses the first length bytes of the chunk onto the page.
    void out_replace(size_t length);
    void out_buffer_clear() {
        page.clear();
        built_ = BuiltPage();
    }

    const RequestParams& params() const { return getParams; }
    LoginState& login() { return login_; }
    const std::string& text() const { return page; }
    // The chunk to fill before out_replace.
    char* chunkData() { return chunk.data(); }

private:
    void storeFinalPair(const std::string& key, const std::string& value);
    void emit(char c);
    void emit(const char* text, size_t count);
    void expand(PageGenerator& generator, const std::string& token);
    // Ends the page's text so far as a part, followed by stream.
    void endPart(std::unique_ptr<TextStream> stream);

    GeneratorFactory factory_;
    LoginState login_;
    std::vector<char> chunk;
    // The parts before the last stream a token answered with, and the text since.
    BuiltPage built_;
    std::string page;
    MemoryGrant grant_;
    bool refused_ = false;
    bool hasQuery = false;
    // Inside a writer-only block of a page built for a reader.
    bool hidingWriterOnly = false;
    RequestParams getParams;
};
