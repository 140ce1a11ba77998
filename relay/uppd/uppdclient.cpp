/*
 * Runs one UPPD session: reads a day from the data base, connects, logs on and sends the graph and
 * then the energy telegram. SendActiveOBJ drives FlagStateTimer until finished_ is set or the time
 * bound ends the loop; state_ says what to do next, while logOnStep_ says which handler gets the
 * telegram just received. Before a wait, await names what is expected and sets its deadline, which
 * ReadData then uses. Log-on telegrams are checked under framingKey_, data answers under workKey_.
 * Failures go through fail, which closes the connection and ends the session. Init must have
 * succeeded before a session is started.
 */
#include "uppdclient.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "clock/clock.h"
#include "utils.h"

namespace outprotocol {
namespace nUPPD {
namespace {

constexpr long kSessionSeconds = 60;
// This is longer than the session's bound, and ReadData looks at this limit alone, so a session
// that waits in silence can last well beyond 60 s.
constexpr long kReadSeconds = 120;
constexpr int kReceiveTimeoutMs = 1;
constexpr int kSendPauseUs = 180;
constexpr long kIdleWaitMs = 10;
// The two step numbers just tell SendSocketData which telegram to build; they are not handed to
// the builders.
constexpr int kGraphStep = 9;
constexpr int kEnergyStep = 7;
// An opening carries Ns at bytes 12 to 19 and S at bytes 24 to 39.
constexpr int kOpeningBytes = 40 + kDigestBytes;
const char kAwaitOpening[] = "the server's opening telegram";
const char kRefused[] = "bad MAC, the telegram is refused";

// The texts of this client's log are kept in Windows-1251.
const char kReceived[] = "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE ";  // "Получено "
const char kSentDisc[] = "\xCE\xF2\xEF\xF0\xE0\xE2\xE8\xEB\xE8 Disc";
const char kSentLogin[] = "\xCE\xF2\xEF\xF0\xE0\xE2\xE8\xEB\xE8 Login#PSW";
const char kGotDisc[] = "\xCF\xEE\xEB\xF3\xF7\xE8\xEB\xE8 Disc LOGIN$PSW";
const char kGotAuthentication[] =
    "\xCF\xEE\xEB\xF3\xF7\xE8\xEB\xE8 \xEF\xEE\xE4\xF2\xE2\xE5\xF0\xE6\xEB\xE5\xED\xE8\xE5 "
    "\xC0\xD3\xD2\xC5\xCD\xD2\xC8\xD4\xC8\xCA\xC0\xD6\xC8\xC8";
const char kAuthenticationChecked[] =
    "\xCA\xEE\xED\xF2\xF0\xEE\xEB\xFC\xED\xE0\xFF \xF1\xF3\xEC\xEC\xE0 \xF2\xE5\xEB\xE5\xE3\xF0\xE0\xEC\xEC\xFB "
    "\xE0\xF3\xF2\xE5\xED\xF2\xE8\xF4\xE8\xEA\xE0\xF6\xE8\xE8 \xF3\xF1\xEF\xE5\xF8\xED\xEE "
    "\xEF\xF0\xEE\xE2\xE5\xF0\xE5\xED\xE0. \xCF\xE5\xF0\xE5\xF5\xEE\xE4 \xEA \xEE\xE1\xEC\xE5\xED\xF3 "
    "\xE4\xE0\xED\xED\xFB\xEC\xE8.";
const char kSentConfirmation[] =
    "\xCE\xF2\xEF\xF0\xE0\xE2\xE8\xEB\xE8 \xCF\xEE\xE4\xF2\xE2\xE5\xF0\xE6\xE4\xE5\xED\xE8\xE5 Disc";

// The defaults of the settings, documented in Relaymaster.conf.
const char kDefaultKey[] = "00112233445566778899AABBCCDDEEFF";
const char kDefaultN1[] = "1";
const char kDefaultQ1[] = "0123456789ABCDEF0123456789ABCDEF";

// The cast to unsigned char is needed because isxdigit is undefined for negative char values.
bool isHex(const std::string& text, std::size_t digits) {
    if (text.size() != digits) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The text is checked before it is parsed, and a text that fails leaves key as it was. 32 digits
// make the 16 bytes that Set requires.
bool readKey(const std::string& text, THasptype& key) {
    if (!isHex(text, 32)) return false;
    const std::vector<unsigned char> bytes = tools::Converter::parseHexStr(text, 16);
    key.Set(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

// error: errno of a send that failed.
std::string sendFailure(int sent, int planned, int error) {
    // The error number counts just for a negative result; a short send is told by its numbers,
    // such as "10 of 56 bytes sent".
    if (sent < 0 && (error == EPIPE || error == ECONNRESET)) return "the server closed the connection";
    if (sent < 0) return std::strerror(error);
    return std::to_string(sent) + " of " + std::to_string(planned) + " bytes sent";
}

std::string orDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

}  // namespace

cUPPD::cUPPD(tools::ConfigLoader* config, tools::Logger* log, Ports* port) : config_(config), log_(log), port_(port) {
    // strnlen keeps the read inside the array even when the text fills it without a terminating
    // zero.
    const std::string modem(port->modemstr, strnlen(port->modemstr, sizeof port->modemstr));
    // The first @ parts login from password, so a password may itself hold one: "a@b@c" gives
    // login "a" and password "b@c". Without an @ the whole text is the login and the password
    // stays empty.
    const std::size_t at = modem.find('@');
    login_ = modem.substr(0, at);
    if (at != std::string::npos) password_ = modem.substr(at + 1);
    log_->setLogLevel(tools::LEVEL_DEBUG);
}

cUPPD::~cUPPD() {
    // Released by hand so that it goes before db_, which it was built on, whatever the order of
    // the members.
    dataBase_.reset();
    if (net_.getConnectionStatus() == 1) net_.disconnect();
}

bool cUPPD::readSettings() {
    const std::string key = orDefault(config_->getValue("uppd_key"), kDefaultKey);
    const std::string n1 = orDefault(config_->getValue("uppd_n1"), kDefaultN1);
    const std::string q1 = orDefault(config_->getValue("uppd_q1"), kDefaultQ1);
    char* end = nullptr;
    // strtoull reports an overflow through errno and does not clear it on success, so an old error
    // would otherwise make a good number look bad. Trailing characters, as in "12x", are caught by
    // the test of *end.
    errno = 0;
    n1_ = std::strtoull(n1.c_str(), &end, 10);
    if (!readKey(key, framingKey_) || !readKey(q1, q1_) || *end != '\0' || errno != 0 || n1.empty()) {
        DrawLog("UPPD settings uppd_key and uppd_q1 must be 32 hexadecimal digits and uppd_n1 a number", tools::MSG_ERROR);
        return false;
    }
    return true;
}

bool cUPPD::Init() {
    db_ = std::make_unique<tools::DBMan>(config_->getValue("pathtos3"), config_->getValue("pathtologdir"));
    const std::string path = config_->getValue("pathtodb");
    dataBase_ = std::make_unique<tools::FollowedDataBase>(*db_, path);
    if (db_->isReady()) dataBase_->follow();
    // One test covers both a DBMan that is not ready, for which follow was not called, and a data
    // base that could not be opened.
    if (!dataBase_->handle()) {
        DrawLog("Can not find data base file with path: " + path, tools::MSG_ERROR);
        return false;
    }
    if (!readSettings()) return false;
    net_.setExternalParameter(*port_);
    return true;
}

void cUPPD::SendActiveOBJ() { SendActiveOBJ(Day::yesterdayTime(tools::now())); }

// The session's bounds are durations: a clock set meanwhile moves neither.
// The bound ends the steps still to come, not one the server has answered:
// an answer to a data telegram that came as the bound passed is taken.
void cUPPD::SendActiveOBJ(long dayTime) {
    // Taken before the day is read, so the time spent on the data base counts towards the 60 s.
    startMs_ = tools::elapsedMs();
    result_ = kRunning;
    dataSteps_ = 0;
    dayTime_ = dayTime;
    finished_ = false;
    // The object can run several sessions; texts left from the last one would show up in this
    // one's delivery message or failure.
    acknowledged_.clear();
    awaited_.clear();
    nothingToSend_.clear();
    // readDay has already set result_ here, to a failure or to nothing to send, and no connection
    // was opened.
    if (!readDay()) return;
    state_ = Connect;
    while (!finished_ && (!boundPassed() || (state_ == Received && logOnStep_ == 4))) FlagStateTimer();
    // With finished_ still unset, it was the bound that ended the loop and no step has recorded an
    // outcome yet.
    if (!finished_) failAtBound(step());
}

bool cUPPD::boundPassed() const { return tools::elapsedMs() - startMs_ >= kSessionSeconds * 1000; }

// Reports the time really spent, in whole seconds cut down: 61999 ms reads as 61 s.
void cUPPD::failAtBound(const std::string& step) {
    fail(step, "the session's " + std::to_string(kSessionSeconds) + " s were up after " +
                   std::to_string((tools::elapsedMs() - startMs_) / 1000) + " s");
}

// The upper server is called only for a day there is something of: a day
// whose rows are not stored (a feeder that is dead, a meter read late) costs
// it no log-on. The data base is let go before the session.
bool cUPPD::readDay() {
    dataBase_->follow();
    DayReader reader(*db_, dataBase_->handle());
    const Day day = Day::of(dayTime_);
    // Holds the first read that failed; once it is set the later reads are skipped, so the reason
    // in reader still belongs to it.
    const char* failedRead = nullptr;
    object_ = reader.GetFirstPossibleObject();
    // GetFirstPossibleObject gives -1 both for no object and for a failed read, so failed() has to
    // decide between them.
    if (reader.failed()) failedRead = "the UPPD objects";
    graphs_.clear();
    if (!failedRead && object_ >= 0) {
        graphs_ = reader.graphs(day, object_, kGraphSlots);
        if (reader.failed()) failedRead = "the day's graph";
    }
    energies_.clear();
    // The graphs decide whether there is a day to send. Energies without any graph are not even
    // read, while graphs without energies still make a session, whose energy step is then skipped.
    if (!failedRead && !graphs_.empty()) {
        energies_ = reader.energies(day, object_);
        if (reader.failed()) failedRead = "the day's energy";
    }
    // Let go before the failure check so that both outcomes release it. The reader stays in scope,
    // and its failure text can still be read below.
    dataBase_->letGo();
    // Half a day sent as the whole one would be taken for it.
    if (failedRead) {
        fail(std::string("reading ") + failedRead + " from the data base", reader.failure());
        return false;
    }
    if (object_ < 0) {
        nothingToSend_ = "the data base holds no UPPD object (Can't retrieve ObjectAlias from DB.)";
    } else if (graphs_.empty()) {
        nothingToSend_ = "the data base holds no rows of it for object " + std::to_string(object_) + " yet";
    }
    if (nothingToSend_.empty()) return true;
    // A day without rows is no failure: fail is not called, so no error is logged and the caller
    // finds the reason in nothingToSend_.
    result_ = kNothingToSend;
    return false;
}

// Carries out one state per call. The handlers set the next state themselves, and some go further
// within the same call, as Connected does by reading at once.
void cUPPD::FlagStateTimer() {
    switch (state_) {
        case Connect:
            if (net_.connecting()) {
                state_ = Connected;
                DrawLog("Connect", tools::MSG_DEBUG);
            } else {
                state_ = Failed;
            }
            break;
        case Failed:
            state_ = Idle;
            DrawLog("Can't connect with UPPD-server!", tools::MSG_INFO);
            fail("connecting", net_.getLastError());
            // Must follow fail, which sets kFailed; the other order would lose the difference
            // between no connection and a failed session.
            result_ = kNoConnection;
            break;
        case Connected:
            // Step 0 sends the first telegram to onOpening; a step left from an earlier session
            // would pick the wrong handler.
            logOnStep_ = 0;
            workKey_ = framingKey_;
            await(kAwaitOpening);
            ReadData();
            break;
        case Read:
            // The deadline is the one await set, so coming back here after a dropped telegram does
            // not lengthen the wait.
            ReadData();
            break;
        case Received:
            onTelegram();
            break;
        case Idle:
            // Nothing more happens until the session's time is up.
            tools::sleepMs(kIdleWaitMs);
            break;
    }
}

// A closed connection ends the wait at once; bytes that are no telegram, or
// the start of one that never completes, are named in the failure.
bool cUPPD::ReadData() {
    // The area's count runs on over its whole life, so the difference gives what this wait alone
    // threw away.
    const long droppedBefore = received_.dropped();
    bool closed = false;
    while (!closed && tools::elapsedMs() < readUntilMs_) {
        // Looks at the held bytes before receiving, because one receive may have brought two
        // telegrams and the server might send nothing more.
        if (received_.takeTelegram(telegram_)) {
            state_ = Received;
            return true;
        }
        // A full area is not offered to receive, where a request for 0 bytes could not be told
        // from silence.
        const int count = received_.freeBytes() > 0
                              ? net_.receive(kReceiveTimeoutMs, received_.freeSpace(), received_.freeBytes())
                              : 0;
        if (count > 0) {
            DrawLog(kReceived + std::to_string(count), tools::MSG_DEBUG);
            received_.added(count);
        } else if (count < 0) {
            closed = true;
        } else {
            tools::sleepMs(kIdleWaitMs);
        }
    }
    // A last look: the final bytes may have been added just as the time ran out, after which the
    // loop does not test them.
    if (received_.takeTelegram(telegram_)) {
        state_ = Received;
        return true;
    }
    fail(awaited_, whyNoTelegram(closed, received_.dropped() - droppedBefore));
    return false;
}

std::string cUPPD::whyNoTelegram(bool closed, long dropped) const {
    std::string bytes;
    // A begun telegram says more than dropped bytes and goes first. With 30 bytes of a 56-byte
    // telegram held, the text is "a cut telegram (30 of 56 bytes)"; with fewer than 8 held, the
    // announced length is unknown and left out.
    if (received_.held() > 0) {
        bytes = "a cut telegram (" + std::to_string(received_.held()) +
                (received_.announced() > 0 ? " of " + std::to_string(received_.announced()) : "") + " bytes)";
    } else if (dropped > 0) {
        bytes = std::to_string(dropped) + " bytes that are no telegram";
    }
    if (closed) return "the server closed the connection" + (bytes.empty() ? "" : " after " + bytes);
    const std::string silence = "within " + std::to_string(kReadSeconds) + " s";
    return bytes.empty() ? "no answer " + silence : bytes + " and no telegram " + silence;
}

// Steps 0 to 2 are the log-on. Step 3 lasts from the confirmed authentication to the first data
// telegram sent, a stretch in which no telegram is dispatched; step 4 is the wait for a data
// answer and falls to the default.
void cUPPD::onTelegram() {
    switch (logOnStep_) {
        case 0:
            onOpening();
            break;
        case 1:
            onKeyConfirmation();
            break;
        case 2:
            onAuthentication();
            break;
        default:
            onDataAnswer();
            break;
    }
}

// The server's opening telegram: its number Ns and value S, under the framing key.
void cUPPD::onOpening() {
    const unsigned char* t = telegram_.Get();
    // This must come before the fixed offsets are read: 40 bytes up to the end of S and 16 of
    // digest make 56.
    if (telegram_.len < kOpeningBytes) {
        fail(awaited_, "a telegram too short for an opening (" + std::to_string(telegram_.len) + " bytes)");
        return;
    }
    if (!CheckCRC(t, telegram_.len, framingKey_)) {
        fail(awaited_, kRefused);
        return;
    }
    ns_ = 0;
    // Eight bytes, most significant first: a number ending in 01 02 with zeros before it gives
    // 258.
    for (int i = 12; i < 20; ++i) ns_ = ns_ << 8 | t[i];
    s_.Set(t, telegram_.len, 24);
    // The confirmation repeats the type byte of the telegram it confirms. Building it in toSend_
    // leaves telegram_, which t points into, untouched.
    DISCPaket(framingKey_, t[2], toSend_);
    if (!sendTelegram(kSentDisc, "sending the confirmation of the opening")) return;
    // The session key depends on the S just received, so it cannot be computed before the opening
    // is in.
    LogOn logOn{login_, n1_, q1_, calcKey(login_, s_, q1_, password_), ns_};
    SendKey(logOn, framingKey_, toSend_);
    if (!sendTelegram(kSentLogin, "sending the key telegram")) return;
    logOnStep_ = 1;
    // Has to stand before the next read, which takes both its deadline and the name used in a
    // failure from here.
    await("the confirmation of the key telegram");
    state_ = Read;
}

void cUPPD::onKeyConfirmation() {
    if (!CheckCRC(telegram_.Get(), telegram_.len, framingKey_)) {
        fail(awaited_, kRefused);
        return;
    }
    // Raised before ReadData, so that the telegram it takes is handed to onAuthentication and not
    // back to this method.
    logOnStep_ = 2;
    DrawLog(kGotDisc, tools::MSG_DEBUG);
    await("the authentication acknowledgement");
    // Reads on within the same step: success leaves the state at Received, and a failure has
    // already ended the session.
    ReadData();
}

// The digest is checked before anything is logged: a refused telegram is
// taken once and ends the session.
void cUPPD::onAuthentication() {
    if (!CheckCRC(telegram_.Get(), telegram_.len, framingKey_)) {
        fail(awaited_, kRefused);
        return;
    }
    DrawLog(kGotAuthentication, tools::MSG_DEBUG);
    DrawLog(kAuthenticationChecked, tools::MSG_DEBUG);
    DISCPaket(framingKey_, telegram_.Get()[2], toSend_);
    logOnStep_ = 3;
    const int sent = net_.send(kSendPauseUs, toSend_.Get(), toSend_.len);
    // Saved at once, since the logging below may make calls that change errno.
    const int error = errno;
    DrawLog(kSentConfirmation, tools::MSG_DEBUG);
    DrawLog("Sended " + std::to_string(sent) + " " + std::to_string(toSend_.len), tools::MSG_DEBUG);
    if (sent != toSend_.len) {
        fail("sending the confirmation of the authentication", sendFailure(sent, toSend_.len, error));
        return;
    }
    // nextDataStep works just while the state is Idle; left at Received, it would send nothing.
    state_ = Idle;
    nextDataStep();
}

// Only a data answer under the session key answers a data telegram. Any
// other telegram, a log-on telegram come late above all (its digest under
// the framing key is valid), is no answer: it is dropped and the answer is
// waited for on.
void cUPPD::onDataAnswer() {
    // SendSocketData raises dataSteps_ before it sends, so 1 stands for the graph now being
    // answered.
    const std::string what = dataSteps_ == 1 ? "graph" : "energy";
    const unsigned char type = telegram_.Get()[2];
    if (type != kDataTelegram) {
        char typeText[3];
        std::snprintf(typeText, sizeof typeText, "%02X", type);
        DrawLog(std::string("A telegram of type ") + typeText + " is no answer to the " + what +
                    " telegram and is dropped",
                tools::MSG_WARNING);
        // Back to reading without await, so stray telegrams cannot stretch the deadline.
        state_ = Read;
        return;
    }
    if (!CheckCRC(telegram_.Get(), telegram_.len, workKey_)) {
        fail(awaited_, kRefused);
        return;
    }
    // Adds up to "graph and energy" when both are answered, or to "graph" when there was no energy
    // to send.
    acknowledged_ += (acknowledged_.empty() ? "" : " and ") + what;
    state_ = Idle;
    nextDataStep();
}

// A telegram that was sent sets the state to Read and ends the loop until its answer brings
// control back here. A step with nothing to send leaves the state Idle, so the loop goes on to the
// next one; after two steps it closes the session.
void cUPPD::nextDataStep() {
    while (state_ == Idle && !finished_) {
        if (dataSteps_ >= 2) {
            net_.disconnect();
            finished_ = true;
            result_ = kFinished;
            if (!acknowledged_.empty())
                DrawLog("UPPD day " + tools::Converter::getDateShortStr(Day::of(dayTime_).start, "-") + " of object " + std::to_string(object_) +
                            " delivered: " + acknowledged_ + " acknowledged by the server",
                        tools::MSG_INFO);
            return;
        }
        SendSocketData(dataSteps_ == 0 ? kGraphStep : kEnergyStep);
    }
}

// An energy step with nothing to send sends nothing and waits for no answer.
void cUPPD::SendSocketData(int kind) {
    DrawLog("Socket data sending !!!", tools::MSG_INFO);
    // Counted before the telegram is built, so a step that yields nothing is used up too and
    // nextDataStep cannot repeat it for ever.
    ++dataSteps_;
    // From here on answers are checked under the session key. The inputs are those used for the
    // key telegram, so the same key results.
    workKey_ = calcKey(login_, s_, q1_, password_);
    const std::string what = kind == kGraphStep ? "graph" : "energy";
    std::vector<int> leftOut;
    // The graph telegram is given the start of the day, the energy telegram the session's day time
    // itself.
    const bool built = kind == kGraphStep
                           ? SendDataGraph(graphs_, object_, Day::of(dayTime_).start, workKey_, toSend_, leftOut)
                           : SendDataSUT(energies_, object_, dayTime_, workKey_, toSend_, leftOut);
    for (int alias : leftOut)
        DrawLog("Alias " + std::to_string(alias) + " does not fit the telegram and is not sent", tools::MSG_ERROR);
    if (!built) {
        std::cout << "SendDataGraph - Not data" << std::endl;
        return;
    }
    // An answer leads here directly, without passing the loop's own check. If the graph's answer
    // came after the bound, it is still recorded, but the energy telegram is not sent any more.
    if (boundPassed()) {
        failAtBound("sending the " + what + " telegram");
        return;
    }
    // Must run before the send: afterwards, bytes that came too early could not be told from the
    // real answer.
    dropEarlyAnswers(what);
    if (!sendTelegram(nullptr, "sending the " + what + " telegram")) return;
    await("the answer to the " + what + " telegram");
    state_ = Read;
    // Together with the state Received, step 4 lets the session loop handle an answer already
    // taken although the bound has passed.
    logOnStep_ = 4;
}

void cUPPD::dropEarlyAnswers(const std::string& what) {
    int count = 0;
    // Drains what has arrived until nothing more comes, the connection is closed or the area is
    // full. A close is not reported here but left to the send and read that follow.
    while (received_.freeBytes() > 0 &&
           (count = net_.receive(kReceiveTimeoutMs, received_.freeSpace(), received_.freeBytes())) > 0)
        received_.added(count);
    const int dropped = received_.dropHeld();
    if (dropped > 0)
        DrawLog(std::to_string(dropped) + " bytes received before the " + what +
                    " telegram are no answer to it and are dropped",
                tools::MSG_WARNING);
}

// Returns false after fail has ended the session, so callers just return. A null what leaves out
// the first log line, and a send that is cut short counts as a failure.
bool cUPPD::sendTelegram(const char* what, const std::string& step) {
    const int sent = net_.send(kSendPauseUs, toSend_.Get(), toSend_.len);
    const int error = errno;
    if (what) DrawLog(what, tools::MSG_DEBUG);
    DrawLog("Really sended: " + std::to_string(sent) + " bytes. Planned to send:" + std::to_string(toSend_.len) +
                " bytes.",
            tools::MSG_DEBUG);
    if (sent == toSend_.len) return true;
    fail(step, sendFailure(sent, toSend_.len, error));
    return false;
}

// Starts a fresh 120 s on every call, so call it once per expected telegram.
void cUPPD::await(const std::string& what) {
    awaited_ = what;
    readUntilMs_ = tools::elapsedMs() + kReadSeconds * 1000;
}

// Setting finished_ stops the session loop and nextDataStep alike. It also runs for a failed data
// base read, before any connection is made. A caller that wants another result than kFailed must
// set it afterwards.
void cUPPD::fail(const std::string& step, const std::string& reason) {
    DrawLog("UPPD session failed at " + step + ": " + reason, tools::MSG_ERROR);
    net_.disconnect();
    finished_ = true;
    state_ = Idle;
    result_ = kFailed;
}

// awaited_ is still empty between the connection and the first await, and the opening is what
// comes next then.
std::string cUPPD::step() const {
    if (state_ == Connect) return "connecting";
    return awaited_.empty() ? kAwaitOpening : awaited_;
}

void cUPPD::DrawLog(const std::string& text, int type) { log_->SaveMessage("", text, type); }

}  // namespace nUPPD
}  // namespace outprotocol
