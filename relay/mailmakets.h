#pragma once

#include <memory>
#include <optional>
#include <string>

#include "connectionsmanager.h"
#include "dbman.h"
#include "followeddatabase.h"
#include "imaket.h"
#include "ioutprotocol.h"
#include "oweddays.h"

namespace outprotocol {
namespace mailmakets {

// The upward protocol of a mail port: once a period it forms the maket of the
// previous local day and hands it to the port's mail connection plug-in.
// sendMakets mails the maket of a chosen day at once (the web page's maket on
// demand). Either pointer may be null: Init then makes its own.
class MailMakets : public ioutprotocol {
public:
    MailMakets(tools::ConfigLoader* config, tools::Logger* log, int portNumber);
    ~MailMakets() override;

    // 0 when ready to send, -1 on a failure (logged, except for the maket
    // type Maket4024), -2 when the configuration cannot be loaded,
    // kDataBaseReadFailed when the port's rows could not be read (logged).
    // name is the sender of the log lines and the stem of an own log file.
    int Init(const std::string& name);
    static constexpr int kDataBaseReadFailed = -3;

    // The periodic loop: 0 when Init fails, 1 when the mail connection cannot
    // be established; otherwise it never returns. A failed read of the port
    // is tried again a minute later; a maket that cannot be formed, or that
    // the mail server refuses for now, after growing waits. The days owed
    // are kept for a restarted worker.
    int startAsClient() override;
    // When the worker began, on the monotonic clock (the construction
    // without it): a port that owes nothing yet owes the day due then, as
    // the trusted date puts that moment.
    void owesFrom(long long workerStartMs) { workerStartMs_ = workerStartMs; }
    int startAsServer() override { return 0; }
    std::string getProtocolName() override { return "MailMakets"; }
    std::string getProtocolVersion() override { return "MailMakets v1.0.2"; }

    // Forms and mails the maket of the day starting at the local midnight
    // day; true only when the mail connection accepted it.
    bool sendMakets(long day);
    bool sendMakets(long day, int portNumber);

private:
    enum class Mailed { Sent, RefusedForNow, RefusedForGood, NoConnection };

    void release();
    int chooseMaket();
    // The first column of the port's row for sql, "" when there is none;
    // nothing (logged) when the read failed.
    std::optional<std::string> portText(const char* sql, const std::string& what);
    // The port's row, read again a minute later while it cannot be read.
    Ports readPort();
    // Mails the makets due now, oldest first, each on its own schedule: one
    // that cannot be formed, or is refused for now, is tried again after
    // growing waits and holds back no other. A maket that cannot be formed
    // for a day of tries, is refused for good, or whose day is past the data
    // kept is given up. False when the mail connection cannot be had.
    bool sendDueDays(const Ports& port, OwedDays& owed);
    // Forms the maket of the day and, when formed, mails it; nothing when
    // it could not be formed.
    std::optional<Mailed> sendDay(long day, const Ports& port);
    void tryAgainOrGiveUp(long day, OwedDays& owed);
    void giveUp(long day, const std::string& why, OwedDays& owed);
    // Settles the owed days by what the data base keeps and the trusted
    // date, and gives up those past DATABASE_DEEP.
    void reviewDays(OwedDays& owed);
    // Days given up together, said in one line.
    void giveUpDays(const std::optional<DaySpan>& past);
    bool oweYesterday(OwedDays& owed, const tools::TrustedDate& date);
    // A wait of the loop, with the data base let go.
    void pause(long seconds);
    // The maket of the day, or an empty buffer (logged).
    tools::spbyte<char> form(long day);
    Mailed mail(tools::spbyte<char>& maket, const Ports* port);
    void message(const std::string& text, int type);

    std::unique_ptr<tools::DBMan> dbLayer;
    std::unique_ptr<ConnectionManager> connections;
    connection::Connection* mailConnection = nullptr;
    std::unique_ptr<tools::FollowedDataBase> base;
    std::unique_ptr<IMaket> maket;
    bool attachmentMode = false;
    std::string sender;
    long long workerStartMs_;
};

}  // namespace mailmakets
}  // namespace outprotocol
