/*
 * Logs on to an A1800 meter and reads its clock. HandShakeRemoute runs identification,
 * negotiation, logon and authentication in that order over link_, and the ticket from the
 * identification reply is enciphered for the last step. A step that fails throws a HandshakeError,
 * which ends the logon and is logged by its code. After the steps ReadConfig loads the tables the
 * readers decode with, and loggedOn_ stays true only if that succeeds too. getTime then sets
 * meterClock_, from which the readers take the meter's present time.
 */
#include "a1800.h"

#include <algorithm>

#include "clock/clock.h"
#include "des.h"
#include "pluginsettings.h"
#include "utils.h"

namespace protocol {

namespace {

// Handshake error codes, logged after "Handshake error ".
constexpr int kIdentNotAcknowledged = 1;
constexpr int kIdentReplyBad = 2;
constexpr int kNegotiateNotAcknowledged = 3;
constexpr int kNegotiateRefused = 31;
constexpr int kLogonNotAcknowledged = 5;
constexpr int kLogonRefused = 6;
constexpr int kAuthNotAcknowledged = 7;
constexpr int kAuthRefused = 8;

// Carries a step's code up to HandShakeRemoute. Anything else thrown, such as the int of
// ReadConfig, is logged there as 0.
struct HandshakeError {
    int code;
};

constexpr int kIdentSends = 3;
constexpr long kIdentRepeatWait = 1000;
constexpr long kCloseWait = 1000;

// Reply sizes, whole packets.
constexpr int kIdentReplySize = 25;
constexpr int kNegotiateReplySize = 13;
constexpr int kAuthReplySize = 19;
// Where the ticket stands in the identification reply.
constexpr std::size_t kTicketAt = 14;
// The ticket fills bytes 14 to 21 of the 25-byte reply.
constexpr std::size_t kTicketSize = 8;
// The enciphered ticket in the authentication request's data, and the
// authentication data of its reply.
constexpr tools::DumpMask kCipherInRequest{3, 8};
constexpr tools::DumpMask kAuthDataInReply{7, 10};

constexpr std::size_t kUserNameSize = 10;
constexpr std::size_t kKeySize = 8;
constexpr unsigned short kClockTable = 52;

// A reply with data whose response code is 0.
bool served(const Bytes& reply, int size) { return size > static_cast<int>(kResponseCodeAt + 2) && reply[kResponseCodeAt] == 0; }

}  // namespace

std::array<unsigned char, 8> PwdToArray(const std::string& password) {
    // Filling first makes the padding: abc becomes abc00000, and an empty password eight '0'
    // characters.
    std::array<unsigned char, 8> key;
    key.fill('0');
    std::copy_n(password.begin(), std::min(password.size(), kKeySize), key.begin());
    return key;
}

void A1800::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder, int pause,
                 int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts);
    // HandShakeRemoute refuses to run while this is true, so a new session needs it cleared.
    loggedOn_ = false;
    link_.reset();
    meterClock_.reset();
    idFiders_ = feeder;
}

bool A1800::HandShakeRemoute(int) {
    // False here does not mean a failed logon. A caller that just needs a session has to check
    // loggedOn_ after the call, as getDMultim does.
    if (loggedOn_) return false;
    try {
        std::array<unsigned char, 8> ticket{};
        identify(ticket);
        negotiate();
        logon();
        authenticate(ticket);
        ticket.fill(0);
        // Set before the configuration is read, so a failure in ReadConfig has to take it back
        // below; a HandshakeError comes earlier and finds it still false.
        loggedOn_ = true;
        ReadConfig();
        return true;
    } catch (const HandshakeError& error) {
        toLog("Handshake error " + std::to_string(error.code), tools::MSG_ERROR);
    } catch (...) {
        // Without its configuration no table of this meter can be read.
        loggedOn_ = false;
        toLog("Handshake error 0", tools::MSG_ERROR);
    }
    return false;
}

// Throws for an unacknowledged request alone. A missing or bad reply comes back through the size,
// for the caller to judge with its own code.
int A1800::exchange(const Bytes& request, int failCode, Bytes& reply, tools::DumpMask requestMask,
                    tools::DumpMask replyMask) {
    if (!link_.SendData(request, requestMask)) throw HandshakeError{failCode};
    return link_.ReadData(readTimeout, reply, replyMask);
}

