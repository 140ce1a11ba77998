/*
 * Builds outgoing frames and takes received ones apart, as plain functions that share no state. A
 * command goes through commandFrame, which appends the block check, and then through Convert7to8
 * just before sending. Received bytes take the opposite way: bit 7 has to be cleared first,
 * because BCC yields 7 bits and the comparisons with control characters expect them bare.
 */
#include "iecframe.h"

namespace protocol {

namespace {

// Each shift folds half of the remaining bits onto the other half, until bit 0 holds the parity of
// all seven. '1' (0x31) has three ones and gives true, so it is sent as 0xB1; '0' (0x30) has two
// and stays 0x30.
bool oddOnes(unsigned char byte) {
    unsigned char v = byte & 0x7F;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 1) != 0;
}

}  // namespace

Bytes Convert7to8(const unsigned char* data, std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char byte = data[i];
        out[i] = oddOnes(byte) ? static_cast<unsigned char>(byte | 0x80) : byte;
    }
    return out;
}

Bytes Convert7to8(const std::string& text) {
    return Convert7to8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

unsigned char* ConvertChar8to7(unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) data[i] &= 0x7F;
    return data;
}

std::string ConvertStr8to7(std::string text) {
    for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    return text;
}

unsigned char BCC(const unsigned char* frame, std::size_t n) {
    unsigned char bcc = 0;
    for (std::size_t i = 1; i < n; ++i) bcc = (bcc ^ frame[i]) & 0x7F;
    return bcc;
}

unsigned char BCC(const std::string& frame) {
    return BCC(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
}

bool isCorrectBCC(const unsigned char* buf, std::size_t len, unsigned char bcc) {
    // The last byte is the received check itself, so it is left out of the sum.
    return len >= 2 && BCC(buf, len - 1) == bcc;
}

std::string commandFrame(const std::string& cmd, const std::string& data) {
    if (data.empty()) return cmd + "\r\n";
    std::string frame;
    frame += static_cast<char>(SOH);
    frame += cmd;
    frame += static_cast<char>(STX);
    frame += data;
    frame += static_cast<char>(ETX);
    // The sum is taken while the frame ends in ETX: ETX is covered, SOH is not.
    frame += static_cast<char>(BCC(frame));
    return frame;
}

std::string breakFrame() {
    std::string frame{static_cast<char>(SOH), 'B', '0', static_cast<char>(ETX)};
    // The check here is 0x42 ^ 0x30 ^ 0x03 = 0x71.
    frame += static_cast<char>(BCC(frame));
    return frame;
}

bool isBreakMessage(const unsigned char* buf, std::size_t n) {
    return n == 5 && buf[1] == 'B' && buf[2] == '0';
}

std::string messageText(const Bytes& message) {
    if (message.empty()) return "";
    // Starting at 1 skips the STX or SOH. Without an ETX the rest of the message is returned, and
    // a message of one byte gives an empty text.
    std::size_t end = 1;
    while (end < message.size() && message[end] != ETX) ++end;
    return std::string(message.begin() + 1, message.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string eightCharacterPassword(const std::string& own) {
    // "1234" becomes "00001234".
    return own.size() >= 8 ? own : std::string(8 - own.size(), '0') + own;
}

std::string PrepareStrToLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (static_cast<unsigned char>(c)) {
        case SOH: out += "<SOH>"; break;
        case STX: out += "<STX>"; break;
        case ETX: out += "<ETX>"; break;
        case ACK: out += "<ACK>"; break;
        case NAK: out += "<NAK>"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace protocol
