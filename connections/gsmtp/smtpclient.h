#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace connection {

// Plain SMTP over TCP: one connection and one message at a time. The message
// is MIME multipart/mixed with a short text part and file attachments, sent
// straight from the files, so an attachment is never held in memory whole.
class SmtpClient {
public:
    // How long a step waits for its reply, and a write for its bytes to go,
    // unless setTimeouts says otherwise: what RFC 5321 (4.5.3.2) has a
    // client wait at least. A server answers the end of the data only once
    // the message is safe with it: a client that gave up sooner would mail
    // the message again. The waits run on the clock seam.
    struct Waits {
        int connectMs = 30 * 1000;
        int greetingMs = 5 * 60 * 1000;
        int commandMs = 5 * 60 * 1000;    // EHLO, AUTH, MAIL, RCPT, RSET, QUIT
        int dataStartMs = 2 * 60 * 1000;  // the reply to DATA
        int dataBlockMs = 3 * 60 * 1000;  // each write of the message
        int dataEndMs = 10 * 60 * 1000;   // the reply to the end of the data
    };

    SmtpClient() = default;
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // The longest wait for the connect, and for each reply or write whatever its step.
    void setTimeouts(int connectMs, int replyMs);

    // The server is a dotted IPv4 address or a host name. Returns the socket or -1.
    int smtpConnect(const std::string& server, int port);
    bool isConnected() const { return socket_ >= 0; }
    void smtpClose();

    // 0, or -1 when there is no 220 greeting or it runs past 99 further lines.
    int read_greetings();
    // EHLO after an ESMTP greeting, HELO otherwise; collects the capabilities.
    int say_helo(const std::string& hostName);
    bool check_server_cap(const std::string& name) const;
    bool isEsmtp() const { return esmtp_; }
    const std::vector<std::string>& capabilities() const { return capabilities_; }

    // One reply line within a command's wait: 0, or -1 (code -1) on a
    // failed, timed-out or short line.
    int read_smtp_line();
    int getSmtpCode() const { return code_; }
    char getSeparator() const { return separator_; }
    const std::string& getReplyText() const { return text_; }

    // Sends the text as it is within a command's wait; false when the
    // connection failed.
    bool writeLine(const std::string& text);
    // Sends one command line and reads its whole reply within a command's
    // wait: the reply code or -1.
    int command(const std::string& line);

    void setCharset(const std::string& charset) { charset_ = charset; }

    // Adds every non-empty piece of a comma-separated list. A piece that is
    // no plain address (a blank, "<", ">", a line break or NUL in it) refuses
    // the whole list: -1 and nothing added.
    int addAddressToList(const std::string& list, const std::string& label);
    // The piece that made addAddressToList refuse its list.
    const std::string& refusedAddress() const { return refused_; }
    // "path", "path,type" or "path,type,disposition". The file is opened here,
    // so a file that cannot be read is refused before the envelope is sent.
    int add_attachment_to_list(const std::string& text);
    int addAttachment(const std::string& path, const std::string& contentType,
                      const std::string& disposition);
    void clear_attachments();
    void clear_recipients() { recipients_.clear(); }
    std::size_t recipientCount() const { return recipients_.size(); }
    std::size_t attachmentCount() const { return attachments_.size(); }

    // The reply that refused the last of MAIL FROM, RCPT TO, DATA or the end
    // of data: its code (-1 when none came: the connection was lost or the
    // wait ran out), its lines' texts and, at RCPT TO, the recipient
    // refused. Kept past the RSET that follows a refused recipient.
    struct Refusal {
        int code = -1;
        std::string text;
        std::string recipient;
    };
    const Refusal& refusal() const { return refusal_; }

    int smtp_MAIL_FROM(const std::string& sender);
    int smtp_RCPT_TO();
    int smtp_DATA();
    // Headers, text part and attachments, after DATA was accepted. -1 when a
    // header value holds a line break or an attachment cannot be read to its
    // end: the message must then be abandoned, never ended.
    int smtpMail(const std::string& to, const std::string& sender, const std::string& subject,
                 const std::string& text);
    // The end of data: 0 only when the server accepted the message (250).
    int smtpEom();
    // QUIT, then the connection is closed.
    int smtp_QUIT();

    // Values that may go into a header or command line.
    static bool isHeaderSafe(const std::string& value);
    // Printable ASCII without blanks or angle brackets.
    static bool isPlainAddress(const std::string& address);
    static bool isAscii(const std::string& text);

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    struct Attachment {
        std::string path;
        std::string fileName;
        std::string contentType;
        std::string disposition;
        std::unique_ptr<std::FILE, FileCloser> file;
    };
    struct Recipient {
        std::string label;
        std::string address;
    };

    // The deadlines are times of the clock seam's monotonic clock.
    int readLine(long long deadlineMs);
    int readReply(long long deadlineMs);
    bool writeLine(const std::string& text, int waitMs);
    int command(const std::string& line, int waitMs);
    // Keeps the reply just read as the refusal: -1.
    int keepRefusal(const std::string& recipient = "");
    bool fillReceiveBuffer(long long deadlineMs);
    bool sendAttachment(Attachment& attachment, const std::string& boundary);
    bool sendBase64Body(std::FILE* file);
    bool sendTextBody(std::FILE* file);

    int socket_ = -1;
    Waits waits_;
    std::string received_;
    std::size_t receivedPos_ = 0;

    int code_ = -1;
    char separator_ = 0;
    std::string text_;
    std::string replyText_;  // every line of the last reply read whole
    Refusal refusal_;
    bool esmtp_ = false;
    bool atLineStart_ = true;  // whether the body sent so far ends with a line end
    std::string charset_ = "us-ascii";
    std::vector<std::string> capabilities_;
    std::vector<Recipient> recipients_;
    std::string refused_;
    std::vector<Attachment> attachments_;
};

}  // namespace connection
