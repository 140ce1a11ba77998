/*
 * Speaks the client side of SMTP over one IPv4 TCP socket and streams a MIME message with
 * attachments through it. A session runs connect, greeting, HELO or EHLO, MAIL FROM, RCPT TO,
 * DATA, the message, the end of data and QUIT; recipients and attachments are queued before the
 * steps that use them. Replies all come in through readLine, which leaves code, separator and text
 * in members that the calling step then judges. Waits become absolute deadlines, so a reply of
 * many lines shares one time budget. File content is dot-stuffed or turned into base64 chunk by
 * chunk on its way to writeLine.
 */
#include "smtpclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "base64.h"
#include "clock/clock.h"
#include "clock/descriptorwait.h"
#include "mailheader.h"

namespace connection {

namespace {

// Longest reply line kept; the rest of a longer line is read and dropped.
constexpr std::size_t kMaxLineText = 8191;
constexpr std::size_t kMaxAttachmentField = 1023;
constexpr int kMaxGreetingLines = 99;
constexpr int kMaxReplyLines = 1000;
constexpr std::size_t kTextChunk = 64 * 1024;
// A multiple of kBase64LineBytes, so that chunks encoded one by one join into an unbroken run of
// whole lines.
constexpr std::size_t kBase64Chunk = kBase64LineBytes * 1024;
long long deadlineAfter(int waitMs) { return tools::elapsedMs() + waitMs; }

// Whether the socket is ready for events before the deadline of the clock seam.
bool readyBefore(int fd, short events, long long deadlineMs) { return tools::readyBefore(fd, events, deadlineMs) == 1; }

std::string lowerCase(std::string text) {
    // The cast matters: std::tolower is undefined for a negative char, which a byte from 0x80 up
    // may be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool containsNoCase(const std::string& text, const std::string& part) {
    return lowerCase(text).find(lowerCase(part)) != std::string::npos;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// Callers decide what an empty piece means.
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // Without a further comma the count is npos - start, which substr cuts down to the rest of
        // the text.
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

std::string fileNameOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The same clock value gives the same boundary. The base64 alphabet includes "/", which is why
// smtpMail puts the boundary in quotes in the Content-type header.
std::string makeBoundary() {
    std::minstd_rand generator(static_cast<unsigned>(tools::now()));
    std::string boundary;
    for (int i = 0; i < 16; ++i) boundary += kBase64Alphabet[generator() % 64];
    return boundary;
}

// Text inside the mail data: every line end (CR LF, LF or a lone CR) becomes
// CR LF, and a line that starts with "." gets a second one, so no content can
// end the data early or be read as a command.
class DataLines {
public:
    // State carries over between calls, so a CR at the end of one chunk and the LF at the start of
    // the next still count as one line end.
    std::string feed(const char* data, std::size_t size) {
        std::string out;
        out.reserve(size + size / 16);
        for (std::size_t i = 0; i < size; ++i) put(out, data[i]);
        return out;
    }
    bool atLineStart() const { return atLineStart_; }

private:
    void put(std::string& out, char c) {
        // The CR has already written the full CR LF, so the LF of the pair is dropped. For example
        // "a", CR, LF, ".b" comes out as "a", CR LF, "..b".
        bool lfOfCrLf = afterCr_ && c == '\n';
        afterCr_ = c == '\r';
        if (lfOfCrLf) return;
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            atLineStart_ = true;
            return;
        }
        if (atLineStart_ && c == '.') out += '.';
        out += c;
        atLineStart_ = false;
    }

    // Content starts on a fresh line, so a dot as its very first byte is doubled too.
    bool atLineStart_ = true;
    bool afterCr_ = false;
};

// What a text file holds beyond plain 7-bit lines: such bytes cannot travel
// as mail text unchanged.
class TextBytes {
public:
    void feed(const unsigned char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) put(data[i]);
    }
    bool sevenBit() const { return sevenBit_; }
    // The charset that names the bytes: UTF-8 when they are that, else
    // the label for 8-bit text of an unknown charset.
    std::string eightBitCharset() const { return utf8_ && pending_ == 0 ? "utf-8" : "unknown-8bit"; }

private:
    // Follows UTF-8 with pending_, the count of continuation bytes still due: 0xD0 sets it to 1
    // and a following 0x9F brings it back to 0. An ASCII byte or a new lead byte while some are
    // due marks the text as not UTF-8.
    void put(unsigned char c) {
        // A NUL counts as unfit for plain mail text as well, so one NUL in an ASCII file sends it
        // as base64.
        if (c == 0 || c >= 0x80) sevenBit_ = false;
        if (c < 0x80) {
            if (pending_ != 0) utf8_ = false;
            pending_ = 0;
        } else if (c < 0xC0) {
            if (pending_ == 0) utf8_ = false;
            else --pending_;
        } else {
            // 0xC0, 0xC1 and bytes above 0xF4 never occur in UTF-8.
            if (pending_ != 0 || c < 0xC2 || c > 0xF4) utf8_ = false;
            pending_ = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        }
    }

