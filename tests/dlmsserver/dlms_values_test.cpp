// The DLMS value types of the emulated meter: every encoding is compared with
// the bytes expected on the wire and read back by the drivers' reply decoder,
// written independently from the client side.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dlms_types.h"
#include "dlmsdecoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes DLMS values, compares them with literal wire bytes and then reads them back, both with
// the type's own reader and with the drivers' decoder. Most tests go from an object through encode
// to plain bytes, and from there through decodedLeaf or CreateHT to the leaves the client side
// would see. Scalars, strings and bit strings are also given cut or wrongly tagged input to fix
// what they hold after a refusal. The block tests add ownership, followed by a static count of
// live objects that has to be back at zero when a test ends.
Bytes bytesOf(const dlms_bytes& b) { return b.getSize() ? Bytes(b.getValue(), b.getValue() + b.getSize()) : Bytes(); }

// Also holds getSize to the number of bytes really written, so each test that encodes through here
// checks both. A mismatch is recorded but does not stop the test.
Bytes encode(const dlms_Object& object) {
    Bytes out = bytesOf(object.toArray());
    EXPECT_EQ(static_cast<int>(out.size()), object.getSize());
    return out;
}

// The one leaf the drivers' decoder reads from an encoding, with the data
// its bytes live in.
struct Leaf {
    protocol::DlmsData data;
    // Indexes without a check, so a Leaf must hold at least one value; decodedLeaf sees to that
    // even when decoding fails.
    const protocol::DlmsValue* operator->() const { return &data.values[0]; }
};

// Accepts only encodings that decode to exactly one leaf; a structure with two fields counts as a
// failure here and has to go through CreateHT directly.
Leaf decodedLeaf(const Bytes& encoding) {
    std::optional<protocol::DlmsData> data = protocol::CreateHT(encoding, false);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // Leaf; the failure is recorded and the code below copes with the missing data.
    EXPECT_TRUE(data.has_value());
    Leaf leaf;
    if (data && data->size() == 1) {
        leaf.data = std::move(*data);
    } else {
        ADD_FAILURE() << "expected one leaf";
        // Gives the caller one value without bytes to look at, so that a failed decode shows up as
        // failed expectations and not as a read from an empty vector.
        leaf.data.values.emplace_back(0, 0xEE, nullptr, 0);
    }
    return leaf;
}

struct ScalarCase {
    const char* what;
    // A factory, because the rows hold different classes derived from dlms_Object and each object
    // is created only when its row runs.
    std::function<std::unique_ptr<dlms_Object>()> make;
    Bytes wire;
    std::optional<long long> decodedInteger;  // what the drivers' decoder reads back
};

