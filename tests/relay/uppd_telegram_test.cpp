// The UPPD client's digests and telegram framing, against the RFCs' vectors
// and the telegram layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md5.h"
#include "dayrecords.h"
#include "telegram.h"

namespace {

using outprotocol::nUPPD::Digest;
using outprotocol::nUPPD::ReceiveArea;
using outprotocol::nUPPD::TDatabuf;
using outprotocol::nUPPD::THasptype;

// Takes the high four bits of each byte before the low four, so 0x7E prints as "7e". Digits are
// lower case and the text is exactly 2n characters long, which lets the tests compare it directly
// with written vectors.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The pointer borrows the string's storage: it holds only while the string lives unchanged, and
// the length has to be passed separately.
const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

TEST(UppdDigests, Md5HoldsTheVectorsOfRfc1321) {
    // The lengths matter as much as the texts. MD5 works in 64-byte blocks and appends a 0x80 byte
    // and an 8-byte length: 62 characters leave no room for these, so the padding spills into a
    // second block, and 80 characters fill more than one block by themselves. The empty text is
    // padding only.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const Digest d = outprotocol::nUPPD::md5(bytesOf(c.first), c.first.size());
        EXPECT_EQ(c.second, hex(d.data(), d.size())) << '"' << c.first << '"';
    }
}

TEST(UppdDigests, HmacMd5HoldsTheVectorsOfRfc2104AndLongKeys) {
    // The first three keys fit HMAC's 64-byte block and are padded with zeros. The 80-byte key
    // does not, so it must first be replaced by its own MD5 digest.
    struct Case {
        std::string key;
        std::string text;
        const char* digest;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const Case& c : cases) {
        const Digest d = outprotocol::nUPPD::hmacMd5(bytesOf(c.text), c.text.size(), bytesOf(c.key), c.key.size());
        EXPECT_EQ(c.digest, hex(d.data(), d.size())) << c.text;
    }
}

// Sixteen consecutive byte values starting at first: key(1) is 01 to 10 in hex, key(0x20) is 20 to
// 2f. Different starts give different keys, so a telegram signed or filled with the wrong one
// shows up.
THasptype key(unsigned char first) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    THasptype k;
    k.Set(bytes, 16);
    return k;
}

TEST(UppdTelegrams, AConfirmationIsTwentyFourBytesWithItsDigest) {
    TDatabuf out;
    outprotocol::nUPPD::DISCPaket(key(1), 0xF1, out);
    // An 8-byte title and a 16-byte digest with no body between them, hence the zero length at the
    // title's end. Byte 2 carries the type.
    ASSERT_EQ(24, out.len);
    EXPECT_EQ("7e00f100c1000000", hex(out.Get(), 8));
    EXPECT_TRUE(outprotocol::nUPPD::CheckCRC(out.Get(), out.len, key(1)));
    // The same bytes must fail under another key, which shows that the digest depends on the key
    // and not on the content alone.
    EXPECT_FALSE(outprotocol::nUPPD::CheckCRC(out.Get(), out.len, key(2)));
}

TEST(UppdTelegrams, TheKeyTelegramOfAFourCharacterLogin) {
    outprotocol::nUPPD::LogOn logOn{"oper", 0x0102030405060708ULL, key(0x10), key(0x20), 41};
    TDatabuf out;
    outprotocol::nUPPD::SendKey(logOn, key(1), out);
    // Before the digest come the 8-byte title, then 6 + 2 + 5 + 8 + 4 + 16 + 4 + 16 bytes of
    // fields, ending at offset 69, and three zero bytes up to 72.
    ASSERT_EQ(72 + 16, out.len);
    EXPECT_EQ("7e00f100c000003e", hex(out.Get(), 8));
    // The name's length counts its closing zero, so "oper" is announced as 5. Multi-byte numbers
    // go high byte first, and the last four bytes announce the 16 bytes of key that follow.
    EXPECT_EQ("000002010000" "0005" "6f70657200" "0102030405060708" "00000010", hex(out.Get() + 8, 6 + 2 + 5 + 8 + 4));
    EXPECT_EQ(hex(key(0x10).Get(), 16), hex(out.Get() + 33, 16));
    EXPECT_EQ("00000010", hex(out.Get() + 49, 4));
    // The proof covers the counter after the stored one, 41 + 1 = 42, as eight bytes with the high
    // byte first. It is keyed with key(0x20), which itself appears nowhere in the telegram.
    const unsigned char next[8] = {0, 0, 0, 0, 0, 0, 0, 42};
    const Digest proof = outprotocol::nUPPD::hmacMd5(next, 8, key(0x20).Get(), 16);
    EXPECT_EQ(hex(proof.data(), 16), hex(out.Get() + 53, 16));
    EXPECT_EQ("000000", hex(out.Get() + 69, 3));
    EXPECT_TRUE(outprotocol::nUPPD::CheckCRC(out.Get(), out.len, key(1)));
}

