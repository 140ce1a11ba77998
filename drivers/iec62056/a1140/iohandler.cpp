/*
 * Exchanges frames with the meter over the lent connection and judges what comes back. HandShake
 * sends a break, then sendRequest signs on and waits for the password prompt; success sets isOpen,
 * and silence or an error reply in sendCommand clears it, so that the next HandShake signs on
 * anew. The receiving methods all build on receiveByte and differ in what ends a read: quiet, a
 * length or a closing byte. ReadData fills the caller's buffer from the front and stops at the
 * first bad block, so the count returned is an unbroken run of good ones.
 */
#include "iohandler.h"

#include <algorithm>
#include <cstdio>

#include "clock/clock.h"
#include "crc.h"
#include "iecframe.h"
#include "secretmask.h"

namespace protocol {

namespace {

constexpr unsigned char kNoCrcError = 0;
constexpr unsigned char kCrcError = 1;
// Misses tolerated inside a frame read up to a length.
constexpr int kMissesPerFrame = 3;
// A sign-on answer shorter than this is no identification.
constexpr int kShortestIdentification = 20;
constexpr int kLongestIdentification = 30;
// The meter's P0 prompt: SOH P0 STX (16 characters) ETX BCC.
constexpr int kPasswordPromptBytes = 24;
// No read takes more bytes than this from a line that never falls quiet or
// never sends the start byte; the longest reply read until quiet is one
// stream packet.
constexpr int kLongestQuietRead = 4096;
// The meter's error reply: STX ( E R R n ) ETX BCC.
constexpr int kErrorReplyBytes = 9;
// A writeTimeOut of exactly this becomes 1 ms once the session is open.
constexpr int kSlowWritePause = 100;

// Upper case and led by zeros: hexDigits(10, 3) gives "00A". The width is a minimum, so a larger
// value comes out longer and would shift the fields of a command.
std::string hexDigits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", width, value);
    return text;
}

// Told by length and letters alone, without checking the BCC. The size is compared first, which
// keeps the indexing inside the frame.
bool isErrorReply(const Frame& reply) {
    return reply.getSize() == kErrorReplyBytes && reply[2] == 'E' && reply[3] == 'R' && reply[4] == 'R';
}

// Reads the first byte unguarded, so the frame must not be empty; sendCommand has returned on an
// empty answer before it gets here.
bool isStreamPacket(const Frame& reply) { return reply[0] == STX && CheckCrc16(reply); }

}  // namespace

// The range is half open: to itself is not summed. An empty range or one outside the frame gives 0
// instead of reading past the bytes.
std::uint16_t GetCrc16(const Frame& frame, int from, int to) {
    if (from < 0 || to > frame.getSize() || from >= to) return 0;
    return tools::Crc16Arc::compute(frame.getValue() + from, static_cast<std::size_t>(to - from));
}

bool CheckCrc16(const Frame& frame) {
    const int size = frame.getSize();
    if (size < 2) return false;
    // Low byte first: a frame ending in 34 12 carries the checksum 0x1234.
    const auto found = static_cast<std::uint16_t>(frame[size - 2] | (frame[size - 1] << 8));
    return GetCrc16(frame, 0, size - 2) == found;
}

IOHandler::IOHandler(connection::Connection* connection, int writeTimeOut, int readTimeOut, int repeatCount,
                     tools::Logger* logger)
    : connection(connection),
      writeTimeOut(writeTimeOut),
      readTimeOut(readTimeOut),
      repeatCount(repeatCount),
      logger(logger) {}

void IOHandler::logError(const std::string& text) {
    if (logger) logger->SaveMessage(std::string(), tools::maskSecrets(text, {secret}), tools::MSG_ERROR);
}

void IOHandler::logReceived(const Frame& frame) {
    const auto size = static_cast<std::size_t>(frame.getSize());
    dump.received(logger, "<<", "", frame.getValue(), size, tools::maskOf(frame.getValue(), size, secret));
}

// The frame is dumped before the write is judged, so a failed write shows in the log too. A
// partial write counts as a failure, and an empty frame is turned down without touching the line.
int IOHandler::sendBytes(Frame frame) {
    const int size = frame.getSize();
    if (size == 0) return -1;
    const int written = connection ? connection->send(writeTimeOut, frame.getValue(), size) : -1;
    if (tools::dumpsWanted(logger)) {
        const tools::DumpMask mask = tools::maskOf(frame.getValue(), static_cast<std::size_t>(size), secret);
        tools::logHexDump(logger, ">>", "", frame.getValue(), static_cast<std::size_t>(size), mask);
        dump.sent(logger, frame.getValue(), static_cast<std::size_t>(size), tools::LineEcho::answerWithin(readTimeOut),
                  mask);
    }
    if (written != size) {
        logError("Не удалось отправить пакет");
        return -1;
    }
    return size;
}