void A1800::identify(std::array<unsigned char, 8>& ticket) {
    const Bytes request{0x20};
    // Three sends at most, with a one-second wait after the first and the second. The sending
    // alone is repeated: a bad reply ends the logon at once.
    for (int send = 1; !link_.SendData(request); ++send) {
        if (send == kIdentSends) throw HandshakeError{kIdentNotAcknowledged};
        tools::sleepMs(kIdentRepeatWait);
    }
    Bytes reply;
    // The exact size also guarantees that the ticket bytes copied below exist.
    if (link_.ReadData(readTimeout, reply, {kTicketAt, kTicketSize}) != kIdentReplySize) {
        throw HandshakeError{kIdentReplyBad};
    }
    std::copy_n(reply.begin() + kTicketAt, kTicketSize, ticket.begin());
    std::fill_n(reply.begin() + kTicketAt, kTicketSize, 0);
}

void A1800::negotiate() {
    // No baud rate, packets of 128 bytes, at most 5 packets.
    Bytes reply;
    // The bytes 0x00 0x80 are the packet size, 128. The longest table read in the readers is
    // worked out from it, so the two must change together.
    int size = exchange({0x60, 0x00, 0x80, 0x05}, kNegotiateNotAcknowledged, reply);
    if (size != kNegotiateReplySize || !served(reply, size)) throw HandshakeError{kNegotiateRefused};
}

// Thirteen bytes whatever the name: the code, two zero bytes and ten characters. AB is followed by
// eight blanks, and a longer name is cut.
Bytes A1800::logonRequest(const std::string& user) {
    Bytes request{0x50, 0x00, 0x00};
    std::string name = user.substr(0, kUserNameSize);
    name.resize(kUserNameSize, ' ');
    request.insert(request.end(), name.begin(), name.end());
    return request;
}

void A1800::logon() {
    Bytes reply;
    int size = exchange(logonRequest(tools::pluginSetting("a1800_user", "QV")), kLogonNotAcknowledged, reply);
    // A refusal is as long as an acceptance: only the response code tells them apart.
    if (!served(reply, size)) throw HandshakeError{kLogonRefused};
}

Bytes A1800::authenticationRequest(const std::string& password, const unsigned char* ticket) {
    std::array<unsigned char, 8> key = PwdToArray(password);
    unsigned char cipher[kTicketSize];
    // desBlock works in place, so the caller's ticket is copied first.
    std::copy_n(ticket, kTicketSize, cipher);
    desBlock(key.data(), cipher, true);
    // The 0x09 counts what follows it: the byte 0x01 and the eight enciphered bytes. These start
    // at index 3, where kCipherInRequest hides them in the dump.
    Bytes request{0x53, 0x09, 0x01};
    request.insert(request.end(), cipher, cipher + kTicketSize);
    key.fill(0);
    std::fill_n(cipher, kTicketSize, 0);
    return request;
}

void A1800::authenticate(const std::array<unsigned char, 8>& ticket) {
    Bytes request = authenticationRequest(password, ticket.data());
    Bytes reply;
    int size = exchange(request, kAuthNotAcknowledged, reply, kCipherInRequest, kAuthDataInReply);
    // Wiped before the reply is judged, so a refusal leaves no cipher in the buffer either.
    std::fill(request.begin(), request.end(), 0);
    if (size != kAuthReplySize || !served(reply, size)) throw HandshakeError{kAuthRefused};
}

// Sends nothing and leaves loggedOn_ as it is; another logon with the same object needs init
// first.
void A1800::CloseSession() { tools::sleepMs(kCloseWait); }

long A1800::tableTime(const Bytes& table, long reference) {
    return table.size() < 6 ? 0
                            : Utils::GetDateTime(table.data(), 0, 6, 0, tools::ClockTimeEvidence::nearest(reference));
}

long A1800::getTime() {
    Bytes table;
    // The host's time settles which showing of a repeated autumn hour is meant, so it has to be
    // right to within that hour.
    long t = link_.ReadTable(table, kClockTable, FULL_READ, 0, 0) > 0 ? tableTime(table, tools::now()) : 0;
    if (t <= 0) {
        toLog("Ошибка чтения даты-времени", tools::MSG_ERROR);
        return 0;
    }
    meterClock_.read(t, tools::now());
    return t;
}

void A1800::SetTime() {}

}  // namespace protocol
