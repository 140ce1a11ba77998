#pragma once

// The UPPD telegram: its buffer, the 16-byte key holder, the framing of
// log-on and confirmation telegrams, the digest, and the receive area that
// cuts telegrams out of the byte stream.

#include <cstdint>
#include <string>

#include "md5.h"

namespace outprotocol {
namespace nUPPD {

// A telegram being built: at most 4095 bytes; an append that would pass
// them is dropped whole.
class TDatabuf {
public:
    static constexpr int kCapacity = 4095;

    void Init() { len = 0; }
    const unsigned char* Get() const { return bytes_; }
    unsigned char* Get() { return bytes_; }
    bool AddByte(unsigned char byte) { return AddBuffer(&byte, 1); }
    // Overwrites a byte below len; other positions are ignored.
    void AddByteDirectly(unsigned char byte, int position);
    bool AddBuffer(const unsigned char* bytes, int count);
    bool AddBuffer(const class THasptype& key);
    // Most significant byte first.
    bool AddBigEndian(std::uint64_t value, int width);
    bool AddBuffer(double value);
    // Zero bytes until len is a multiple of 4.
    void SetByFourByte();
    int room() const { return kCapacity - len; }

    int len = 0;

private:
    unsigned char bytes_[kCapacity + 1] = {};
};

// A 16-byte key or value.
class THasptype {
public:
    static constexpr int KeyLength() { return 16; }
    const unsigned char* Get() const { return bytes_; }
    // Copies 16 bytes when length is exactly 16.
    void Set(const unsigned char* bytes, int length);
    // Copies the 16 bytes from position when length - position holds them.
    void Set(const unsigned char* bytes, int length, int position);
    void Set(const Digest& digest) { Set(digest.data(), 16); }
    void HaspInit();

private:
    unsigned char bytes_[16] = {};
};

// The telegram types and the title bytes around them.
constexpr unsigned char kStart = 0x7E;
constexpr unsigned char kKeyTelegram = 0xF1;
constexpr unsigned char kDataTelegram = 0x84;
constexpr int kTitleBytes = 8;
constexpr int kDigestBytes = 16;

// HMAC-MD5 under key of the buffer's bytes, appended to it.
void appendDigest(TDatabuf& telegram, const THasptype& key);
// Whether the last 16 bytes of a telegram of length bytes are the HMAC-MD5
// under key of the bytes before them.
bool CheckCRC(const unsigned char* telegram, int length, const THasptype& key);

// The 24-byte confirmation of a telegram of the given type.
void DISCPaket(const THasptype& key, unsigned char type, TDatabuf& out);

// What the key telegram carries besides the framing key.
struct LogOn {
    std::string login;
    std::uint64_t n1 = 0;
    THasptype q1;
    THasptype sessionKey;
    std::uint64_t ns = 0;  // the server's number; the proof covers ns + 1
};
void SendKey(const LogOn& logOn, const THasptype& framingKey, TDatabuf& out);

// The session key K: MD5 of login, 00, S, Q1, password, 00.
THasptype calcKey(const std::string& login, const THasptype& s, const THasptype& q1, const std::string& password);

// The bytes received and not yet taken as telegrams.
class ReceiveArea {
public:
    static constexpr int kSize = 4096;

    unsigned char* freeSpace() { return bytes_ + held_; }
    int freeBytes() const { return kSize - held_; }
    void added(int count) { held_ += count; }
    // The bytes held are the start of a telegram not yet whole.
    int held() const { return held_; }
    // The whole length that telegram announces; 0 while its title is not held.
    int announced() const;
    // The bytes thrown away so far as no part of a telegram.
    long dropped() const { return dropped_; }
    // Moves the first whole telegram into out, with what stood before it
    // dropped. Bytes that can never start one, and a telegram too long for
    // the area, are dropped so that the area never fills and stalls.
    bool takeTelegram(TDatabuf& out);
    // Throws away every byte held; how many there were.
    int dropHeld();

private:
    void drop(int count);
    // The whole length a title held from at announces.
    int announcedAt(int at) const;

    unsigned char bytes_[kSize] = {};
    int held_ = 0;
    long dropped_ = 0;
};

}  // namespace nUPPD
}  // namespace outprotocol