    bool sevenBit_ = true;
    bool utf8_ = true;
    int pending_ = 0;
};

// Reads the file through and winds it back.
std::optional<TextBytes> scanText(std::FILE* file) {
    TextBytes bytes;
    std::vector<unsigned char> chunk(kTextChunk);
    for (;;) {
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (std::ferror(file)) return std::nullopt;
        bytes.feed(chunk.data(), got);
        if (got < chunk.size()) break;
    }
    // The body is read from the same stream afterwards, so without the rewind it would go out
    // empty.
    if (std::fseek(file, 0, SEEK_SET) != 0) return std::nullopt;
    return bytes;
}

bool resolve(const std::string& server, int port, sockaddr_in& address) {
    if (port <= 0 || port > 65535) return false;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted address needs no lookup; for any other text the first IPv4 address found is taken.
    if (inet_pton(AF_INET, server.c_str(), &address.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// A connect that gives up after timeoutMs; the socket is blocking afterwards.
bool connectWithin(int fd, const sockaddr_in& address, int timeoutMs) {
    // The saved flags are put back only on success; after a failure the caller closes the socket
    // anyway.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return false;
        int error = 0;
        socklen_t length = sizeof error;
        // POLLOUT says only that the attempt has ended, for better or worse; SO_ERROR tells which,
        // with 0 for a standing connection.
        if (!readyBefore(fd, POLLOUT, deadlineAfter(timeoutMs)) ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error)
            return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

// Closes without a QUIT; a caller that wants an orderly end calls smtp_QUIT first.
SmtpClient::~SmtpClient() { smtpClose(); }

void SmtpClient::setTimeouts(int connectMs, int replyMs) {
    // Filled by position: connectMs first, then the five other waits in the order Waits declares
    // them. A change to that struct must be matched here.
    waits_ = Waits{connectMs, replyMs, replyMs, replyMs, replyMs, replyMs};
}

int SmtpClient::smtpConnect(const std::string& server, int port) {
    smtpClose();
    sockaddr_in address;
    if (!resolve(server, port, address)) {
        std::fprintf(stderr, " Invalid address: %s\n", server.c_str());
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, " Could not create socket\n");
        return -1;
    }
    if (!connectWithin(fd, address, waits_.connectMs)) {
        close(fd);
        return -1;
    }
    // Set only once the connection stands, so isConnected never reports a half-open attempt.
    socket_ = fd;
    return socket_;
}

// May be called repeatedly. Unread bytes go too, or the next server's greeting would be read from
// the old connection's leftovers. Recipients, attachments and the last refusal stay.
void SmtpClient::smtpClose() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    received_.clear();
    receivedPos_ = 0;
    esmtp_ = false;
    capabilities_.clear();
}

// Throws away what received_ holds, so it may be called only once every byte there has been
// consumed.
bool SmtpClient::fillReceiveBuffer(long long deadlineMs) {
    if (socket_ < 0) return false;
    received_.clear();
    receivedPos_ = 0;
    char buffer[4096];
    for (;;) {
        if (!readyBefore(socket_, POLLIN, deadlineMs)) return false;
        ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the server closed the connection, which counts as a failure like an
        // error does.
        if (got <= 0) return false;
        received_.assign(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

int SmtpClient::read_smtp_line() { return readLine(deadlineAfter(waits_.commandMs)); }

// Takes bytes up to the next LF and leaves the rest in received_, since one recv may bring several
// lines. The code is reset first, so every failure leaves it at -1.
int SmtpClient::readLine(long long deadlineMs) {
    code_ = -1;
    separator_ = 0;
    text_.clear();
    std::string line;
    for (;;) {
        if (receivedPos_ >= received_.size() && !fillReceiveBuffer(deadlineMs)) return -1;
        char c = received_[receivedPos_++];
        if (c == '\n') break;
        if (c != '\r' && line.size() < kMaxLineText) line += c;
    }
    // The code, the separator and at least one character of text must be there: "250 OK" passes,
    // "250 " does not. The lines below index into the text on the strength of this.
    if (line.size() <= 4) return -1;
    if (!std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    code_ = std::atoi(line.substr(0, 3).c_str());
    separator_ = line[3];
    text_ = line.substr(4);
    return 0;
}

// The whole reply, however many lines, within the step's wait.
int SmtpClient::readReply(long long deadlineMs) {
    int result = readLine(deadlineMs);
    replyText_ = text_;
    // "250-A" followed by "250 B" leaves "A B" in replyText_, but only "B" in text_; code_ is that
    // of the last line read.
    for (int more = 0; result == 0 && separator_ == '-' && more < kMaxReplyLines; ++more) {
        result = readLine(deadlineMs);
        if (result == 0) replyText_ += " " + text_;
    }
    return result;
}

int SmtpClient::keepRefusal(const std::string& recipient) {
    // Without a code, replyText_ may be left from an earlier reply or be cut short, so no text is
    // kept.
    refusal_ = Refusal{code_, code_ < 0 ? "" : replyText_, recipient};
    return -1;
}

int SmtpClient::read_greetings() {
    esmtp_ = false;
    const long long deadline = deadlineAfter(waits_.greetingMs);
    int result = readLine(deadline);
    if (result != 0) return result;
    if (code_ != 220) return -1;
    esmtp_ = containsNoCase(text_, "ESMTP");
    for (int further = 1; separator_ == '-'; ++further) {
        result = readLine(deadline);
        if (result != 0) return result;
        if (further > kMaxGreetingLines) return -1;
        if (containsNoCase(text_, "ESMTP")) esmtp_ = true;
    }
    return result;
}

int SmtpClient::say_helo(const std::string& hostName) {
    capabilities_.clear();
    writeLine(std::string(esmtp_ ? "EHLO" : "HELO") + " " + hostName + "\r\n");
    const long long deadline = deadlineAfter(waits_.commandMs);
    int result = readLine(deadline);
    if (result != 0 || code_ != 250) return -1;
    for (int more = 0; separator_ == '-' && more < kMaxReplyLines; ++more) {
        result = readLine(deadline);
        if (result != 0) break;
        // Only lines after the first are kept, as the first one carries the server's own greeting
        // and no capability.
        capabilities_.push_back(text_);
    }
    return result;
}

bool SmtpClient::check_server_cap(const std::string& name) const {
    // An empty name is found in every line, so it would match any capability.
    if (name.empty()) return false;
    // Matches any part of a line regardless of case: both "auth" and "login" are found in "AUTH
    // LOGIN PLAIN".
    return std::any_of(capabilities_.begin(), capabilities_.end(),
                       [&](const std::string& line) { return containsNoCase(line, name); });
}

bool SmtpClient::writeLine(const std::string& text) { return writeLine(text, waits_.commandMs); }

// A server that stops reading fails the write once the time-out has passed
// since it began, however many bytes it took meanwhile.
bool SmtpClient::writeLine(const std::string& text, int waitMs) {
    const long long deadline = deadlineAfter(waitMs);
    std::size_t done = 0;
    // An empty text succeeds without touching the socket, even when there is no connection.
    while (done < text.size()) {
        if (socket_ < 0 || !readyBefore(socket_, POLLOUT, deadline)) return false;
        // The socket is blocking, so without MSG_DONTWAIT a large send could hang past the
        // deadline. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that ends
        // the process.
        ssize_t put = ::send(socket_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (put <= 0) return false;
        // The send may take only a part: if 40000 of 65536 bytes went, the next round offers the
        // other 25536.
        done += static_cast<std::size_t>(put);
    }
    return true;
}

int SmtpClient::command(const std::string& line) { return command(line, waits_.commandMs); }

int SmtpClient::command(const std::string& line, int waitMs) {
    // The write and the reply each get the full wait, so a command can last up to twice waitMs.
    if (!writeLine(line, waitMs) || readReply(deadlineAfter(waitMs)) != 0) {
        // After a failed write code_ would still hold the previous reply's code.
        code_ = -1;
        return -1;
    }
    return code_;
}

bool SmtpClient::isHeaderSafe(const std::string& value) {
    // The length of 3 is needed, as the NUL would otherwise end the literal. A line break in a
    // value would start a header or command of its own.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool SmtpClient::isPlainAddress(const std::string& address) {
    return !address.empty() && isHeaderSafe(address) && isAscii(address) &&
           address.find_first_of(" \t<>") == std::string::npos;
}

// Anything else would need SMTPUTF8 in the envelope and raw UTF-8 in the head.
bool SmtpClient::isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int SmtpClient::addAddressToList(const std::string& list, const std::string& label) {
    std::vector<Recipient> found;
    // Pieces are not trimmed, so a blank after a comma makes its piece, and with it the list,
    // refused.
    for (const std::string& piece : splitAtCommas(list)) {
        if (piece.empty()) continue;
        if (!isPlainAddress(piece)) {
            refused_ = piece;
            return -1;
        }
        found.push_back({label, piece});
    }
    // Joined only after the whole list has passed, so a refusal leaves recipients_ as it was.
    recipients_.insert(recipients_.end(), found.begin(), found.end());
    return 0;
}

int SmtpClient::add_attachment_to_list(const std::string& text) {
    if (text.empty()) return -1;
    std::vector<std::string> fields = splitAtCommas(text);
    if (fields.size() > 3) return -1;
    for (const std::string& field : fields) {
        if (field.empty() || field.size() > kMaxAttachmentField) return -1;
    }
    std::string type = fields.size() > 1 ? fields[1] : "application/octet-stream";
    // Only a first letter "i" gives inline; any other disposition becomes "attachment". The loop
    // above has ruled out empty fields, so index 0 exists.
    bool inlined = fields.size() > 2 && fields[2][0] == 'i';
    return addAttachment(fields[0], type, inlined ? "inline" : "attachment");
}

int SmtpClient::addAttachment(const std::string& path, const std::string& contentType,
                              const std::string& disposition) {
    if (path.empty() || !isHeaderSafe(path) || contentType.empty() || !isHeaderSafe(contentType))
        return -1;
    // Non-blocking, so that a named pipe cannot hold the open; only regular files go.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    std::FILE* file = nullptr;
    // The check is made on the open descriptor, so it concerns the very file that will be sent.
    // fdopen comes last: if it fails, the descriptor is still ours to close, and after it succeeds
    // the stream owns it.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !(file = fdopen(fd, "rb"))) {
        close(fd);
        return -1;
    }
    Attachment attachment{path, fileNameOf(path), contentType, disposition,
                          std::unique_ptr<std::FILE, FileCloser>(file)};
    attachments_.push_back(std::move(attachment));
    return 0;
}

// Closes the files as well, since each entry owns its stream.
void SmtpClient::clear_attachments() { attachments_.clear(); }

int SmtpClient::smtp_MAIL_FROM(const std::string& sender) {
    // An address refused here never reaches the server, so the refusal must not carry an earlier
    // reply's code.
    code_ = -1;
    if (!isPlainAddress(sender)) return keepRefusal();
    return command("MAIL FROM: <" + sender + ">\r\n") == 250 ? 0 : keepRefusal();
}

int SmtpClient::smtp_RCPT_TO() {
    const char* notify = std::getenv("NOTIFY_RCPT");
    for (const Recipient& recipient : recipients_) {
        std::string line = notify ? "RCPT TO: " + recipient.address + " " + notify + "\r\n"
                                  : "RCPT TO: <" + recipient.address + ">\r\n";
        if (command(line) != 250) {
            // Must come before the RSET, whose own reply overwrites code_ and replyText_. One
            // refused recipient abandons the whole envelope.
            keepRefusal(recipient.address);
            command("RSET\r\n");
            return -1;
        }
    }
    return 0;
}

int SmtpClient::smtp_DATA() { return command("DATA\r\n", waits_.dataStartMs) == 354 ? 0 : keepRefusal(); }

int SmtpClient::smtpMail(const std::string& to, const std::string& sender,
                         const std::string& subject, const std::string& text) {
    // Checked before anything is written, so this failure leaves no partial message on the wire.
    if (!isHeaderSafe(to) || !isHeaderSafe(sender) || !isHeaderSafe(subject)) return -1;
    std::string boundary = makeBoundary();
    std::string head = unstructuredHeader("Subject", subject) + "From: " + sender + "\r\n" +
                       addressListHeader("To", to) + "Content-type: multipart/mixed; boundary=\"" + boundary +
                       "\"\r\n" + "Mime-version: 1.0\r\n" + "\r\n";
    if (!text.empty()) {
        head += "\r\n--" + boundary + "\r\n" + "Content-Type: text/plain; charset=" + charset_ +
                "\r\n" + "Content-Disposition: inline\r\n" + "\r\n" +
                DataLines().feed(text.data(), text.size()) + "\r\n\r\n";
    }
    if (!writeLine(head, waits_.dataBlockMs)) return -1;
    // The head ends with a line end with or without a text part, so the first attachment's
    // boundary needs no extra one.
    atLineStart_ = true;
    for (Attachment& attachment : attachments_) {
        if (!sendAttachment(attachment, boundary)) return -1;
    }
    return writeLine("\r\n--" + boundary + "--\r\n", waits_.dataBlockMs) ? 0 : -1;
}

// Text of 7-bit lines goes as it is, in the charset set for the message.
// Other text (a maket with Cyrillic names) keeps its bytes in base64 and
// names their charset, so a mail reader shows what was written.
bool SmtpClient::sendAttachment(Attachment& attachment, const std::string& boundary) {
    // The type must match exactly apart from case; "text/plain; charset=x" is treated like any
    // other type and goes as base64.
    bool text = lowerCase(attachment.contentType) == "text/plain";
    std::string charset = charset_;
    bool base64 = !text;
    if (text) {
        // The whole file is scanned ahead because the part's head must name charset and encoding
        // before the first body byte goes out.
        std::optional<TextBytes> scanned = scanText(attachment.file.get());
        if (!scanned) return false;
        if (!scanned->sevenBit()) {
            charset = scanned->eightBitCharset();
            base64 = true;
        }
    }
    // A text body that did not end its last line must not swallow the boundary.
    std::string head = atLineStart_ ? "" : "\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Type: ";
    head += text ? "text/plain; charset=" + charset
                 : attachment.contentType + "; name=" + attachment.fileName;
    head += "\r\n";
    head += "Content-Disposition: " + attachment.disposition + "; filename=\"" +
            attachment.fileName + "\"\r\n";
    head += base64 ? "Content-Transfer-Encoding: base64\r\n\r\n" : "\r\n";
    if (!writeLine(head, waits_.dataBlockMs)) return false;
    return base64 ? sendBase64Body(attachment.file.get()) : sendTextBody(attachment.file.get());
}


bool SmtpClient::sendBase64Body(std::FILE* file) {
    std::vector<unsigned char> chunk(kBase64Chunk);
    for (;;) {
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (std::ferror(file)) return false;
        if (got > 0 && !writeLine(base64Lines(chunk.data(), got), waits_.dataBlockMs)) return false;
        // fread falls short only at the end of the file. A file that fills its last chunk exactly
        // takes one more read of 0 bytes, which writes nothing.
        if (got < chunk.size()) break;
    }
    atLineStart_ = true;
    return true;
}

bool SmtpClient::sendTextBody(std::FILE* file) {
    // One converter serves the whole file, so line ends and leading dots are recognised across
    // chunk edges.
    DataLines lines;
    std::vector<char> chunk(kTextChunk);
    for (;;) {
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
        if (std::ferror(file)) return false;
        if (got > 0 && !writeLine(lines.feed(chunk.data(), got), waits_.dataBlockMs)) return false;
        if (got < chunk.size()) break;
    }
    // A file ending in "abc" without a line end gives false here, and the next part's head then
    // starts with CR LF. An empty file gives true.
    atLineStart_ = lines.atLineStart();
    return true;
}

// Written raw, as DataLines would double the dot. The leading CR LF puts the dot on a line of its
// own even after an unfinished line.
int SmtpClient::smtpEom() { return command("\r\n.\r\n", waits_.dataEndMs) == 250 ? 0 : keepRefusal(); }

int SmtpClient::smtp_QUIT() {
    // The answer is ignored: the connection is closed and 0 returned whether or not the server
    // replied.
    command("QUIT\r\n");
    smtpClose();
    return 0;
}

}  // namespace connection
