/*
 * Builds the telegrams a session sends, checks their digests and cuts received telegrams out of
 * the byte stream. A telegram grows in a TDatabuf: title first, then the body, then appendDigest,
 * which must come last because the digest covers the bytes already there. On the receiving side
 * the caller writes into ReceiveArea's free space and reports the count, and takeTelegram then
 * hands out one whole telegram at a time. It cuts by start byte and announced length alone, so the
 * digest is left for CheckCRC.
 */
#include "telegram.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace outprotocol {
namespace nUPPD {

void TDatabuf::AddByteDirectly(unsigned char byte, int position) {
    if (position >= 0 && position < len) bytes_[position] = byte;
}

bool TDatabuf::AddBuffer(const unsigned char* bytes, int count) {
    if (count < 0 || count > room()) return false;
    std::memcpy(bytes_ + len, bytes, static_cast<std::size_t>(count));
    len += count;
    return true;
}

bool TDatabuf::AddBuffer(const THasptype& key) { return AddBuffer(key.Get(), THasptype::KeyLength()); }

// The width must be 1 to 8, the size of the local array; higher bytes of a value too wide are
// lost. The value 258 at width 2 gives 01 02.
bool TDatabuf::AddBigEndian(std::uint64_t value, int width) {
    unsigned char bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    return AddBuffer(bytes, width);
}

// Sends the bit pattern of the double, so 1.0 goes out as 3F F0 and six zero bytes on a host with
// IEEE 754 doubles.
bool TDatabuf::AddBuffer(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return AddBigEndian(bits, 8);
}

// The result of AddByte ends the loop in a full buffer, whose 4095 bytes are no multiple of 4.
void TDatabuf::SetByFourByte() {
    while (len % 4 != 0 && AddByte(0)) {
    }
}

void THasptype::Set(const unsigned char* bytes, int length) {
    if (length == KeyLength()) std::memcpy(bytes_, bytes, 16);
}

void THasptype::Set(const unsigned char* bytes, int length, int position) {
    if (position >= 0 && length - position >= KeyLength()) std::memcpy(bytes_, bytes + position, 16);
}

void THasptype::HaspInit() { std::memset(bytes_, 0, sizeof bytes_); }

void appendDigest(TDatabuf& telegram, const THasptype& key) {
    const Digest digest = hmacMd5(telegram.Get(), static_cast<std::size_t>(telegram.len), key.Get(), 16);
    telegram.AddBuffer(digest.data(), kDigestBytes);
}

bool CheckCRC(const unsigned char* telegram, int length, const THasptype& key) {
    // Without this test a shorter length would make covered negative and, once cast, a huge size.
    if (length < kDigestBytes) return false;
    const int covered = length - kDigestBytes;
    const Digest digest = hmacMd5(telegram, static_cast<std::size_t>(covered), key.Get(), 16);
    return std::equal(digest.begin(), digest.end(), telegram + covered);
}

// The body length in the last two title bytes is 0, so announcedAt would give 0 + 8 + 16 = 24 for
// it.
void DISCPaket(const THasptype& key, unsigned char type, TDatabuf& out) {
    out.Init();
    const unsigned char title[kTitleBytes] = {kStart, 0x00, type, 0x00, 0xC1, 0x00, 0x00, 0x00};
    out.AddBuffer(title, kTitleBytes);
    appendDigest(out, key);
}

void SendKey(const LogOn& logOn, const THasptype& framingKey, TDatabuf& out) {
    out.Init();
    const auto loginLength = static_cast<int>(logOn.login.size());
    const unsigned char title[kTitleBytes] = {kStart, 0x00, kKeyTelegram, 0x00, 0xC0, 0x00, 0x00,
                                              static_cast<unsigned char>(loginLength + 58)};
    out.AddBuffer(title, kTitleBytes);
    const unsigned char fixed[] = {0x00, 0x00, 0x02, 0x01, 0x00, 0x00};
    out.AddBuffer(fixed, sizeof fixed);
    // The length counts the zero byte after the login: a login of 5 characters is announced as 6.
    out.AddBigEndian(static_cast<std::uint64_t>(loginLength + 1), 2);
    out.AddBuffer(reinterpret_cast<const unsigned char*>(logOn.login.data()), loginLength);
    out.AddByte(0);
    out.AddBigEndian(logOn.n1, 8);
    out.AddBigEndian(16, 4);
    out.AddBuffer(logOn.q1);
    out.AddBigEndian(16, 4);
    // The proof is an HMAC over ns + 1 as 8 big-endian bytes, so the session key itself is not
    // sent.
    unsigned char next[8];
    for (int i = 0; i < 8; ++i) next[i] = static_cast<unsigned char>((logOn.ns + 1) >> (8 * (7 - i)));
    out.AddBuffer(hmacMd5(next, sizeof next, logOn.sessionKey.Get(), 16).data(), 16);
    out.SetByFourByte();
    appendDigest(out, framingKey);
}

// The order and both zero bytes are part of the hashed text; a change to either gives another key.
// A login of 4 and a password of 6 characters make 4 + 1 + 16 + 16 + 6 + 1 = 44 bytes.
THasptype calcKey(const std::string& login, const THasptype& s, const THasptype& q1, const std::string& password) {
    std::vector<unsigned char> text(login.begin(), login.end());
    text.push_back(0);
    text.insert(text.end(), s.Get(), s.Get() + 16);
    text.insert(text.end(), q1.Get(), q1.Get() + 16);
    text.insert(text.end(), password.begin(), password.end());
    text.push_back(0);
    THasptype key;
    key.Set(md5(text.data(), text.size()));
    return key;
}

void ReceiveArea::drop(int count) {
    // The two ranges can overlap, which memmove allows and memcpy does not.
    std::memmove(bytes_, bytes_ + count, static_cast<std::size_t>(held_ - count));
    held_ -= count;
}

int ReceiveArea::dropHeld() {
    const int count = held_;
    dropped_ += held_;
    held_ = 0;
    return count;
}

int ReceiveArea::announced() const { return held_ < kTitleBytes ? 0 : announcedAt(0); }

// The title must be held up to at + 7. Length bytes 00 20 announce 32 + 8 + 16 = 56 bytes.
int ReceiveArea::announcedAt(int at) const {
    return (bytes_[at + 6] << 8 | bytes_[at + 7]) + kTitleBytes + kDigestBytes;
}

bool ReceiveArea::takeTelegram(TDatabuf& out) {
    // One look at each byte held: what stands before a start byte, and start
    // bytes whose telegram could never be held, go together at the end.
    int at = 0;
    for (;;) {
        // With no start byte left, at becomes held_, the next test breaks and all that is held
        // gets dropped.
        at = static_cast<int>(std::find(bytes_ + at, bytes_ + held_, kStart) - bytes_);
        if (held_ - at < kTitleBytes + kDigestBytes) break;
        const int whole = announcedAt(at);
        if (whole > TDatabuf::kCapacity || whole > kSize) {
            // Steps past this start byte, or find would return it again for good.
            ++at;
            continue;
        }
        // The begun telegram stays held and moves to the front, so the next bytes received
        // complete it.
        if (held_ - at < whole) break;
        out.Init();
        out.AddBuffer(bytes_ + at, whole);
        dropped_ += at;
        drop(at + whole);
        return true;
    }
    dropped_ += at;
    drop(at);
    return false;
}

}  // namespace nUPPD
}  // namespace outprotocol
