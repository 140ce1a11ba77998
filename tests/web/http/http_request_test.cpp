// The request line checks and the content types, as pure functions.
#include <gtest/gtest.h>

#include "http/entitytype.h"
#include "http/httprequest.h"

namespace {

// One row of the request line table. On a refused row path and simple are only placeholders (""
// and false), because the loop compares them for accepted requests alone.
struct LineCase {
    const char* received;
    const char* rejection;  // "" when accepted
    const char* path;
    bool simple;
};

TEST(RequestLine, AcceptsOrRefusesAsTheChecksOrder) {
    // The two names straddle the length limit, 256 being the last accepted and 257 the first
    // refused. The count leaves out the slash after the method, as the 257 in the expected message
    // shows.
    const std::string longPath(257, 'a');
    const std::string longest(256, 'a');
    // The messages are matched in full, so a reworded rejection breaks its row. Text without a
    // line end is refused as too long, even the empty string. The method is matched with its case,
    // so "get" fails like "HEAD". The path runs up to the version mark and not to the first blank:
    // in "/a b.html" the blank belongs to the path and is itself the invalid character, hence the
    // two blanks ending that message. A "?" is refused after POST, since only GET splits off a
    // query.
    const LineCase cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "", "index.html", false},
        {"GET /pic/del.png HTTP/1.1\r\nHost: x\r\n\r\n", "", "pic/del.png", false},
        {"GET /show_Schet.html\r\n", "", "show_Schet.html", true},
        {"GET / HTTP/1.0", "HTTP request rejected: request line too long", "", false},
        {"", "HTTP request rejected: request line too long", "", false},
        {"HEAD / HTTP/1.0\r\n\r\n", "HTTP request rejected: request didn't start with 'GET /'", "", false},
        {"get / HTTP/1.0\r\n\r\n", "HTTP request rejected: request didn't start with 'GET /'", "", false},
        {"GET //etc/x.html HTTP/1.0\r\n\r\n", "HTTP request rejected: found '//'", "", false},
        {"GET /a//b.html HTTP/1.0\r\n\r\n", "HTTP request rejected: found '//'", "", false},
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n", "", "../etc/passwd", false},
        {"GET /a b.html HTTP/1.0\r\n\r\n", "HTTP request rejected: invalid char found:  ", "", false},
        {"GET /a%2e.html HTTP/1.0\r\n\r\n", "HTTP request rejected: invalid char found: %", "", false},
        {"POST /show_Schet.html?idSchet=1 HTTP/1.0\r\n\r\n", "HTTP request rejected: invalid char found: ?", "",
         false},
        {"POST /x.html HTTP/1.0\r\n\r\nbody", "", "x.html", false},
    };
    for (const LineCase& c : cases) {
        // Puts the request text into the failure output, as the expectations below otherwise don't
        // tell which row failed.
        SCOPED_TRACE(c.received);
        RequestLine line = checkRequestLine(c.received);
        EXPECT_EQ(line.rejection, c.rejection);
        if (line.accepted()) {
            EXPECT_EQ(line.path, c.path);
            EXPECT_EQ(line.simple, c.simple);
        }
    }
    // Built outside the table, because its rows hold plain literals. The rest of the line is kept
    // valid, so that length alone decides.
    EXPECT_TRUE(checkRequestLine("GET /" + longest + " HTTP/1.0\r\n\r\n").accepted());
    EXPECT_EQ(checkRequestLine("GET /" + longPath + " HTTP/1.0\r\n\r\n").rejection,
              "HTTP request rejected: request too long: 257");
}

