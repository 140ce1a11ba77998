// The template parser: tokens, chunks, the query string and the decoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_root.h"
#include "templates/parserhtml.h"

using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Answers a token with "[name]" and records which generator saw what.
struct Recorder {
    // One inner list for each generator, in order of creation. It is added by the constructor, so
    // a chunk without tokens shows as an empty list.
    std::vector<std::vector<std::string>> tokensPerGenerator;
    std::vector<RequestParams> paramsPerGenerator;
};

// The factory hands each generator over to the parser, so what it saw is kept in the Recorder
// outside it.
class RecordingGenerator : public PageGenerator {
public:
    explicit RecordingGenerator(Recorder& recorder) : recorder_(recorder) {
        recorder_.tokensPerGenerator.emplace_back();
    }
    void setParam(const RequestParams& params) override { recorder_.paramsPerGenerator.push_back(params); }
    std::string replace(const std::string& token) override {
        // back() is the right list only while generators work one after another: once a second
        // exists, a token of the first would be booked to it.
        recorder_.tokensPerGenerator.back().push_back(token);
        return "[" + token + "]";
    }

private:
    Recorder& recorder_;
};

struct ParserFixture : ::testing::Test {
    Recorder recorder;
    // recorder is declared before parser, so it is there before any generator can refer to it and
    // goes after the parser.
    ParserHTML parser{[this](LoginState&) { return std::make_unique<RecordingGenerator>(recorder); }};
    TempDir dir;

    std::string parse(const std::string& content) {
        writeFile(dir.file("page.html"), content);
        return parser.pars_file(dir.file("page.html"));
    }
};

TEST_F(ParserFixture, ReplacesTokensAndCopiesOtherText) {
    // A lone "#" before other text is copied, but one at the very end is dropped, and so is a
    // token left open. "####" is a token with an empty name. A single "#" inside a token ends it
    // without an answer: "##name#y" vanishes and the later "##t##" is copied as text.
    const std::pair<const char*, const char*> cases[] = {
        {"Colour #CD6600", "Colour #CD6600"},
        {"a # b", "a # b"},
        {"x####y", "x[]y"},
        {"<p>##show_localdate##</p>", "<p>[show_localdate]</p>"},
        {"##a b## and ##c##", "[a b] and [c]"},
        {"x##name#y rest ##t##", "x rest ##t##"},
        {"ends in #", "ends in "},
        {"open ##token", "open "},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(parse(in), out);
    }
}

// The block's own tokens (a form's default values) run for a writer only; a
// reader gets neither its text nor its tokens, even across a chunk boundary.
TEST_F(ParserFixture, AWriterOnlyBlockExpandsItsTokensForWritersAndIsDroppedForReaders) {
    // A filler of a whole chunk puts the block's start and end marks into different chunks, so the
    // parser must remember across generators that it is inside the block.
    const std::string filler(ParserHTML::kChunkSize, 'f');
    const std::string text = "a ##writer_only##<form ##p##>" + filler + "##q##</form>##end_writer_only## b ##r##";
    parser.login().passOk = true;
    // With passOk set, access 0 is treated as a writer and 2 as a reader.
    parser.login().valueAccess = 0;
    EXPECT_EQ(parse(text), "a <form [p]>" + filler + "[q]</form> b [r]");

    recorder = Recorder{};
    parser.login().valueAccess = 2;
    EXPECT_EQ(parse(text), "a  b [r]");
    // The lists show that the reader's p and q were never asked for, not merely left out of the
    // page.
    EXPECT_EQ(recorder.tokensPerGenerator, (std::vector<std::vector<std::string>>{{}, {"r"}}));
}

TEST_F(ParserFixture, AMissingTemplateGivesFileNotFound) {
    EXPECT_EQ(parser.pars_file(dir.file("missing.html")), "File not found!");
}