// A missing connection looks like silence, so the reading methods need no check of their own.
bool IOHandler::receiveByte(int timeout, unsigned char& byte) {
    return connection && connection->receive(timeout, &byte, 1) == 1;
}

Frame IOHandler::reciveBytes() {
    Frame received;
    unsigned char byte = 0;
    // The first byte gets the full timeout because the meter needs time to answer. Later bytes get
    // a tenth of it: with 1000 ms, a gap of 100 ms ends the reply.
    if (!receiveByte(readTimeOut, byte)) return received;
    received.add_back(byte);
    while (received.getSize() < kLongestQuietRead && receiveByte(readTimeOut / 10, byte)) received.add_back(byte);
    logReceived(received);
    return received;
}

Frame IOHandler::reciveBytes(unsigned char start, int need, unsigned char* crcError) {
    Frame received;
    unsigned char byte = 0;
    // A line that never stops sending anything but noise is given up like a silent one.
    int noise = 0;
    // Skips whatever precedes the start byte, such as leftovers of an earlier reply. Each skipped
    // byte renews the timeout, which is why the noise needs a count of its own.
    do {
        if (noise++ > kLongestQuietRead || !receiveByte(readTimeOut, byte)) return received;
    } while (byte != start);
    received.add_back(byte);
    int misses = 0;
    // Misses add up over the whole frame and are not reset by a byte that arrives. The fourth ends
    // the read: with a timeout of 1000 ms that is 4 × 200 ms of silence, and the frame comes back
    // short for the caller to judge by its size.
    while (received.getSize() < need && misses <= kMissesPerFrame) {
        if (receiveByte(readTimeOut / 5, byte)) {
            received.add_back(byte);
        } else {
            ++misses;
        }
    }
    // Computed for any frame, though only stream packets end in a CRC. Callers reading text frames
    // ignore the flag and check the BCC instead.
    if (crcError) *crcError = CheckCrc16(received) ? kNoCrcError : kCrcError;
    return received;
}

Frame IOHandler::reciveBytesLast(unsigned char last, int max) {
    Frame received;
    unsigned char byte = 0;
    if (!receiveByte(readTimeOut, byte)) return received;
    received.add_back(byte);
    while (byte != last && received.getSize() < max && receiveByte(readTimeOut / 10, byte)) received.add_back(byte);
    return received;
}

// The reply is handed out before it is judged, so a caller can look at it even when the result is
// false. Silence and an error reply close the session; a NAK or a damaged reply leaves it open.
bool IOHandler::sendCommand(const std::string& command, const std::string& data, Frame* reply) {
    sendBytes(Util::packMessage(Util::text(command), Util::text(data)));
    const Frame answer = reciveBytes();
    if (reply) *reply = answer;
    const std::string quoted = "(команда " + command + " " + data + ")";
    const int size = answer.getSize();
    if (size == 0) {
        isOpen = false;
        logError("Error, Данные не получены " + quoted);
        return false;
    }
    if (size == 1 && answer[0] == ACK) return true;
    // Tested ahead of the integrity check, since a well-formed error reply could otherwise pass
    // for data.
    if (isErrorReply(answer)) {
        isOpen = false;
        logError("Error, Счетчик вернул ошибку " + Util::str(answer.subdiv(2, 4)) + " " + quoted);
        return false;
    }
    if (size == 1 && answer[0] == NAK) {
        logError("Error, Команда " + command + " " + data + " не поддерживается (или отвегнута)");
        return false;
    }
    const bool intact = command == "RD" ? isStreamPacket(answer) : Util::isCheckedDataMessage(answer);
    if (!intact) {
        logError("Error, Ответ счетчика поврежден " + quoted);
        return false;
    }
    return true;
}

// sendCommand is also true for a sound data reply, so the single ACK byte has to be checked again
// here.
bool IOHandler::sendAcknowledged(const std::string& command, const std::string& data) {
    Frame reply;
    if (!sendCommand(command, data, &reply)) return false;
    if (reply.getSize() == 1 && reply[0] == ACK) return true;
    logError("Error, Счетчик не подтвердил команду " + command + " " + data);
    return false;
}

void IOHandler::sendBreak() {
    sendBytes(Util::encryptMessage(mfBreak, {}));
    tools::sleepSeconds(1);
}

// "7" becomes "007" and "12" becomes "012". An empty address stays empty, and HandShake then fails
// on the length.
void IOHandler::normaliseAddress() {
    if (address.size() == 1) address = "00" + address;
    if (address.size() == 2) address = "0" + address;
}

