// What the emulation's log hides of a frame: the authentication value of
// the AARQ or AARE where the frame layer reads its information field, and
// everything from a false or broken start of one on; of a frame a client
// sent, everything past its header unless it was read as a request that
// carries no secret. Frames are laid out here byte by byte by the test
// client's own framing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "associationsecrets.h"
#include "clientrequest.h"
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

// What the trace hides of the last of a client's frames: before the
// association none is read as a request; in it each is read in turn, as the
// request loop reads them.
Hidden hiddenOfClientFrames(const std::vector<Bytes>& frames, bool inAssociation) {
    protocols::outprotocols::ClientRequests requests;
    protocols::outprotocols::ClientRequest request;
    for (const Bytes& frame : frames) {
        request = inAssociation ? requests.read(buffer(frame)) : protocols::outprotocols::ClientRequest();
    }
    const tools::DumpMask mask = protocols::outprotocols::traceMask(buffer(frames.back()), request);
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

// The trace shows a client frame's information field only when the request
// loop read it as a request that cannot carry a secret (a whole GET-Request-
// Normal or -Next); of every other frame, before the association and in it,
// whatever layout a password could come in, it shows the header alone.
TEST(ClientFrameTrace, OnlyARequestReadAsCarryingNoSecretShowsMoreThanTheFrameHeader) {
    const Bytes apdu = HdlcTestClient::aarqApdu("ABCDEFGH");
    auto iframe = [](const Bytes& info, bool more = false) { return hdlc::frame(kMeter, kClient, 0x10, info, more); };
    const Bytes whole = iframe(apdu);
    // The AARQ in two segments, the password in the second.
    const std::size_t split = find(apdu, "ABCDEFGH") - 2;
    const Bytes first = iframe(Bytes(apdu.begin(), apdu.begin() + split), true);
    const Bytes second = iframe(Bytes(apdu.begin() + split, apdu.end()));
    // The AARQ sent without its LLC bytes.
    const Bytes bare = iframe(Bytes(apdu.begin() + 3, apdu.end()));
    // The AARQ with one byte more behind it.
    Bytes trailing = apdu;
    trailing.push_back(0x00);
    const Bytes trailed = iframe(trailing);
    // A one-byte server address: the header ends three bytes sooner.
    const Bytes shortAddress = hdlc::frame({0x23}, kClient, 0x10, apdu);
    const Bytes snrm = hdlc::frame(kMeter, kClient, 0x93);
    // An RLRQ whose user-information carries the password.
    const Bytes rlrq = iframe({0xE6, 0xE6, 0x00, 0x62, 0x0F, 0x80, 0x01, 0x00, 0xBE, 0x0A, 0x04, 0x08, 'A', 'B', 'C',
                               'D', 'E', 'F', 'G', 'H'});
    // A SET of the association's LLS secret, an ACTION carrying the password.
    const Bytes set = iframe({0xE6, 0xE6, 0x00, 0xC1, 0x01, 0x81, 0x00, 0x0F, 0, 0, 40, 0, 0, 255, 0x07, 0x00, 0x09,
                              0x08, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    const Bytes action = iframe({0xE6, 0xE6, 0x00, 0xC3, 0x01, 0x81, 0x00, 0x0F, 0, 0, 40, 0, 0, 255, 0x02, 0x01,
                                 0x09, 0x08, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    const Bytes getApdu = HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2);
    const Bytes get = iframe(getApdu);
    // The profile read: a range as selective access.
    Bytes rangeApdu = HdlcTestClient::getRequest(7, {1, 0, 99, 1, 0, 255}, 2);
    rangeApdu.back() = 0x01;
    rangeApdu.insert(rangeApdu.end(), {0x01, 0x02, 0x04, 0x02, 0x04, 0x12, 0x00, 0x08, 0x09, 0x06, 0, 0, 1, 0, 0, 255,
                                       0x0F, 0x02, 0x12, 0x00, 0x00});
    for (unsigned char day : {0x0D, 0x0E}) {
        rangeApdu.insert(rangeApdu.end(), {0x09, 0x0C, 0x07, 0xE7, 0x06, day, 0xFF, 0, 0, 0, 0xFF, 0x80, 0x00, 0x00});
    }
    rangeApdu.insert(rangeApdu.end(), {0x01, 0x00});
    const Bytes range = iframe(rangeApdu);
    const Bytes getNext = iframe({0xE6, 0xE6, 0x00, 0xC0, 0x02, 0x81, 0x00, 0x00, 0x00, 0x01});
    const Bytes getWithList = iframe({0xE6, 0xE6, 0x00, 0xC0, 0x03, 0x81, 0x01, 0x00, 0x01, 0, 0, 96, 1, 255, 255,
                                      0x02, 0x00});
    Bytes getAndMore = getApdu;
    getAndMore.insert(getAndMore.end(), {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    const Bytes getTrailed = iframe(getAndMore);
    const Bytes getSegment = iframe(getApdu, true);
    const Bytes getBare = iframe(Bytes(getApdu.begin() + 3, getApdu.end()));
    const std::size_t hidden = 9;  // the header ends with the control byte
    struct Case {
        const char* what;
        bool inAssociation;
        std::vector<Bytes> frames;
        std::size_t from;  // of the last frame; its size when nothing is hidden
    } cases[] = {
        {"the first segment of an AARQ", false, {first}, hidden},
        {"the second segment of an AARQ, with the password", false, {first, second}, hidden},
        {"an AARQ without LLC bytes", false, {bare}, hidden},
        {"an AARQ with a byte behind it", false, {trailed}, hidden},
        {"an AARQ behind a one-byte server address", false, {shortAddress}, 6},
        {"an SNRM", false, {snrm}, hidden},
        {"a whole AARQ", false, {whole}, hidden},
        {"a GET before the association", false, {get}, hidden},
        {"a GET-Request-Normal", true, {get}, get.size()},
        {"a GET-Request-Normal with a range", true, {range}, range.size()},
        {"a GET-Request-Next", true, {getNext}, getNext.size()},
        {"a GET after a segmented APDU has ended", true, {first, second, get}, get.size()},
        {"an AARQ re-associating", true, {whole}, hidden},
        {"an AARQ without LLC bytes in the association", true, {bare}, hidden},
        {"the first segment of an AARQ in the association", true, {first}, hidden},
        {"the second segment of an AARQ in the association", true, {first, second}, hidden},
        {"an SNRM, then an AARQ without LLC bytes", true, {snrm, bare}, hidden},
        {"an RLRQ whose user-information carries the password", true, {rlrq}, hidden},
        {"a SET of the LLS secret", true, {set}, hidden},
        {"an ACTION carrying the password", true, {action}, hidden},
        {"a GET-Request-With-List, which is not read", true, {getWithList}, hidden},
        {"a GET with bytes behind it", true, {getTrailed}, hidden},
        {"a GET in a segment", true, {getSegment}, hidden},
        {"a GET that ends a segmented APDU", true, {first, get}, hidden},
        {"a GET without LLC bytes", true, {getBare}, hidden},
    };
    for (const Case& c : cases) {
        const Bytes& last = c.frames.back();
        const Hidden expected = c.from == last.size() ? Hidden{0, 0} : Hidden{c.from, last.size() - c.from};
        EXPECT_EQ(expected, hiddenOfClientFrames(c.frames, c.inAssociation)) << c.what;
    }
    ASSERT_LT(find(second, "ABCDEFGH"), second.size());
}

}  // namespace