TEST(UppdTelegrams, TheBufferDropsAnAppendThatWouldPassItsLimit) {
    TDatabuf out;
    std::vector<unsigned char> many(4090, 1);
    EXPECT_TRUE(out.AddBuffer(many.data(), 4090));
    // 4090 + 6 would make 4096, one above the limit of 4095. The append is refused whole and the
    // length stays put, so the 5 bytes tried next still fit exactly.
    EXPECT_FALSE(out.AddBuffer(many.data(), 6));
    EXPECT_EQ(4090, out.len);
    EXPECT_TRUE(out.AddBuffer(many.data(), 5));
    EXPECT_FALSE(out.AddByte(0));
    EXPECT_EQ(4095, out.len);
}

// A confirmation of type t under key 1, as received bytes.
std::vector<unsigned char> confirmation(unsigned char type) {
    TDatabuf out;
    outprotocol::nUPPD::DISCPaket(key(1), type, out);
    // Copied out because the buffer is local and ends with this call.
    return std::vector<unsigned char>(out.Get(), out.Get() + out.len);
}

// Bytes are written straight into the area's free space and only then announced with added().
// Nothing here checks the room, so the caller must feed no more than is free.
void feed(ReceiveArea& area, const std::vector<unsigned char>& bytes) {
    std::copy(bytes.begin(), bytes.end(), area.freeSpace());
    area.added(static_cast<int>(bytes.size()));
}

TEST(UppdTelegrams, TheReceiveAreaCutsTelegramsOutOfTheStream) {
    ReceiveArea area;
    TDatabuf taken;
    std::vector<unsigned char> stream{0x01, 0x02};  // noise before the start byte
    for (unsigned char type : {0xF1, 0x84}) {
        const std::vector<unsigned char> c = confirmation(type);
        stream.insert(stream.end(), c.begin(), c.end());
    }
    // The cut falls inside the first telegram: 20 bytes are 2 of noise and 18 of its 24, so the
    // title is complete but the digest is not.
    feed(area, std::vector<unsigned char>(stream.begin(), stream.begin() + 20));
    EXPECT_FALSE(area.takeTelegram(taken)) << "a part of a telegram waits";
    feed(area, std::vector<unsigned char>(stream.begin() + 20, stream.end()));
    ASSERT_TRUE(area.takeTelegram(taken));
    EXPECT_EQ(24, taken.len);
    EXPECT_EQ(0xF1, taken.Get()[2]);
    ASSERT_TRUE(area.takeTelegram(taken)) << "the second stays for the next read";
    EXPECT_EQ(0x84, taken.Get()[2]);
    // Zero means that the leading noise went too, not just the two telegrams.
    EXPECT_EQ(0, area.held());
}

TEST(UppdTelegrams, TheReceiveAreaNeverFillsWithBytesThatCannotBeATelegram) {
    ReceiveArea area;
    TDatabuf taken;
    feed(area, std::vector<unsigned char>(4000, 0x55));
    EXPECT_FALSE(area.takeTelegram(taken));
    EXPECT_EQ(0, area.held()) << "no start byte at all";

    // The title's last two bytes announce 0xFFF0, or 65520 bytes, far more than a buffer holds.
    // Waiting for them would block the area for good. The zeros up to byte 100 contain no start
    // byte, so the search has to reach the confirmation behind them.
    std::vector<unsigned char> tooLong{0x7E, 0x00, 0x84, 0x00, 0xC0, 0x00, 0xFF, 0xF0};
    tooLong.resize(100, 0);
    const std::vector<unsigned char> c = confirmation(0xF1);
    tooLong.insert(tooLong.end(), c.begin(), c.end());
    feed(area, tooLong);
    ASSERT_TRUE(area.takeTelegram(taken)) << "a length that cannot fit is passed over";
    EXPECT_EQ(24, taken.len);

    // An area full of titles that announce too much, each passed over.
    std::vector<unsigned char> titles;
    for (int i = 0; i < 500; ++i) titles.insert(titles.end(), tooLong.begin(), tooLong.begin() + 8);
    titles.insert(titles.end(), c.begin(), c.end());
    // The area has already been used above, so only the growth of its counter is compared: 500
    // titles of 8 bytes are 4000. A single takeTelegram() call has to pass them all.
    const long droppedBefore = area.dropped();
    feed(area, titles);
    ASSERT_TRUE(area.takeTelegram(taken)) << "the telegram behind 500 titles that cannot fit";
    EXPECT_EQ(24, taken.len);
    EXPECT_EQ(4000, area.dropped() - droppedBefore);
    EXPECT_EQ(0, area.held());
}

}  // namespace