TEST_F(ParserFixture, EachChunkHasAGeneratorOfItsOwnAndATokenAcrossTheBoundaryIsLost) {
    const size_t chunk = ParserHTML::kChunkSize;
    // "##abc##" starts 3 bytes before the boundary: "##a" | "bc##..."
    std::string text = std::string(chunk - 3, 'x') + "##abc## tail ##z##";
    // The first chunk ends in the open token "##a", which is dropped. The second begins with "bc"
    // as text, takes "## tail ##" as a token, copies "z" and drops the "##" left open at its end.
    std::string page = parse(text);
    EXPECT_EQ(page, std::string(chunk - 3, 'x') + "bc[ tail ]z");
    // The token's closing signs open a new one in the second chunk.
    EXPECT_EQ(recorder.tokensPerGenerator,
              (std::vector<std::vector<std::string>>{{}, {" tail "}}));
}

TEST_F(ParserFixture, ATemplateOfExactlyOneChunkIsParsedInOne) {
    // The two tokens take 5 bytes each, hence the 10. A single list in the recorder shows that no
    // empty second chunk is started.
    std::string text = "##a##" + std::string(ParserHTML::kChunkSize - 10, 'y') + "##b##";
    ASSERT_EQ(text.size(), ParserHTML::kChunkSize);
    EXPECT_EQ(parse(text), "[a]" + std::string(ParserHTML::kChunkSize - 10, 'y') + "[b]");
    EXPECT_EQ(recorder.tokensPerGenerator, (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

// A page's text is granted its memory as each piece is built and at its end,
// its length then whole; refused, the build stops there: no later token
// runs, and nothing of the page is kept.
TEST_F(ParserFixture, APagesTextIsGrantedMemoryAPieceAtATimeAndARefusalStopsItsBuild) {
    const size_t piece = ParserHTML::kPieceBytes;
    // Two pieces and 7 bytes make the text pass two piece boundaries and still leave a remainder
    // for the request at the end.
    const std::string filler(2 * piece + 7, 'x');
    writeFile(dir.file("page.html"), "##a##" + filler + "##b##");
    // The 6 is for the answers "[a]" and "[b]", as the length is that of the built page and not of
    // the template.
    const size_t length = filler.size() + 6;
    const struct {
        size_t limit;
        std::vector<size_t> asked;
        std::vector<std::string> tokens;
        // With length - 1 only the last request fails: both tokens have run, yet nothing is kept.
        // With one piece the second request fails inside the filler, before b is reached.
        std::string kept;
    } cases[] = {
        {length, {piece, 2 * piece, length}, {"a", "b"}, "[a]" + filler + "[b]"},
        {length - 1, {piece, 2 * piece, length}, {"a", "b"}, ""},
        {piece, {piece, 2 * piece}, {"a"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        recorder = Recorder{};
        std::vector<size_t> asked;
        BuiltPage page = parser.build_file(dir.file("page.html"), [&](BuiltPage& built) {
            asked.push_back(built.textBytes());
            return built.textBytes() <= c.limit;
        });
        EXPECT_EQ(asked, c.asked);
        std::vector<std::string> tokens;
        // The lists are joined, so the check does not depend on how many chunks the template
        // takes.
        for (const auto& seen : recorder.tokensPerGenerator) tokens.insert(tokens.end(), seen.begin(), seen.end());
        EXPECT_EQ(tokens, c.tokens);
        // Comparing inside EXPECT_TRUE makes a failure print the size, not both long texts.
        EXPECT_TRUE(page.whole() == c.kept) << page.whole().size() << " bytes kept";
    }
}

TEST_F(ParserFixture, ParsingTwiceInOneRequestGivesBothTheSameParameters) {
    parser.parse_getrequest("idSchet=5");
    parse("##a##");
    parse("##b##");
    // Each template fits one chunk, so two parses make two generators, and the first must not use
    // up the parameters.
    ASSERT_EQ(recorder.paramsPerGenerator.size(), 2u);
    EXPECT_EQ(recorder.paramsPerGenerator[0], (RequestParams{{"idSchet", "5"}}));
    EXPECT_EQ(recorder.paramsPerGenerator[1], recorder.paramsPerGenerator[0]);
}

TEST_F(ParserFixture, WithoutAQueryEveryGeneratorGetsNoParameters) {
    // A full chunk and a token after it need two generators; both are given parameters, though
    // there are none.
    parse(std::string(ParserHTML::kChunkSize, 'q') + "##a##");
    ASSERT_EQ(recorder.paramsPerGenerator.size(), 2u);
    for (const RequestParams& params : recorder.paramsPerGenerator) EXPECT_TRUE(params.empty());
}

struct QueryCase {
    const char* query;
    RequestParams stored;
};

TEST(ParserQuery, StoresPairsEndedByAmpersandAndOnlyListedFinalPairs) {
    const std::string cyrillicA = "\xD0\x90";
    // A last pair without "&" is kept only for certain names: b in "a=1&b=2" is lost, idSchet in
    // "idSchet=5" is not. A repeated name keeps its last value, the first "=" splits a pair, and a
    // name without "=" is not stored. A form ending in "ok" so loses only that field.
    const QueryCase cases[] = {
        {"idSchet=5", {{"idSchet", "5"}}},
        {"a=1&b=2", {{"a", "1"}}},
        {"a=1&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"Dr=1&Dr=3&", {{"Dr", "3"}}},
        {"abc&d=1", {}},
        {"sms=%D0%90", {{"sms", cyrillicA}}},
        {"sms=%D0%90&", {{"sms", cyrillicA}}},
        {"bal=a+b", {{"bal", "a b"}}},
        {"x=1&objectalias=2", {{"x", "1"}}},
        {"x=a=b&", {{"x", "a=b"}}},
        {"idPLog=", {{"idPLog", ""}}},
        {"idPLog", {}},
        {"UserName=u&pass=p", {{"UserName", "u"}}},
        {"UserName=u&pass=p&interface=0&ok=%D0%92", {{"UserName", "u"}, {"pass", "p"}, {"interface", "0"}}},
        {"", {}},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.query);
        // No generator is made while only a query is read, so the parser needs no factory here.
        ParserHTML parser(nullptr);
        parser.parse_getrequest(c.query);
        EXPECT_EQ(parser.params(), c.stored);
    }
}

TEST(ParserQuery, AnotherQueryReplacesTheParameters) {
    ParserHTML parser(nullptr);
    parser.parse_getrequest("a=1&");
    parser.parse_getrequest("b=2&");
    EXPECT_EQ(parser.params(), (RequestParams{{"b", "2"}}));
}

// Text is kept as typed: every escape of the browser's UTF-8 comes back,
// whatever the character; the pages escape what they show.
TEST(ParserDecoding, DecodesEveryEscapeAsUtf8AndPlusAsBlank) {
    // Escapes and plus signs are decoded in one pass from the left: "%2B+" gives "+ ", where a
    // second pass would blank the decoded plus too. Incomplete or non-hex escapes stay as typed,
    // and "%D0" alone gives its single byte, though that is not whole UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        // "привет" escaped, then +%3A%2F
        {"%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%3A%2F", "привет :/"},
        {"%d0%bf", "п"},
        {"a%20b", "a b"},
        {"12%3A30", "12:30"},
        {"%D0%90%D0%AF%D0%B0%D1%8F", "АЯая"},
        {"%D0%81%D1%91", "Ёё"},
        {"%E2%84%96%F0%9F%94%8C", "№🔌"},
        {"%3A%25%2F%5C%3D%2B%23%40%2C%5B%5D%2A", ":%/\\=+#@,[]*"},
        {"%28x%29+%3Cb%3E%22q%22%26%27%3F", "(x) <b>\"q\"&'?"},
        {"%2B+", "+ "},
        // A decoded percent sign starts no second escape.
        {"%25D0%90", "%D0\x90"},
        {"%2525", "%25"},
        {"%", "%"},
        {"%3", "%3"},
        {"%G1%1", "%G1%1"},
        {"%D0", "\xD0"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(ParserHTML::uncoding(in), out);
    }
}

}  // namespace