TEST(RequestLine, SplitsTheQueryOffAGetPathOnly) {
    // Cutting at "?" leaves an empty path, which then gets the same index.html as a bare "/". The
    // default must therefore be applied after the split.
    RequestLine get = checkRequestLine("GET /?idSchet=1 HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(get.accepted());
    EXPECT_EQ(get.path, "index.html");
    EXPECT_TRUE(get.hasQuery);
    EXPECT_EQ(get.query, "idSchet=1");

    // Only the first "?" separates. The second stays in the query as ordinary text: "x=1?y=2".
    RequestLine twoMarks = checkRequestLine("GET /a.html?x=1?y=2 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(twoMarks.path, "a.html");
    EXPECT_EQ(twoMarks.query, "x=1?y=2");

    // The path has no "?" here, because one in a POST path would be refused before hasQuery could
    // be looked at.
    RequestLine post = checkRequestLine("POST /a.html HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(post.post);
    EXPECT_FALSE(post.hasQuery);
}

TEST(RequestLine, IsCompleteAtTheHeadsEndOrAtTheLineEndOfASimpleRequest) {
    EXPECT_FALSE(requestComplete("GET / HTTP/1.0"));
    // Once the line carries a version, the end of a header line is not enough; the head ends only
    // at the blank line. Stopping earlier would lose headers still on their way.
    EXPECT_FALSE(requestComplete("GET / HTTP/1.0\r\nCookie: sid=1\r\n"));
    EXPECT_TRUE(requestComplete("GET / HTTP/1.0\r\nCookie: sid=1\r\n\r\n"));
    // Without a version there are no headers to wait for, so a lone CR already completes the
    // request.
    EXPECT_TRUE(requestComplete("GET /\r"));
}

TEST(RequestLine, FindsTheCookieHeaderOfTheHeadOnly) {
    // The header name matches in any case and the blanks before the value are dropped. The value
    // comes back whole, with its "; x=2", so picking out one cookie is left to the caller.
    EXPECT_EQ(cookieHeader("GET / HTTP/1.0\r\nHost: a\r\ncookie:  sid=0a1b; x=2\r\n\r\n"), "sid=0a1b; x=2");
    // The blank line ends the head, so a line in the body that looks like a cookie header gives
    // the empty result.
    EXPECT_EQ(cookieHeader("GET / HTTP/1.0\r\nHost: a\r\n\r\nCookie: sid=1\r\n"), "");
    // The name must begin a header line; the same text inside the request line does not count.
    EXPECT_EQ(cookieHeader("GET /?Cookie:=1 HTTP/1.0\r\n\r\n"), "");
}

TEST(RequestLine, TraceTextLeavesOutThePasswordAndTheSessionToken) {
    // The password stands twice, in the query and in the Referer, so hiding it in one place only
    // still fails the search for "s3cret" below.
    std::string received =
        "GET /testpass.html?UserName=ivan&pass=s3cret%40x&interface=1&ok=1 HTTP/1.0\r\n"
        "Cookie: a=1; sid=00112233445566778899aabbccddeeff\r\n"
        "Referer: http://127.0.0.1/index.html?pass=s3cret%40x\r\n\r\n";
    std::string traced = withoutSecrets(received);
    EXPECT_EQ(traced.find("s3cret"), std::string::npos);
    EXPECT_EQ(traced.find("00112233"), std::string::npos);
    EXPECT_NE(traced.find("UserName=ivan&pass=***&interface=1"), std::string::npos) << traced;
    // Only the sid value is replaced: the cookie before it and the line end after it must survive.
    EXPECT_NE(traced.find("Cookie: a=1; sid=***\r\n"), std::string::npos) << traced;
    // Any name holding "pass" is a secret, as is a port's modem string in any
    // case (the writers take column names so); the session token counts only
    // under its whole name.
    EXPECT_EQ(withoutSecrets("GET /?bypass=1&idsid=2&smtp_pass=m&ModemStr=u@p&modemstr=v@q HTTP/1.0\r\n"),
              "GET /?bypass=***&idsid=2&smtp_pass=***&ModemStr=***&modemstr=*** HTTP/1.0\r\n");
}

// Every secret name is hidden wherever the request carries it: the query, a
// form body and a Referer (the configuration page's keys among them).
TEST(RequestLine, TraceHidesEverySecretNameInTheQueryTheFormBodyAndTheReferer) {
    // The last name repeats uppd_key in capitals to show that case does not matter.
    for (const char* name : {"pass", "Passw", "SysPassw", "smtp_pass", "sid", "modemstr", "uppd_key", "uppd_n1",
                             "uppd_q1", "sl7k_aare_value", "UPPD_KEY"}) {
        const std::string pair = std::string(name) + "=0f1e2d3c";
        const std::string hidden = std::string(name) + "=***";
        // The secret stands between other pairs, or before one, so a replacement that runs past
        // the "&" or eats a neighbour shows up as a difference.
        const std::pair<std::string, std::string> cases[] = {
            {"GET /conf.html?a=1&" + pair + "&b=2 HTTP/1.0\r\n\r\n",
             "GET /conf.html?a=1&" + hidden + "&b=2 HTTP/1.0\r\n\r\n"},
            {"POST /conf.html HTTP/1.0\r\n\r\na=1&" + pair + "&b=2",
             "POST /conf.html HTTP/1.0\r\n\r\na=1&" + hidden + "&b=2"},
            {"GET / HTTP/1.0\r\nReferer: http://h/conf.html?" + pair + "&x=1\r\n\r\n",
             "GET / HTTP/1.0\r\nReferer: http://h/conf.html?" + hidden + "&x=1\r\n\r\n"},
        };
        // Comparing the whole text also proves that nothing else in the request was altered.
        for (const auto& [received, traced] : cases) EXPECT_EQ(withoutSecrets(received), traced) << received;
    }
    // Names that only resemble one stay shown.
    EXPECT_EQ(withoutSecrets("GET /?uppd_keys=1&uppd_n=2 HTTP/1.0\r\n\r\n"),
              "GET /?uppd_keys=1&uppd_n=2 HTTP/1.0\r\n\r\n");
}

// The form body and the query are split at "&" only and a cookie at ";":
// a client that does not percent-encode sends ";", blanks and CR inside a
// value, and the trace once showed what followed them.
TEST(RequestLine, TraceHidesTheWholeValueAsTheServerReadsIt) {
    // Where a value ends depends on where it stands. In a query or form body it runs to the next
    // "&", so "ab;cd ef\rgh" becomes a single "***"; with no "&" left it runs to the end of the
    // body or to the version mark. In a cookie it runs to ";", so "ab cd&ef" is one value there.
    // The Content-Length header is copied as received, although the traced body is shorter.
    const std::pair<std::string, std::string> cases[] = {
        {"POST /testpass.html HTTP/1.0\r\nContent-Length: 33\r\n\r\nUserName=u&pass=ab;cd ef\rgh&interface=1",
         "POST /testpass.html HTTP/1.0\r\nContent-Length: 33\r\n\r\nUserName=u&pass=***&interface=1"},
        {"POST /testpass.html HTTP/1.0\r\n\r\nUserName=u&pass=ab;cd\r\nx", "POST /testpass.html HTTP/1.0\r\n\r\nUserName=u&pass=***"},
        {"GET /testpass.html?UserName=u&pass=ab;cd ef&interface=1& HTTP/1.0\r\n\r\n",
         "GET /testpass.html?UserName=u&pass=***&interface=1& HTTP/1.0\r\n\r\n"},
        {"GET /testpass.html?pass=ab cd\r\n", "GET /testpass.html?pass=***\r\n"},
        // A version mark on a later line ends the request line there.
        {"GET /testpass.html?pass=ab\r\nX: cd HTTP/1.0\r\n\r\n", "GET /testpass.html?pass=*** HTTP/1.0\r\n\r\n"},
        {"GET / HTTP/1.0\r\nCookie: a=1; sid=ab cd&ef; b=2\r\n\r\n", "GET / HTTP/1.0\r\nCookie: a=1; sid=***; b=2\r\n\r\n"},
        {"GET / HTTP/1.0\r\nReferer: http://h/t.html?pass=ab;cd&x=1\r\n\r\n",
         "GET / HTTP/1.0\r\nReferer: http://h/t.html?pass=***&x=1\r\n\r\n"},
        // What no reader takes as a pair stays.
        {"GET /?a=1;pass&b=2 HTTP/1.0\r\n\r\n", "GET /?a=1;pass&b=2 HTTP/1.0\r\n\r\n"},
    };
    for (const auto& [received, traced] : cases) EXPECT_EQ(withoutSecrets(received), traced) << received;
}

// One row of the content type table. Either type or reason is filled, and the empty one tells
// which outcome is expected.
struct TypeCase {
    const char* path;
    const char* type;    // "" when refused
    const char* reason;  // when refused
};

TEST(EntityType, DecidesTheTypeFromTheFirstDotOn) {
    // Since the first dot counts, "a.b.html" is looked up as ".b.html" and refused although it
    // ends in a known extension, and a dot in a directory name counts too. Capitals are accepted
    // for some types (.JPG, .HTML, .CSS) and refused for others (.PNG, .GIF, .ICO). The invalid
    // extension message prints the extension as received, then in lower case with a colon added:
    // ".PNG" gives ".png:", and ".c:" gives ".c::".
    const TypeCase cases[] = {
        {"index.html", "text/html", ""},
        {"Index.HTML", "text/html", ""},
        {"a.htm", "text/html", ""},
        {"a.JPG", "image/jpeg", ""},
        {"a.jpeg", "image/jpeg", ""},
        {"a.gif", "image/gif", ""},
        {"a.png", "image/png", ""},
        {"style.css", "text/css", ""},
        {"STYLE.CSS", "text/css", ""},
        {"a.txt", "text/plain", ""},
        {"a.h", "text/plain", ""},
        {"x.js", "application/octet-stream", ""},
        {"a.tar.gz", "application/octet-stream", ""},
        {"a.ico", "image/x-icon", ""},
        {"pic/logo.PNG", "", "invalid extension: .PNG ext_colon= .png:"},
        {"a.GIF", "", "invalid extension: .GIF ext_colon= .gif:"},
        {"a.ICO", "", "invalid extension: .ICO ext_colon= .ico:"},
        {"a.b.html", "", "invalid extension: .b.html ext_colon= .b.html:"},
        {"a.backup.html", "", "extension too long: .backup.html"},
        {"readme", "", "no file extension"},
        {"a.verylong", "", "extension too long: .verylong"},
        {"../etc/passwd", "", "extension too long: ../etc/passwd"},
        {"a/../b.html", "", "extension too long: ../b.html"},
        {"a/../b.c", "", "invalid extension: ../b.c ext_colon= ../b.c:"},
        {"a.c:", "", "invalid extension: .c: ext_colon= .c::"},
        {"a.", "", "invalid extension: . ext_colon= .:"},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.path);
        EntityType type(EntityType::extensionOf(c.path));
        EXPECT_EQ(type.get_type(), c.type);
        // An empty literal starts with its terminating zero, so this expects a valid type exactly
        // on the rows that name one.
        EXPECT_EQ(type.is_valid(), *c.type != '\0');
        if (!type.is_valid()) {
            EXPECT_EQ(type.get_reason(), c.reason);
        }
    }
}

TEST(EntityType, CutsALongReasonAndKnowsItsPictures) {
    // A dot and seven letters make eight characters, the longest extension that gets past the
    // length check: it is refused as invalid, while the nine of ".verylong" are too long.
    EntityType refused(std::string(".") + std::string(7, 'x'));
    EXPECT_EQ(refused.get_reason(), "invalid extension: .xxxxxxx ext_colon= .xxxxxxx:");
    // Uncut, the message would hold the 200 dots and its own words. The test fixes only the upper
    // bound of 63 characters, not where the text is cut.
    EXPECT_LE(EntityType(std::string(200, '.')).get_reason().size(), 63u);
    for (const char* picture : {".png", ".gif", ".jpg", ".ico"})
        EXPECT_TRUE(EntityType(std::string(picture)).is_picture()) << picture;
    // These extensions have a valid type as well, so is_picture() must tell more than whether the
    // type was accepted.
    for (const char* other : {".html", ".css", ".js"}) EXPECT_FALSE(EntityType(std::string(other)).is_picture());
}

}  // namespace