namespace {

using outprotocol::nUPPD::ConvertToEnergoRink;

TEST(UppdRecords, StoredStatusCodesBecomeTheTelegramsStatusBytes) {
    // Each row gives the stored code, then the result when valid and when not. The translated
    // codes differ by one between the two, 201 and 202 share a result, and 5 and 0 pass through
    // whatever the flag says.
    const struct {
        unsigned char rcode, valid, notValid;
    } cases[] = {{100, 100, 101}, {107, 116, 117}, {201, 132, 133}, {202, 132, 133}, {5, 5, 5}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, ConvertToEnergoRink(c.rcode, true)) << int(c.rcode);
        EXPECT_EQ(c.notValid, ConvertToEnergoRink(c.rcode, false)) << int(c.rcode);
    }
}

// An object of 18 feeders does not fit one graph telegram: 17 go, the last
// one is named as left out, and the count says 17.
TEST(UppdRecords, AGraphTelegramClaimsOnlyTheRecordsItCarries) {
    std::vector<outprotocol::nUPPD::fiders_GR_UPPD_info> records;
    for (int alias = 1; alias <= 18; ++alias) {
        records.emplace_back(outprotocol::nUPPD::kGraphSlots, true);
        records.back().alias = alias;
    }
    TDatabuf out;
    std::vector<int> leftOut;
    ASSERT_TRUE(outprotocol::nUPPD::SendDataGraph(records, 7, 1710104400, key(3), out, leftOut));
    EXPECT_EQ(leftOut, std::vector<int>{18});
    EXPECT_EQ("00000011", hex(out.Get() + 40, 4));
    // This comes to 3968 bytes. An eighteenth record of 229 would make it 4197, above the buffer's
    // 4095.
    EXPECT_EQ(out.len, 8 + 4 + 28 + 16 + 17 * 229 + 3 + 16);
    // The title's length leaves out the title and the digest: 3968 - 24 = 3944, or 0x0F68, so byte
    // 6 is 0x0F and byte 7 is 0x68.
    EXPECT_EQ((out.len - 8 - 16) >> 8, out.Get()[6]);
    EXPECT_EQ((out.len - 8 - 16) & 0xFF, out.Get()[7]);
    EXPECT_TRUE(outprotocol::nUPPD::CheckCRC(out.Get(), out.len, key(3)));

    std::vector<outprotocol::nUPPD::FiderDataEnergy_UPPDRecord> energies(309);
    ASSERT_TRUE(outprotocol::nUPPD::SendDataSUT(energies, 7, 1710140400, key(3), out, leftOut));
    // leftOut still held 18 from the graph telegram, so a size of one also shows that the call
    // replaces the old list instead of adding to it. The count agrees: 0x134 is 308, one less than
    // the 309 given.
    EXPECT_EQ(leftOut.size(), 1u);
    EXPECT_EQ("00000134", hex(out.Get() + 40, 4));
    EXPECT_LE(out.len, TDatabuf::kCapacity);
}

TEST(UppdRecords, NothingToSendBuildsNoTelegram) {
    TDatabuf out;
    std::vector<int> leftOut;
    // An empty list is answered with false, so a caller must look at the result before using the
    // buffer.
    EXPECT_FALSE(outprotocol::nUPPD::SendDataGraph({}, 7, 0, key(3), out, leftOut));
    EXPECT_FALSE(outprotocol::nUPPD::SendDataSUT({}, 7, 0, key(3), out, leftOut));
}

}  // namespace
