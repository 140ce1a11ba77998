#pragma once

// The A1140 link layer: one object talks to one meter through a lent
// connection. It opens the session (break, sign-on request, option select,
// the meter's P0 prompt), exchanges register commands and judges the
// replies, and reads long registers block by block: hexadecimal text blocks
// of 64 bytes (R1, checked by their BCC) or raw stream packets of 256 bytes
// (RD, checked by CRC-16/ARC).
//
// Usage:
//   protocol::IOHandler link(connection, sendPause, readTimeout, repeats, logger);
//   if (link.HandShake(3, "7", "")) link.sendCommand("R1", "861001(07)", &reply);

#include <cstdint>
#include <string>

#include "a1140_utils.h"
#include "connection.h"
#include "lineecho.h"
#include "logger.h"

namespace protocol {

// CRC-16/ARC over frame[from, to).
std::uint16_t GetCrc16(const Frame& frame, int from, int to);
// The last two bytes (low byte first) hold the CRC-16/ARC of the bytes before them.
bool CheckCrc16(const Frame& frame);

class IOHandler {
public:
    // Sizes of the two block forms on the line and of their payload.
    static constexpr int kTextBlockBytes = 64;
    static constexpr int kTextBlockFrame = 133;
    static constexpr int kStreamPacketBytes = 256;
    static constexpr int kStreamPacketFrame = 263;
    // The RD request writes the packet count as two hexadecimal digits.
    static constexpr int kMaxStreamPackets = 255;

    IOHandler(connection::Connection* connection, int writeTimeOut, int readTimeOut, int repeatCount,
              tools::Logger* logger);

    int getWriteTimeOut() const { return writeTimeOut; }
    void setWriteTimeOut(int value) { writeTimeOut = value; }
    int getReadTimeOut() const { return readTimeOut; }
    void setReadTimeOut(int value) { readTimeOut = value; }
    int getRepeatCount() const { return repeatCount; }
    void setRepeatCount(int value) { repeatCount = value; }
    bool getUseDsmMode() const { return useDsmMode; }
    void setUseDsmMode(bool value) { useDsmMode = value; }
    bool sessionOpen() const { return isOpen; }
    const std::string& getAddress() const { return address; }

    // A text that never shows in a frame dump or an error line (the profile
    // area's identity, as it goes on the line).
    void setSecret(const std::string& secret) { this->secret = secret; }

    // The frame's size once written whole, else -1.
    int sendBytes(Frame frame);
    // Bytes until the line falls quiet.
    Frame reciveBytes();
    // A frame that starts with start, up to need bytes; *crcError tells
    // whether its last two bytes fail the CRC-16 (untouched when nothing came).
    Frame reciveBytes(unsigned char start, int need, unsigned char* crcError);
    // Bytes up to and including last, at most max.
    Frame reciveBytesLast(unsigned char last, int max);

    // One command exchange: true for ACK or a reply whose check holds (an
    // RD reply by its CRC-16, any other by its BCC), with the reply in *reply.
    bool sendCommand(const std::string& command, const std::string& data, Frame* reply);
    // True when the meter acknowledged the command with ACK alone.
    bool sendAcknowledged(const std::string& command, const std::string& data);

    bool HandShake(int attempts, const std::string& address, const std::string& password);
    bool sendRequest();
    bool sendPassword() { return true; }

    // Blocks of a long register into out, which holds packets · 256 or
    // blocks · 64 bytes; the number of whole blocks read. blockRefused tells
    // whether a read that stopped short stopped at the meter's error reply
    // (it refused the next block) rather than at silence or a damaged block.
    int ReadData(const std::string& reg, unsigned char* out, int packets, int blocks);
    bool blockRefused() const { return blockRefused_; }
    int streamRead(const std::string& reg, unsigned char* out, int packets);
    int r1Read(const std::string& reg, unsigned char* out, int blocks);

private:
    // One byte within timeout ms; false when none came.
    bool receiveByte(int timeout, unsigned char& byte);
    void logError(const std::string& text);
    void logReceived(const Frame& frame);
    void sendBreak();
    // The address led by zeros to three characters.
    void normaliseAddress();

    connection::Connection* connection;
    std::string address;
    std::string password;
    int requestCount = 0;
    bool isOpen = false;
    int writeTimeOut;
    int readTimeOut;
    int repeatCount;
    tools::Logger* logger;
    bool useDsmMode = false;
    std::string secret;
    bool blockRefused_ = false;
    // Received bytes are dumped through it: an echo of the secret sent stays hidden.
    tools::LineDump dump;
};

}  // namespace protocol
