#pragma once

// The client side of the ANSI C12.18 packet layer as the A1800 driver speaks
// it: request packets acknowledged by the meter, response packets
// acknowledged by the driver with repeats dropped, and C12.19 table reads
// joined over several packets and checked by the table checksum. The link
// reads the driver's connection, send pause, read time-out, address and logger
// at every call, so it may be made before init.
//
// Packet: EE identity control sequence length(2, MSB first) data CRC(2, LSB first);
// the CRC is CRC-16/X-25 over everything before it.
//
// Usage:
//   C1218Link link{*this};                      // member of the driver
//   link.reset();                               // at init
//   if (!link.SendData({0x20})) ...             // true once the meter sent ACK
//   Bytes reply;
//   if (link.ReadData(driver.readTimeout, reply) < 0) ...
//   Bytes table;
//   int n = link.ReadTable(table, 52, FULL_READ, 0, 0);   // table bytes + checksum
// A response is accepted only from the identity the request went to, with a
// good CRC (a bad one is answered with NAK and read again).

#include <cstddef>
#include <string>
#include <vector>

#include "asciicontrols.h"
#include "lineecho.h"
#include "protocol.h"
#include "secretmask.h"

namespace protocol {

// Where a response packet carries its response code.
constexpr std::size_t kResponseCodeAt = 6;

using Bytes = std::vector<unsigned char>;

constexpr unsigned char STP = 0xEE;
constexpr unsigned char FULL_READ = 0x30;
constexpr unsigned char INDEX_READ = 0x31;
constexpr unsigned char OFFSET_READ = 0x3F;

// Start byte, identity, control, sequence number, length.
constexpr std::size_t c1218HeaderSize = 6;
constexpr std::size_t c1218CrcSize = 2;

// The identity byte for a meter address: its leading decimal number (as atoi
// reads it) cut to 8 bits; 0 for a text that does not begin with a number.
unsigned char identityOf(const std::string& address);
// The packet CRC of n bytes from start, as the two bytes go on the line:
// high byte of the result first (the CRC's low byte).
unsigned short getCRC16(const unsigned char* buf, int start, int n);
// A request packet to identity carrying data.
Bytes buildPacket(unsigned char identity, const Bytes& data);
// True when a whole packet (header to CRC) carries a good CRC.
bool packetCrcGood(const Bytes& packet);
// The C12.19 table checksum: the two's complement of the sum of n bytes.
unsigned char GetCrc8(const unsigned char* buf, int start, int n);
bool CheckCrc8(const unsigned char* buf, int start, int n, unsigned char expected);

class C1218Link {
public:
    explicit C1218Link(Protocol& driver) : driver_(driver) {}

    // The last accepted sequence number back to 0 (init).
    void reset() { lastSequence_ = 0; }
    int lastSequence() const { return lastSequence_; }

    // Sends one request packet and waits for its acknowledgement; true on
    // ACK. Every request begins a new response, so the last accepted
    // sequence number is reset. mask hides data bytes (offsets within data).
    bool SendData(const Bytes& data, tools::DumpMask mask = {});
    // Receives one response packet (start byte to CRC) into packet and
    // acknowledges it; its size, or -1. mask hides packet bytes in the dumps.
    int ReadData(int timeout, Bytes& packet, tools::DumpMask mask = {});
    void SendACK();
    void SendNAK();

    // Reads a table (FULL_READ, INDEX_READ up to 0x3E, or OFFSET_READ) into
    // table: its bytes followed by the checksum byte. Their count; -1 when the
    // request or a response fails, -2 when the table checksum is wrong (table
    // then still holds what came).
    int ReadTable(Bytes& table, unsigned short number, unsigned char readType, int offset, unsigned short count);

    // How many line bytes before a start byte are skipped at most.
    static constexpr std::size_t maxGarbage = 65536;

private:
    enum class Packet { Good, Repeat, Foreign, Broken, Missing };
    Packet receivePacket(int timeout, Bytes& packet, tools::DumpMask mask);
    bool receiveStart(int timeout, tools::DumpMask mask);
    int receiveByte(int timeout, unsigned char& byte);
    int receiveBytes(int timeout, unsigned char* buf, int count);
    int readFollowing(Bytes& table);
    void sendByte(unsigned char byte, const char* line);
    // Received bytes to the dump; mask hides secrets of the meter's own.
    void dumpReceived(const std::string& prefix, const unsigned char* buf, std::size_t count, tools::DumpMask mask);
    tools::Logger* dumpLogger() const { return driver_.silent ? nullptr : driver_.logger; }
    void logError(const std::string& text);

    Protocol& driver_;
    int lastSequence_ = 0;
    // Received bytes are dumped through it: an echo of the cipher sent stays hidden.
    tools::LineDump dump_;
};

}  // namespace protocol
