// What the emulation's log hides of a frame: the authentication value of
// the AARQ or AARE where the frame layer reads its information field, and
// everything from a false or broken start of one on. Frames are laid out
// here byte by byte by the test client's own framing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "associationsecrets.h"
#include "hdlc_test_client.h"

namespace {

using emulation_test::Bytes;
using emulation_test::HdlcTestClient;
using protocols::outprotocols::FrameBytes;
namespace hdlc = emulation_test::hdlc;

FrameBytes buffer(const Bytes& bytes) { return FrameBytes(bytes.data(), static_cast<int>(bytes.size())); }

// The bytes from..from+count of a dump.
struct Hidden {
    std::size_t from;
    std::size_t count;
    bool operator==(const Hidden& other) const { return from == other.from && count == other.count; }
};

std::ostream& operator<<(std::ostream& out, const Hidden& hidden) {
    return out << "[" << hidden.from << ", +" << hidden.count << ")";
}

Hidden hiddenOf(const Bytes& frame) {
    const tools::DumpMask mask = protocols::outprotocols::secretMask(buffer(frame));
    return {mask.from, mask.count};
}

// What the log hides of a frame a client sent before its association is open.
Hidden hiddenBeforeAssociation(const Bytes& frame) {
    const tools::DumpMask mask = protocols::outprotocols::clientSecretMask(buffer(frame));
    return {mask.from, mask.count};
}

std::size_t find(const Bytes& bytes, const std::string& text) {
    return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) - bytes.begin());
}

const Bytes kMeter{0x00, 0x02, 0x00, 0x23};
const Bytes kClient{0x21};

TEST(AssociationSecrets, AFrameHidesThePasswordOfItsAarqAndTheValueOfItsAareAndNothingMore) {
    const Bytes aarq = hdlc::frame(kMeter, kClient, 0x10, HdlcTestClient::aarqApdu("ABCDEFGH"));
    EXPECT_EQ((Hidden{find(aarq, "ABCDEFGH"), 8}), hiddenOf(aarq));

    Bytes aareApdu{0xE6, 0xE7, 0x00, 0x61, 0x2D, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01,
                   0x01, 0xA2, 0x03, 0x02, 0x01, 0x00, 0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x00, 0x88, 0x02,
                   0x07, 0x80, 0x89, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAA, 0x0A, 0x80, 0x08};
    const std::string value = "QMZRKTWX";
    aareApdu.insert(aareApdu.end(), value.begin(), value.end());
    const Bytes aare = hdlc::frame(kClient, kMeter, 0x30, aareApdu);
    EXPECT_EQ((Hidden{find(aare, value), 8}), hiddenOf(aare));

    const Bytes get = hdlc::frame(kMeter, kClient, 0x32, HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2));
    EXPECT_EQ((Hidden{0, 0}), hiddenOf(get));
}

// Where the frame does not hold an association APDU as the frame layer reads
// it, whatever looks like the start of one is hidden from there on.
TEST(AssociationSecrets, AFalseOrBrokenStartIsHiddenFromThereOn) {
    const Bytes apdu = HdlcTestClient::aarqApdu("ABCDEFGH");
    // Upper address 0x39F3, lower 48: the destination reads E6 E6 00 61.
    const Bytes lookalike{0xE6, 0xE6, 0x00, 0x61};
    const Bytes inHeader = hdlc::frame(lookalike, kClient, 0x10, apdu);
    // A one-byte server address: a standard reader finds the AARQ at 8.
    const Bytes shortAddress = hdlc::frame({0x23}, kClient, 0x10, apdu);
    // The AARQ cut inside its authentication value.
    Bytes cut = hdlc::frame(kMeter, kClient, 0x10, apdu);
    cut.resize(find(cut, "ABCD") + 4);
    // An AARQ whose user information carries the look of another one.
    Bytes tail = apdu;
    tail.insert(tail.end(), {0xE6, 0xE6, 0x00, 0x60});
    tail[4] = static_cast<unsigned char>(tail.size() - 5);
    const Bytes falseAfter = hdlc::frame(kMeter, kClient, 0x10, tail);
    struct Case {
        const char* what;
        const Bytes& frame;
        std::size_t from;
    } cases[] = {
        {"an address that reads like an AARE", inHeader, 3},
        {"a frame laid out with a one-byte server address", shortAddress, 8},
        {"an AARQ cut inside its password", cut, find(cut, "ABCD") - 4},
        {"a false start behind the password", falseAfter, find(falseAfter, "ABCDEFGH")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((Hidden{c.from, c.frame.size() - c.from}), hiddenOf(c.frame)) << c.what;
    }
}

// Before its association is open, whatever a client sends hides everything
// past the frame header, in whatever layout a password could come: only a
// whole AARQ as the frame layer reads it shows the rest of its elements.
TEST(AssociationSecrets, BeforeTheAssociationNothingPastTheHeaderOfAClientFrameIsShown) {
    const Bytes apdu = HdlcTestClient::aarqApdu("ABCDEFGH");
    const Bytes whole = hdlc::frame(kMeter, kClient, 0x10, apdu);
    // The AARQ in two segments, the password in the second.
    const std::size_t split = find(apdu, "ABCDEFGH") - 2;
    const Bytes first = hdlc::frame(kMeter, kClient, 0x10, Bytes(apdu.begin(), apdu.begin() + split), true);
    const Bytes second = hdlc::frame(kMeter, kClient, 0x12, Bytes(apdu.begin() + split, apdu.end()));
    // The AARQ sent without its LLC bytes.
    const Bytes bare = hdlc::frame(kMeter, kClient, 0x10, Bytes(apdu.begin() + 3, apdu.end()));
    // The AARQ with one byte more behind it.
    Bytes trailing = apdu;
    trailing.push_back(0x00);
    const Bytes trailed = hdlc::frame(kMeter, kClient, 0x10, trailing);
    // A one-byte server address: the header ends three bytes sooner.
    const Bytes shortAddress = hdlc::frame({0x23}, kClient, 0x10, apdu);
    const Bytes snrm = hdlc::frame(kMeter, kClient, 0x93);
    struct Case {
        const char* what;
        const Bytes& frame;
        std::size_t from;
    } cases[] = {
        {"the first segment of an AARQ", first, 9},
        {"the second segment of an AARQ, with the password", second, 9},
        {"an AARQ without LLC bytes", bare, 9},
        {"an AARQ with a byte behind it", trailed, 9},
        {"an AARQ behind a one-byte server address", shortAddress, 6},
        {"an SNRM", snrm, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((Hidden{c.from, c.frame.size() - c.from}), hiddenBeforeAssociation(c.frame)) << c.what;
    }
    EXPECT_EQ(hiddenOf(whole), hiddenBeforeAssociation(whole));
    EXPECT_EQ((Hidden{find(whole, "ABCDEFGH"), 8}), hiddenBeforeAssociation(whole));
    ASSERT_LT(find(second, "ABCDEFGH"), second.size());
}

}  // namespace