TEST(DlmsScalarEncoding, WritesTagThenValueMostSignificantFirst) {
    // Negative numbers are two's complement: -100000 is 2^32 - 100000 = FFFE7960 hex. Integer8
    // cuts 200 to the byte C8, which reads as 200 - 256 = -56. For Integer64 -2 the decoder keeps
    // the low word FFFFFFFE without a sign, hence a large positive number.
    const ScalarCase cases[] = {
        {"Unsigned16 0x1234", [] { return std::make_unique<dlms_Unsigned16>(0x1234); }, {0x12, 0x12, 0x34}, 0x1234},
        {"Integer8 -2", [] { return std::make_unique<dlms_Integer8>(-2); }, {0x0F, 0xFE}, -2},
        {"Integer8 200 keeps its low 8 bits", [] { return std::make_unique<dlms_Integer8>(200); }, {0x0F, 0xC8}, -56},
        {"Integer16 -2", [] { return std::make_unique<dlms_Integer16>(-2); }, {0x10, 0xFF, 0xFE}, -2},
        {"Integer32 -100000", [] { return std::make_unique<dlms_Integer32>(-100000); },
         {0x05, 0xFF, 0xFE, 0x79, 0x60}, -100000},
        {"Unsigned32 0xFEDCBA98", [] { return std::make_unique<dlms_Unsigned32>(0xFEDCBA98u); },
         {0x06, 0xFE, 0xDC, 0xBA, 0x98}, 0xFEDCBA98LL},
        {"Integer64 0x0102030405060708", [] { return std::make_unique<dlms_Integer64>(0x0102030405060708LL); },
         {0x14, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x05060708},  // the decoder keeps the low word
        {"Integer64 -2", [] { return std::make_unique<dlms_Integer64>(-2); },
         {0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFELL},
        {"Unsigned8 7", [] { return std::make_unique<dlms_Unsigned8>(7); }, {0x11, 0x07}, 7},
        {"Byte (enum) 5", [] { return std::make_unique<dlms_Byte>(5); }, {0x16, 0x05}, 5},
        {"Bool true", [] { return std::make_unique<dlms_Bool>(1); }, {0x03, 0x01}, std::nullopt},
        {"NULL", [] { return std::make_unique<dlms_NULL>(); }, {0x00}, std::nullopt},
    };
    for (const ScalarCase& c : cases) {
        // The checks inside encode and decodedLeaf do not know the row; the trace adds its name to
        // their messages too.
        SCOPED_TRACE(c.what);
        std::unique_ptr<dlms_Object> object = c.make();
        Bytes wire = encode(*object);
        EXPECT_EQ(wire, c.wire);
        // The boolean and NULL rows have no integer to expect, so they end after the byte
        // comparison.
        if (c.decodedInteger) {
            Leaf leaf = decodedLeaf(wire);
            EXPECT_EQ(leaf->tag(), wire[0]);
            EXPECT_EQ(leaf->integer(), c.decodedInteger);
        }
    }
}

// Float32 keeps tag 7, not the float32 tag 23 of the DLMS books: the drivers'
// decoder reads tag 7 as a floating-point value.
TEST(DlmsScalarEncoding, Float32IsWrittenUnderTagSeven) {
    // 1.5 is 3FC00000 in IEEE 754 single precision, sent most significant byte first. Both numbers
    // used here are exact in binary (0.5625 is 9/16), so they can be compared without a tolerance.
    Bytes wire = encode(dlms_Float32(1.5f));
    EXPECT_EQ(wire, (Bytes{0x07, 0x3F, 0xC0, 0x00, 0x00}));
    EXPECT_NE(wire[0], 23);
    EXPECT_EQ(decodedLeaf(wire)->real(), 1.5f);
    EXPECT_EQ(decodedLeaf(encode(dlms_Float32(-1234.5625f)))->real(), -1234.5625f);
}

// An error has neither tag nor length: the single byte is the code itself, FA hex unless another
// is given.
TEST(DlmsErrorEncoding, IsTheCodeByteAloneWithOtherReasonByDefault) {
    EXPECT_EQ(encode(dlms_ERROR()), Bytes{0xFA});
    EXPECT_EQ(encode(dlms_ERROR(3)), Bytes{0x03});
    EXPECT_TRUE(dlms_ERROR().is(DLMS_ERROR));
}

// Encodes, reads back with and without the tag, and has the drivers' decoder
// find the same tag and value bytes.
template <typename T>
void expectRoundTrip(typename std::remove_reference<decltype(T().getValue())>::type value) {
    // The parameter type is taken from T's getValue, so the value is compared in the type the
    // class itself returns.
    Bytes wire = encode(T(value));
    T withTag(wire.data(), static_cast<int>(wire.size()), 0);
    EXPECT_EQ(withTag.getValue(), value);
    // Bare bytes can only be read back if the first one differs from the tag. Unsigned16 0x1234 is
    // written as 12 12 34; without its tag the remaining 12 would be taken for the tag and leave
    // one byte for a two-byte value.
    if (wire[1] != wire[0]) {
        T withoutTag;
        EXPECT_TRUE(withoutTag.fromArray(wire.data() + 1, static_cast<int>(wire.size()) - 1, 0));
        EXPECT_EQ(withoutTag.getValue(), value);
    }
    if (wire[0] == DLMS_BOOL) {
        // The drivers never read a boolean: their decoder refuses tag 3.
        EXPECT_FALSE(protocol::CreateHT(wire, false).has_value());
        return;
    }
    Leaf leaf = decodedLeaf(wire);
    EXPECT_EQ(leaf->tag(), wire[0]);
    // For these fixed-size types the value is everything after the tag, with no length byte
    // between them.
    EXPECT_EQ(leaf->bytes(), Bytes(wire.begin() + 1, wire.end()));
}

TEST(DlmsScalarRoundTrip, EveryTypeReadsBackWhatItWroteAtItsLimits) {
    using L = std::numeric_limits<std::int64_t>;
    // Integer8 takes a short, but only -128 to 127 survive the trip unchanged; a wider number
    // would fail the equality in expectRoundTrip and is tested separately below.
    for (short v : {short(-128), short(0), short(127)}) expectRoundTrip<dlms_Integer8>(v);
    for (short v : {std::numeric_limits<short>::min(), short(-2), short(0), std::numeric_limits<short>::max()})
        expectRoundTrip<dlms_Integer16>(v);
    for (std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -1, 0, std::numeric_limits<std::int32_t>::max()})
        expectRoundTrip<dlms_Integer32>(v);
    for (std::int64_t v : {L::min(), std::int64_t(-1), std::int64_t(0), L::max()}) expectRoundTrip<dlms_Integer64>(v);
    // The boolean is included with 255, which has to come back as 255: it keeps its byte and is
    // not reduced to 0 or 1.
    for (unsigned char v : {0, 1, 255}) {
        expectRoundTrip<dlms_Unsigned8>(v);
        expectRoundTrip<dlms_Bool>(v);
        expectRoundTrip<dlms_Byte>(v);
    }
    for (unsigned short v : {0, 0x1234, 0xFFFF}) expectRoundTrip<dlms_Unsigned16>(v);
    for (std::uint32_t v : {0u, 0x80000000u, 0xFFFFFFFFu}) expectRoundTrip<dlms_Unsigned32>(v);
    // Exact comparison is right here, because the four bytes are carried over without any
    // rounding.
    for (float v : {0.0f, -0.5f, 3.4e38f, 1e-30f}) expectRoundTrip<dlms_Float32>(v);

    // Integer8 keeps only its low 8 bits, with their sign.
    dlms_Integer8 wide(200);
    Bytes wire = encode(wide);
    EXPECT_EQ(dlms_Integer8(wire.data(), 2, 0).getValue(), -56);
}

TEST(DlmsScalarDecoding, ValueIsTakenWithOrWithoutItsTag) {
    // The ambiguous pair could be a bare 17 with a byte to spare or a tagged 5; the reader has to
    // choose the second.
    const Bytes tagged{0x11, 0x07}, bare{0x07}, ambiguous{0x11, 0x05}, negative{0x10, 0xFF, 0xFE};
    EXPECT_EQ(dlms_Unsigned8(tagged.data(), 2, 0).getValue(), 7);
    EXPECT_EQ(dlms_Unsigned8(bare.data(), 1, 0).getValue(), 7);
    // A first byte equal to the tag is always the tag.
    EXPECT_EQ(dlms_Unsigned8(ambiguous.data(), 2, 0).getValue(), 5);
    EXPECT_EQ(dlms_Integer16(negative.data(), 3, 0).getValue(), -2);
    EXPECT_EQ(dlms_Integer16(negative.data() + 1, 2, 0).getValue(), -2);
}

// Each buffer is exactly as long as the bytes given, so a read past its end
// trips the address sanitizer.
TEST(DlmsScalarDecoding, TruncatedValuesAreRefusedAndTheHeldValueStays) {
    struct Case {
        const char* what;
        // Returns true if the bytes were accepted or if the 9 held before has changed, so a single
        // EXPECT_FALSE covers both the refusal and the kept value.
        std::function<bool(const unsigned char*, int)> read;
        Bytes bytes;
    } cases[] = {
        {"Integer32 with three bytes", [](const unsigned char* b, int n) { dlms_Integer32 v(9); return v.fromArray(b, n, 0) || v.getValue() != 9; }, {0x05, 0x01, 0x02, 0x03}},
        {"Integer64 with seven bytes", [](const unsigned char* b, int n) { dlms_Integer64 v(9); return v.fromArray(b, n, 0) || v.getValue() != 9; }, {0x14, 1, 2, 3, 4, 5, 6, 7}},
        {"Unsigned16 with the tag alone", [](const unsigned char* b, int n) { dlms_Unsigned16 v(9); return v.fromArray(b, n, 0) || v.getValue() != 9; }, {0x12}},
        {"Float32 with two bytes", [](const unsigned char* b, int n) { dlms_Float32 v(9); return v.fromArray(b, n, 0) || v.getValue() != 9; }, {0x07, 0x3F, 0xC0}},
        {"Unsigned8 from an empty buffer", [](const unsigned char* b, int n) { dlms_Unsigned8 v(9); return v.fromArray(b, n, 0) || v.getValue() != 9; }, {}},
        {"Integer16 at a position past the end", [](const unsigned char* b, int n) { dlms_Integer16 v(9); return v.fromArray(b, n, n) || v.getValue() != 9; }, {0x10, 0x00, 0x01}},
        {"Integer16 at a negative position", [](const unsigned char* b, int n) { dlms_Integer16 v(9); return v.fromArray(b, n, -1) || v.getValue() != 9; }, {0x10, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        // A vector may own more memory than its size, which would hide a short overrun; this block
        // has exactly the row's length, and zero bytes for the empty row.
        auto exact = std::make_unique<unsigned char[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        EXPECT_FALSE(c.read(exact.get(), static_cast<int>(c.bytes.size()))) << c.what;
    }
    dlms_Unsigned32 untouched(9);
    // A null buffer is refused even though the stated length of 5 would be enough for tag and
    // value.
    EXPECT_FALSE(untouched.fromArray(nullptr, 5, 0));
    EXPECT_EQ(untouched.getValue(), 9u);
}

// A child that counts its live instances, to show when a block destroys what it owns. Only the
// default constructor adds to the count, so a copy would unbalance it; create these with new and
// hand them over by pointer. It encodes as the single NULL byte, in step with its size of 1.
struct Counted : dlms_Object {
    // Shared by the tests below, which expect absolute numbers: a test that leaked a Counted would
    // also break the next one that counts.
    static int alive;
    Counted() { ++alive; }
    ~Counted() override { --alive; }
    dlms_bytes toArray() const override { return dlms_NULL().toArray(); }
    int getSize() const override { return 1; }
    bool is(dlms_types) const override { return false; }
};
int Counted::alive = 0;

// Array and structure write their tag and a zero count even when empty. A plain block has no
// header, so nothing remains and its byte pointer is null, which is why bytesOf looks at the size
// before using the pointer.
TEST(DlmsBlockEncoding, EmptyArrayStructureAndBlock) {
    EXPECT_EQ(encode(dlms_Array()), (Bytes{0x01, 0x00}));
    EXPECT_EQ(encode(dlms_Struct()), (Bytes{0x02, 0x00}));
    dlms_Block plain;
    EXPECT_EQ(plain.getSize(), 0);
    EXPECT_EQ(plain.toArray().getValue(), nullptr);
    EXPECT_TRUE(plain.isEmpty());
}

TEST(DlmsBlockEncoding, StructureOfUnsigned8AndOctetString) {
    dlms_Struct row;
    row.push_back(new dlms_Unsigned8(5));
    row.push_back(new dlms_Octet_String("1.2", "."));
    Bytes wire = encode(row);
    // Tag 02 and count 02, then 11 05 for the number and 09 02 01 02 for the string: eight bytes.
    // The count is of children, not of bytes.
    EXPECT_EQ(wire, (Bytes{0x02, 0x02, 0x11, 0x05, 0x09, 0x02, 0x01, 0x02}));
    EXPECT_EQ(row.getSize(), 8);
    std::optional<protocol::DlmsData> data = protocol::CreateHT(wire, false);
    ASSERT_TRUE(data);
    // The decoder flattens the nesting: the structure is only counted, and its two fields appear
    // as leaves.
    EXPECT_EQ(data->structures, 1);
    ASSERT_EQ(data->size(), 2u);
    EXPECT_EQ(data->values[0].integer(), 5);
    EXPECT_EQ(data->values[1].bytes(), (Bytes{0x01, 0x02}));
}

TEST(DlmsBlockEncoding, BlockConcatenatesChildrenWithoutHeaderAndArrayNestsThem) {
    dlms_Array profile;
    for (int i = 0; i < 3; ++i) {
        auto* entry = new dlms_Struct();
        entry->push_back(new dlms_Integer16(static_cast<short>(-i)));
        entry->push_back(new dlms_Unsigned32(static_cast<std::uint32_t>(i * 1000)));
        profile.push_back(entry);
    }
    Bytes wire = encode(profile);
    // Two header bytes, then three rows of 2 header bytes, 3 for the Integer16 and 5 for the
    // Unsigned32: 2 + 3 * 10 = 32.
    EXPECT_EQ(wire.size(), 2u + 3 * (2 + 3 + 5));
    std::optional<protocol::DlmsData> data = protocol::CreateHT(wire, false);
    ASSERT_TRUE(data);
    // Only the three rows are counted as structures; the array around them is not.
    EXPECT_EQ(data->structures, 3);
    ASSERT_EQ(data->size(), 6u);
    // The leaves lie row after row, two to a row, so row i has indexes 2i and 2i + 1: index 2 is
    // the -1 of row 1 and index 5 the 2000 of row 2.
    EXPECT_EQ(data->values[2].integer(), -1);
    EXPECT_EQ(data->values[5].integer(), 2000);

    dlms_Block reply;
    reply.push_back(new dlms_Unsigned8(1));
    reply.push_back(new dlms_Unsigned16(2));
    EXPECT_EQ(encode(reply), (Bytes{0x11, 0x01, 0x12, 0x00, 0x02}));
}

TEST(DlmsBlockEncoding, CountIsOneByteAndABlockStopsAt255Children) {
    dlms_Array many;
    for (int i = 0; i < 200; ++i) many.push_back(new dlms_NULL());
    Bytes wire = encode(many);
    // 200 is written as the plain byte C8; counts above 127 get no longer form.
    EXPECT_EQ(wire[1], 0xC8);
    EXPECT_EQ(wire.size(), 202u);

    dlms_Struct full;
    // 255 is the most the one count byte can state, so a further child is refused at either end.
    // The block takes ownership even of a child it refuses: the caller must not delete it or use
    // it after a false result.
    for (int i = 0; i < 255; ++i) EXPECT_TRUE(full.push_back(new Counted()));
    EXPECT_FALSE(full.push_back(new Counted()));
    EXPECT_FALSE(full.push_front(new Counted()));
    EXPECT_EQ(full.count(), 255);
    EXPECT_EQ(Counted::alive, 255);  // the refused children were destroyed
    EXPECT_EQ(encode(full)[1], 0xFF);
}

// Four rows with two counted children each and one more in front make nine. Popping hands
// ownership to the caller, so the count stays at nine after both pops, the last row still holding
// its two.
TEST(DlmsBlockOwnership, NestedChildrenAreDestroyedOnceAndPoppedOnesSurvive) {
    std::unique_ptr<dlms_Object> survivor;
    {
        dlms_Array table;
        for (int i = 0; i < 4; ++i) {
            auto* row = new dlms_Struct();
            row->push_back(new Counted());
            row->push_back(new Counted());
            table.push_back(row);
        }
        table.push_front(new Counted());
        // A null child is refused and does not enter the count.
        EXPECT_FALSE(table.push_back(nullptr));
        EXPECT_EQ(Counted::alive, 9);
        survivor = table.pop_front();
        EXPECT_EQ(table.count(), 4);
        std::unique_ptr<dlms_Object> last = table.pop_back();
        EXPECT_TRUE(last->is(DLMS_STRUCT));
        EXPECT_EQ(Counted::alive, 9);
    }
    // Leaving the scope destroys the popped row and the table with its three remaining rows; only
    // the object moved out to survivor is left.
    EXPECT_EQ(Counted::alive, 1);
    survivor.reset();
    EXPECT_EQ(Counted::alive, 0);
    dlms_Block empty;
    // Popping from an empty block gives a null pointer, which callers have to check before use.
    EXPECT_EQ(empty.pop_back(), nullptr);
    EXPECT_EQ(empty.pop_front(), nullptr);
}

TEST(DlmsBlockTypes, OnlyTheStructureAnswersToItsTypeNumber) {
    EXPECT_TRUE(dlms_Struct().is(DLMS_STRUCT));
    EXPECT_FALSE(dlms_Struct().is(DLMS_ARRAY));
    // An array does not report its own type, so code that has to recognise one cannot rely on this
    // call.
    EXPECT_FALSE(dlms_Array().is(DLMS_ARRAY));
    EXPECT_FALSE(dlms_Block().is(DLMS_STRUCT));
    EXPECT_TRUE(dlms_Unsigned16().is(DLMS_UNSIGNED16));
    EXPECT_FALSE(dlms_Unsigned16().is(DLMS_INTEGER16));
}

// Each field is cut to its low 8 bits: 256 becomes 00 and -1 becomes FF. Empty fields, also one
// after a trailing separator, add no byte, and empty text gives a valid string of length 0.
TEST(DlmsOctetString, OfTextFieldsAsBytes) {
    struct Case {
        const char* text;
        const char* separator;
        Bytes wire;
    } cases[] = {
        {"0.0.97.97.1.255", ".", {0x09, 0x06, 0x00, 0x00, 0x61, 0x61, 0x01, 0xFF}},
        {"", ".", {0x09, 0x00}},
        {"1..2.", ".", {0x09, 0x02, 0x01, 0x02}},
        {"256;-1", ";", {0x09, 0x02, 0x00, 0xFF}},
    };
    for (const Case& c : cases) {
        dlms_Octet_String s(c.text, c.separator);
        EXPECT_EQ(encode(s), c.wire) << c.text;
    }
    dlms_Octet_String obis("0.0.97.97.1.255", ".");
    EXPECT_EQ(decodedLeaf(encode(obis))->bytes(), (Bytes{0x00, 0x00, 0x61, 0x61, 0x01, 0xFF}));
    // getValue gives the content alone, while toArray puts the tag and length before it.
    EXPECT_EQ(bytesOf(obis.getValue()), (Bytes{0x00, 0x00, 0x61, 0x61, 0x01, 0xFF}));
    EXPECT_TRUE(obis.equal(dlms_Octet_String("0.0.97.97.1.255", ".")));
    // A string that is merely the beginning of the other is not equal to it.
    EXPECT_FALSE(obis.equal(dlms_Octet_String("0.0.97.97.1", ".")));
    EXPECT_EQ(dlms_Octet_String("65.66", ".").toString(), "AB");
}

TEST(DlmsOctetString, ReadsOnlyAWholeStringUnderItsTag) {
    const Bytes request{0xC0, 0x09, 0x03, 0x41, 0x42, 0x43, 0x00};
    // Reading starts at the tag at index 1 and ends after the three characters, leaving the
    // trailing 00 alone. The size of 5 includes tag and length.
    dlms_Octet_String inside(request.data(), static_cast<int>(request.size()), 1);
    EXPECT_EQ(inside.toString(), "ABC");
    EXPECT_EQ(inside.getSize(), 5);

    struct Case {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"wrong tag", {0x0A, 0x01, 0x41}},
        {"content shorter than its length", {0x09, 0x05, 0x41, 0x42}},
        {"length byte missing", {0x09}},
        {"nothing", {}},
    };
    for (const Case& c : refused) {
        auto exact = std::make_unique<unsigned char[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
        // Begins with content to show that a refused read empties the string. The scalars behave
        // differently and keep their old value, so the result of fromArray matters here.
        dlms_Octet_String s("1.2", ".");
        EXPECT_FALSE(s.fromArray(exact.get(), static_cast<int>(c.bytes.size()), 0)) << c.what;
        EXPECT_EQ(s.getSize(), 0) << c.what;
        EXPECT_EQ(s.toArray().getSize(), 0) << c.what;
    }
    // A null buffer is the exception: it is turned down before the content is cleared, and the
    // four encoded bytes 09 02 01 02 remain.
    dlms_Octet_String kept("1.2", ".");
    EXPECT_FALSE(kept.fromArray(nullptr, 4, 0));
    EXPECT_EQ(kept.getSize(), 4);
}

TEST(DlmsVisibleString, WritesAndReadsCharactersUnderTagTen) {
    dlms_VisibleString serial("SL7000-17");
    Bytes wire = encode(serial);
    EXPECT_EQ(wire.size(), 11u);
    EXPECT_EQ(wire[0], 0x0A);
    EXPECT_EQ(wire[1], 9);
    Leaf leaf = decodedLeaf(wire);
    EXPECT_EQ(leaf->kind(), protocol::KIND_TEXT);
    EXPECT_EQ(leaf->text(), "SL7000-17");
    // A string that was never given text encodes to nothing at all, not to a tag with length 0.
    EXPECT_EQ(dlms_VisibleString().getSize(), 0);

    dlms_VisibleString read;
    EXPECT_TRUE(read.fromArray(wire.data(), static_cast<int>(wire.size()), 0));
    EXPECT_EQ(read.toString(), "SL7000-17");
    // One byte short of the stated nine characters, the read fails and the text read just before
    // is gone.
    EXPECT_FALSE(read.fromArray(wire.data(), static_cast<int>(wire.size()) - 1, 0));
    EXPECT_EQ(read.getSize(), 0);

    // The length has to fit in one byte, so 300 characters are silently cut to 255, which makes
    // 257 bytes with tag and length.
    dlms_VisibleString longest(std::string(300, 'x'));
    EXPECT_EQ(longest.getSize(), 257);
    EXPECT_EQ(longest.toString(), std::string(255, 'x'));
}

// The byte after the tag counts bits, not bytes: 06 stands before a single data byte.
TEST(DlmsBitString, SixBitsInOneByte) {
    dlms_BitString bits;
    const unsigned char zero = 0x00;
    EXPECT_TRUE(bits.setValue(&zero, 1, 6));
    Bytes wire = encode(bits);
    EXPECT_EQ(wire, (Bytes{0x04, 0x06, 0x00}));
    EXPECT_EQ(decodedLeaf(wire)->bytes(), Bytes{0x00});
}

// A bit count that is not a multiple of 8 still has all its bytes read: nine
// bits take two bytes, as the drivers' decoder reads them.
TEST(DlmsBitString, ReadsTheBytesThatHoldEveryBit) {
    // The 11 01 at the end is a separate Unsigned8. Rounding nine bits down to one byte would
    // leave the 80 to be read as the next tag.
    const Bytes nine{0x04, 0x09, 0xAA, 0x80, 0x11, 0x01};
    dlms_BitString bits(nine.data(), static_cast<int>(nine.size()), 0);
    EXPECT_EQ(bits.bitCount(), 9);
    Bytes wire = encode(bits);
    EXPECT_EQ(wire, (Bytes{0x04, 0x09, 0xAA, 0x80}));
    // Two leaves are expected, so decodedLeaf, which insists on one, cannot be used.
    std::optional<protocol::DlmsData> data = protocol::CreateHT(nine, false);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->values[0].bytes(), (Bytes{0xAA, 0x80}));
    EXPECT_EQ(data->values[1].integer(), 1);
}

// Unlike the strings, a bit string keeps its value after a refused read. The cut input states 10
// hex, that is 16 bits, but brings one byte of the two needed.
TEST(DlmsBitString, WrongTagTruncationOrMismatchedCountsLeaveTheValue) {
    const unsigned char one = 0x5A;
    dlms_BitString bits;
    ASSERT_TRUE(bits.setValue(&one, 1, 8));
    const Bytes wrongTag{0x09, 0x08, 0x00}, truncated{0x04, 0x10, 0x00};
    EXPECT_FALSE(bits.fromArray(wrongTag.data(), 3, 0));
    EXPECT_FALSE(bits.fromArray(truncated.data(), 3, 0));
    // Nine bits do not fit in the one byte given, and 256 is more than the one-byte bit count can
    // state.
    EXPECT_FALSE(bits.setValue(&one, 1, 9));
    EXPECT_FALSE(bits.setValue(&one, 1, 256));
    EXPECT_EQ(encode(bits), (Bytes{0x04, 0x08, 0x5A}));
}

}  // namespace