// An open session is kept as it is, and the arguments are then ignored. Otherwise an empty address
// or password, or attempts below 1, keeps the value of the call before. requestCount starts at 0,
// so a first call with attempts below 1 sends no request and fails.
bool IOHandler::HandShake(int attempts, const std::string& newAddress, const std::string& newPassword) {
    if (isOpen) return true;
    sendBreak();
    if (attempts >= 1) requestCount = attempts;
    if (!newAddress.empty()) address = newAddress;
    if (!newPassword.empty()) password = newPassword;
    normaliseAddress();
    if (address.size() != 3) return false;
    if (sendRequest() && sendPassword()) {
        isOpen = true;
        if (writeTimeOut == kSlowWritePause) writeTimeOut = 1;
        return true;
    }
    sendBreak();
    return false;
}

bool IOHandler::sendRequest() {
    const Frame request = Util::encryptMessage(mfRequest, {Util::text(address), Frame()});
    bool identified = false;
    // Only a missing or too short identification is tried again, after a second's pause; a failed
    // write ends the sign-on at once.
    for (int attempt = 0; attempt < requestCount && !identified; ++attempt) {
        if (sendBytes(request) < 0) return false;
        identified = reciveBytesLast(LF, kLongestIdentification).getSize() >= kShortestIdentification;
        if (!identified) tools::sleepSeconds(1);
    }
    if (!identified) return false;
    if (sendBytes(Util::encryptMessage(mfOptionSelect, {Util::text("056"), Frame()})) < 0) return false;
    unsigned char ignored = 0;
    const Frame prompt = reciveBytes(SOH, kPasswordPromptBytes, &ignored);
    if (prompt.getSize() == 0) return false;
    return Util::getMessageFormat(prompt) == mfCommand && Util::str(Util::decryptMessage(prompt)[0]) == "P0";
}

// Only one of the two counts is used, depending on the mode, and out must be sized for that mode's
// blocks.
int IOHandler::ReadData(const std::string& reg, unsigned char* out, int packets, int blocks) {
    return useDsmMode ? streamRead(reg, out, packets) : r1Read(reg, out, blocks);
}

int IOHandler::r1Read(const std::string& reg, unsigned char* out, int blocks) {
    blockRefused_ = false;
    if (out == nullptr) return 0;
    for (int i = 0; i < blocks; ++i) {
        // Blocks are numbered from 1 in three hexadecimal digits: for register 550 the tenth block
        // (i = 9) is asked for as 55000A(40).
        const std::string data = reg + hexDigits(i + 1, 3) + "(40)";
        if (sendBytes(Util::packMessage(Util::text("R1"), Util::text(data))) < 0) return i;
        unsigned char ignored = 0;
        const Frame block = reciveBytes(STX, kTextBlockFrame, &ignored);
        logReceived(block);
        if (block.getSize() == 0) return i;
        if (isErrorReply(block)) {
            blockRefused_ = true;
            logError("Error, Счетчик вернул ошибку " + Util::str(block.subdiv(2, 4)) + " (команда R1 " + data + ")");
            return i;
        }
        if (block.getSize() != kTextBlockFrame || !Util::isCheckedDataMessage(block)) {
            logError("Error, Ответ счетчика поврежден (команда R1 " + data + ")");
            return i;
        }
        // The text starts at byte 2, after STX and the bracket, with two characters to a byte: '3'
        // 'A' becomes 0x3A. 128 characters plus the five framing bytes make up the 133 checked
        // above.
        for (int j = 0; j < kTextBlockBytes; ++j) {
            const char pair[3] = {static_cast<char>(block[2 + 2 * j]), static_cast<char>(block[3 + 2 * j]), '\0'};
            int value = 0;
            Util::xtoi(pair, &value);
            out[kTextBlockBytes * i + j] = static_cast<unsigned char>(value);
        }
    }
    return blocks;
}

// One request brings all the packets in a row, so a bad packet ends the read: nothing asks for it
// again. Three packets of register 550 are requested as 550001(03). blockRefused_ stays false here
// however the read ends.
int IOHandler::streamRead(const std::string& reg, unsigned char* out, int packets) {
    blockRefused_ = false;
    if (out == nullptr || packets < 1 || packets > kMaxStreamPackets) return 0;
    const std::string data = reg + "001(" + hexDigits(packets, 2) + ")";
    if (sendBytes(Util::packMessage(Util::text("RD"), Util::text(data))) < 0) return 0;
    int stored = 0;
    while (stored < packets) {
        unsigned char crcError = kCrcError;
        const Frame packet = reciveBytes(STX, kStreamPacketFrame, &crcError);
        logReceived(packet);
        if (packet.getSize() == 0) break;
        if (crcError != kNoCrcError || packet.getSize() != kStreamPacketFrame) {
            logError("Error, Ответ счетчика поврежден (команда RD " + data + ")");
            break;
        }
        // The payload follows four leading bytes; the three after it include the CRC.
        std::copy_n(packet.getValue() + 4, kStreamPacketBytes, out + kStreamPacketBytes * stored);
        ++stored;
    }
    return stored;
}

}  // namespace protocol
