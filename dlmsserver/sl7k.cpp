/*
 * Plays the meter's side of an HDLC and DLMS/COSEM link on one port. startAsServer() loads the
 * configuration, opens the log and runs init(), then takes callers one at a time and hands each
 * admitted one to serveClient(). There HandShakeProcedure() finds the meter and stores both
 * addresses, PasswordTestProcedure() checks the password against that meter, and requests are
 * served only after both succeed. pending_ carries a frame that one step has read but a later one
 * must handle, and callersLines_ decides whether log lines pass through lines_ or go straight to
 * the log.
 */
#include "sl7k.h"

#include <algorithm>
#include <vector>

#include "associationsecrets.h"
#include "platform.h"
#include "utils.h"

namespace protocols {
namespace outprotocols {

const char* const SL7K_NAME = "sl7k";
const char* const SL7K_VERSION = "0.0.5";

namespace {

const char* const sender = "PortHandler";
const char* const received = "Принято от клиента: ";
const char* const sent = "Отправлено клиенту: ";
const char* const defaultSqliteLibrary = "/home/sqlite3/libsqlite3.so.0";
const char* const defaultResponderValue = "QMZRKTWX";
// The inner select turns the port number into its type, the outer one turns the type into the name
// under which init() looks for the connection library.
const char* const connectionNameSql =
    "select nametypeport from sp_typeport where idtypeport=(select idtypeport from t_ports where idports=?)";

// Counts failures in a row within one connection; at the fifth serveClient() returns and the
// caller is disconnected.
constexpr int maxFailedAttempts = 5;
// BER short-form lengths only; a longer responding value would not fit one frame.
constexpr std::size_t maxResponderValue = 64;

// HDLC parameters: 128-byte information fields, window 1 each way.
const std::vector<unsigned char> handshakeUa{0x81, 0x80, 0x12, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x04,
                                             0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x01};
// The same with a receive window of 7, sent when an association ends.
const std::vector<unsigned char> closingUa{0x81, 0x80, 0x12, 0x05, 0x01, 0x80, 0x06, 0x01, 0x80, 0x07, 0x04,
                                           0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x07};

// ACSE service-user diagnostics of a refusing AARE.
constexpr unsigned char contextNotSupported = 0x02;
constexpr unsigned char authenticationFailure = 0x0D;
// The one application context spoken: logical-name referencing, no ciphering.
const std::vector<unsigned char> logicalNamesNoCiphering{0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01};

FrameBytes bytes(const std::vector<unsigned char>& from) {
    return FrameBytes(from.data(), static_cast<int>(from.size()));
}

// A request that names no application context is treated like one naming a foreign context. The
// comparison covers the tag and length bytes as well as the identifier, so the span must start at
// the tag.
bool speaksContext(const FrameBytes& information) {
    const ValueSpan context = applicationContextName(information);
    if (!context.found) return false;
    const unsigned char* name = information.getValue() + context.offset;
    return std::vector<unsigned char>(name, name + context.length) == logicalNamesNoCiphering;
}

}  // namespace

SL7k::SL7k(Ports* port, std::string configPath, std::string logFileName, Admission admit)
    : port_(port),
      configPath_(std::move(configPath)),
      logFileName_(std::move(logFileName)),
      admit_(std::move(admit)),
      lines_(
          [this](const std::string& from, const std::string& text, tools::TypeMessage type) {
              // log_ is looked up at each call, not when the lambda is made, because the logger is
              // created only later, in startAsServer().
              if (log_) log_->SaveMessage(from, text, type);
          },
          tools::FloodedLines::leftOutInRussian) {}

SL7k::~SL7k() {
    // connection_ comes from connections_ in init(), so the manager exists whenever this pointer
    // is set.
    if (connection_ != nullptr) connections_->closeConnection(connection_);
}

// kind matters only while callersLines_ is set: it stays the same for lines whose text varies,
// such as those with a meter number or an error text. On the direct path it is dropped and the
// text is written as it is.
void SL7k::toLog(const std::string& kind, const std::string& text, tools::TypeMessage type) {
    if (callersLines_) {
        lines_.write(kind, sender, text, type);
        return;
    }
    if (log_) log_->SaveMessage(sender, text, type);
}

void SL7k::traceToLog(const std::string& trace) {
    if (callersLines_) {
        lines_.writeTrace(sender, trace, tools::MSG_INFO);
        return;
    }
    if (log_) log_->SaveMessage(sender, trace, tools::MSG_INFO);
}

// The dump hides whatever may be an authentication value; the echo is told
// the value itself, so that the client's bytes that repeat a look-alike
// header still show.
void SL7k::bufferToLog(const std::string& prefix, const FrameBytes& frame) {
    // Leaves before any masking or formatting when dumps are off; the echo record is then not kept
    // either, as it serves only the dumps.
    if (!tools::dumpsWanted(log_.get())) return;
    const auto size = static_cast<std::size_t>(frame.getSize());
    echo_.sent(frame.getValue(), size, kRequestWaitMs, valueMask(frame));
    traceToLog(tools::hexDump(prefix, frame.getValue(), size, secretMask(frame)));
}

// A line that echoes brings the emulation's own frames back among the
// client's, its AARE's responding value with them.
void SL7k::receivedToLog(const std::string& prefix, const FrameBytes& frame, const ClientRequest& request) {
    // The same test as in bufferToLog(), so received frames are compared with sent ones only while
    // both are being dumped.
    if (!tools::dumpsWanted(log_.get())) return;
    const auto size = static_cast<std::size_t>(frame.getSize());
    traceToLog(tools::hexDumpHiding(prefix, frame.getValue(), size,
                                    echo_.in(frame.getValue(), size, traceMask(frame, request))));
}

bool SL7k::connected() { return reader_->connected(); }

// Returns false when init() or standby() fails, and true once the serving loop has been ended by
// stop_.
bool SL7k::startAsServer() {
    stop_ = false;
    config_ = std::make_unique<tools::ConfigLoader>(configPath_);
    // The configuration must be loaded first, since it names the log directory; toLog() writes
    // nothing until log_ exists.
    config_->loadConfig();
    log_ = std::make_unique<tools::Logger>(config_->getValue("pathtologdir"), logFileName_);
    log_->setLogLevel(tools::LEVEL_TRACE);
    toLog("Производится запуск протокола репликации sl7k", tools::MSG_INFO);
    bool result = false;
    if (init()) {
        if (!connection_->standby()) {
            toLog("Невозможно установить соединение через предложенный канал связи", tools::MSG_ERROR);
        } else {
            // From here on strangers can cause log lines at will, so these go through lines_ until
            // the loop ends. serveClient() switches back to the direct path while an authorised
            // client is being served.
            callersLines_ = true;
            while (!stop_) {
                lines_.peer("");
                toLog("Ожидание входящих соединений", tools::MSG_INFO);
                if (connection_->waitForConnect() < 0) {
                    toLog("Невозможно установить соединение: ",
                          "Невозможно установить соединение: " + connection_->getLastError(), tools::MSG_ERROR);
                    continue;
                }
                lines_.tick();
                // Set before admission, so that lines written while the caller is being judged
                // already count under its device name.
                lines_.peer(connection_->getDeviceName());
                if (!admit_(*connection_, *config_, lines_)) continue;
                serveClient();
                connection_->disconnect();
            }
            callersLines_ = false;
            result = true;
        }
    }
    toLog("Работа протокола завершена", tools::MSG_INFO);
    return result;
}

// Failed handshakes and failed password tests count together; only a
// password that passes starts the count again.
void SL7k::serveClient() {
    // The reader, the echo record and the pending frame are reset together; a frame left by the
    // previous caller would otherwise be taken as this one's handshake.
    reader_->newClient();
    echo_.clear();
    pending_.clear();
    int failures = 0;
    while (!stop_ && failures < maxFailedAttempts && connected()) {
        toLog(std::string(51, '-'), tools::MSG_INFO);
        toLog("Ожидание хэндшейка от клиента", tools::MSG_INFO);
        // The password step runs only after a good handshake, because it reads meter_ and answers
        // to the addresses stored there.
        if (!HandShakeProcedure() || !PasswordTestProcedure()) {
            // A client that has gone ends the loop at once, without being counted as one more
            // failure.
            if (clientLeft()) break;
            ++failures;
            continue;
        }
        failures = 0;
        callersLines_ = false;
        // The closing UA is sent only when request serving reports success. Either way the loop
        // then waits for a new handshake on the same connection.
        if (ReqServProcedure()) SendFinalUA();
        callersLines_ = true;
    }
}

// Builds what serving needs in order of dependence: the data base manager, the data base, the
// connection's name read from it, the connection library and last the frame reader on that
// connection. A false return leaves connection_ unset, so startAsServer() must not go on to use
// it.
bool SL7k::init() {
    toLog("Инициализация протокола..", tools::MSG_INFO);
    toLog("Чтение файла конфигурации..", tools::MSG_DEBUG);
    toLog("Файл конфигурации прочитан", tools::MSG_DEBUG);
    toLog("Создается менеджер БД и загружается библиотека SQLite3.. ", tools::MSG_DEBUG);
    base_.library = config_->getValue("pathtos3");
    if (base_.library.empty()) base_.library = tools::platformPath(defaultSqliteLibrary);
    dbman_ = std::make_unique<tools::DBMan>(base_.library, config_->getValue("pathtologdir"));
    toLog("Менеджер БД был создан успешно", tools::MSG_DEBUG);
    base_.file = config_->getValue("pathtodb");
    base_.date = std::make_shared<tools::ServedDate>(base_.file);
    dataBase_ = std::make_unique<tools::FollowedDataBase>(*dbman_, base_.file);
    dataBase_->follow();
    if (dataBase_->handle() == nullptr) {
        toLog("Невозможно открыть БД по пути:  " + base_.file, tools::MSG_ERROR);
        return false;
    }
    toLog("Создается ConnectionsManager..", tools::MSG_DEBUG);
    connections_ = std::make_unique<ConnectionManager>(config_->getValue("pathtocon"));
    toLog("ConnectionsManager был успешно создан", tools::MSG_DEBUG);
    // A failed read is no missing name: the worker waits for the file to be readable.
    const std::string name = dataBase_->readUntilDone<std::string>(
        [&] { return dbman_->getString(dataBase_->handle(), connectionNameSql, {port_->idports}); },
        "the port's connection", tools::FollowedDataBase::kRetryReadSeconds,
        [this](const std::string& text) { toLog(text, tools::MSG_ERROR); });
    // The services open the data base per request; only a handshake reads here.
    dataBase_->letGo();
    if (!connections_->exist(name)) {
        toLog("Не найдена библиотека соединения: " + name, tools::MSG_ERROR);
        return false;
    }
    toLog("Загрузка библиоткеи соединения " + name + "..", tools::MSG_DEBUG);
    connection_ = connections_->getConnectionByName(name);
    if (connection_ == nullptr) {
        toLog("Библиотека соединения " + name + " не была загружена", tools::MSG_ERROR);
        return false;
    }
    toLog("Библиотека соединения " + name + " была успешно загружена", tools::MSG_DEBUG);
    connection_->setExternalParameter(*port_);
    reader_ = std::make_unique<FrameReader>(*connection_, lines_, sender);
    toLog("Инициализация протокола завершена успешно", tools::MSG_INFO);
    vr_ = 0;
    vs_ = 0;
    return true;
}

FrameBytes SL7k::recieve(int timeoutMs) { return reader_->receive(timeoutMs); }

// Succeeds only if the connection took the whole frame; a short count, a negative result or an
// empty frame all give false. The frame is recorded for the dump before it goes out, so an echo
// coming back can already be recognised. The cast is there because send() takes a non-const
// pointer.
bool SL7k::sendFrame(const FrameBytes& frame, int pause) {
    bufferToLog(sent, frame);
    int written = connection_->send(pause, const_cast<unsigned char*>(frame.getValue()), frame.getSize());
    return frame.getSize() > 0 && written >= frame.getSize();
}

// Both addresses come from the last handshake that found a meter, so nothing can be sent correctly
// before one has.
bool SL7k::sendControl(unsigned char control, const FrameBytes& information, unsigned char format) {
    return sendFrame(HDLCHeader::packToServerHDLC(format, information, serverAddress_, clientAddress_, control));
}

bool SL7k::sendRR() {
    // The top three bits carry the number of the next frame expected and 0x11 marks an RR with the
    // final bit: a counter of 1 gives 0x31.
    if (!sendControl(static_cast<unsigned char>((rrCounter_ << 5) | 0x11))) {
        toLog("Ошибка при отправке данных - неудалось отправить пакет", tools::MSG_ERROR);
        return false;
    }
    // Advanced only after a successful send, so a repeat carries the same number. HDLC numbers
    // frames modulo 8, hence 7 is followed by 0.
    rrCounter_ = (rrCounter_ + 1) % 8;
    return true;
}

bool SL7k::HandShakeProcedure() {
    vr_ = 0;
    vs_ = 0;
    // A frame kept by an earlier step comes first; waiting for a new one would lose the SNRM the
    // client has already sent.
    FrameBytes frame = takePending();
    if (frame.getSize() == 0) frame = recieve(kRequestWaitMs);
    if (frame.getSize() == 0) return false;
    toLog("Принят запрос на проведение хэндшейка", tools::MSG_INFO);
    receivedToLog(received, frame);
    if (incomplete(frame)) {
        toLog("Ошибка в проведении хэндшейка - пакет получен не полностью", tools::MSG_ERROR);
        return false;
    }
    if (!HDLCHeader::checkClientHDLC(frame, FrameBytes(), HDLCHeader::SNRM)) {
        toLog("Ошибка в проведении хэндшейка - некорректная структура пакета", tools::MSG_ERROR);
        return false;
    }
    HDLC header = HDLCHeader::getHeaderForClient(frame);
    const FrameBytes& d = header.destAddress;
    // HDLC address bytes carry seven bits each above an extension bit. Halving the sum drops that
    // bit and joins both sevens: bytes 0x02 and 0x21 give (256 + 33) / 2 = 144.
    auto lower = static_cast<unsigned short>((d[2] * 128 + d[3]) / 2);
    std::string callnum = tools::Converter::ToString(static_cast<int>(lower));
    toLog("Адрес запрашиваемого счетчика: ", "Адрес запрашиваемого счетчика: " + callnum, tools::MSG_DEBUG);
    // The file now at the path, a restore's too; let go again until the next handshake.
    dataBase_->follow();
    const tools::Read<std::optional<Schet>> meter = dbman_->getSchetByNMeter(dataBase_->handle(), callnum);
    dataBase_->letGo();
    // Two different outcomes: a failed read leaves the Read itself empty, while an unknown meter
    // gives a good Read holding an empty optional.
    if (!meter) {
        const std::string failed = "Ошибка в проведении хэндшейка - ошибка чтения базы данных: ";
        toLog(failed, failed + tools::DBMan::status, tools::MSG_ERROR);
        return false;
    }
    if (!*meter) {
        toLog("Ошибка в проведении хэндшейка - запрашиваемый счетчик не обнаружен", tools::MSG_ERROR);
        return false;
    }
    // The meter and addresses are replaced only now, after every check; an earlier failure returns
    // without sending the client an answer.
    meter_ = std::make_unique<Schet>(**meter);
    serverAddress_ = header.destAddress;
    clientAddress_ = header.srcAddress;
    if (!sendControl(HDLCHeader::UA, bytes(handshakeUa))) {
        toLog("Ошибка в проведении хэндшейка - неудалось отправить ответ", tools::MSG_ERROR);
        return false;
    }
    toLog("Процедура хендшейка проведена успешно", tools::MSG_INFO);
    return true;
}

// Copies and clears, so that a kept frame is handled once.
FrameBytes SL7k::takePending() {
    FrameBytes frame = pending_;
    pending_.clear();
    return frame;
}

FrameBytes SL7k::aare() const {
    std::string value = config_->getValue("sl7k_aare_value");
    if (value.empty()) value = defaultResponderValue;
    // With the longest value of 64 the content is 58 + 64 = 122 bytes, still under the 128 where a
    // single length byte stops being enough. The five bytes put before it make 127, within the
    // 128-byte information field.
    value.resize(std::min(value.size(), maxResponderValue));
    std::vector<unsigned char> content{0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,  // LN, no ciphering
                                       0xA2, 0x03, 0x02, 0x01, 0x00,                                      // accepted
                                       0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, 0x00,                          // user, null
                                       0x88, 0x02, 0x07, 0x80,                                            // authentication
                                       0x89, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01,              // low-level security
                                       0xAA, static_cast<unsigned char>(value.size() + 2), 0x80,
                                       static_cast<unsigned char>(value.size())};
    content.insert(content.end(), value.begin(), value.end());
    const std::vector<unsigned char> initiateResponse{0xBE, 0x10, 0x04, 0x0E, 0x08, 0x00, 0x06, 0x5F, 0x1F,
                                                      0x04, 0x00, 0x00, 0x08, 0x1D, 0x21, 0x34, 0x00, 0x07};
    content.insert(content.end(), initiateResponse.begin(), initiateResponse.end());
    std::vector<unsigned char> apdu{0xE6, 0xE7, 0x00, 0x61, static_cast<unsigned char>(content.size())};
    apdu.insert(apdu.end(), content.begin(), content.end());
    return bytes(apdu);
}

// A refused association is answered, so that the client can tell it from a
// dead line; a standard client then releases the link.
void SL7k::refuseAssociation(unsigned char diagnostic) {
    const std::vector<unsigned char> refusal{
        0xE6, 0xE7, 0x00, 0x61, 0x17,
        0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,  // LN, no ciphering
        0xA2, 0x03, 0x02, 0x01, 0x01,                                      // rejected-permanent
        0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, diagnostic};                   // ACSE service user
    if (!sendControl(0x30, bytes(refusal))) {
        toLog("Ошибка при приеме пароля - неудалось отправить ответ", tools::MSG_ERROR);
        return;
    }
    FrameBytes next = recieve(6000);
    // Silence leaves nothing pending, so the next handshake waits for a fresh frame.
    if (next.getSize() == 0) return;
    receivedToLog(received, next);
    if (!incomplete(next) && HDLCHeader::checkClientHDLC(next, FrameBytes(), HDLCHeader::DISC)) {
        SendFinalUA();
        return;
    }
    // A new SNRM goes to the next handshake.
    pending_ = next;
}

bool SL7k::PasswordTestProcedure() {
    toLog("Ожидается пароль доступа..", tools::MSG_INFO);
    FrameBytes frame = recieve(10000);
    receivedToLog(received, frame);
    if (incomplete(frame)) {
        toLog("Ошибка при приеме пароля - пакет получен не полностью", tools::MSG_ERROR);
        return false;
    }
    if (!HDLCHeader::checkClientHDLC(frame, FrameBytes(), HDLCHeader::IFRAME)) {
        toLog("Ошибка при приеме пароля - некорректная структура пакета", tools::MSG_ERROR);
        return false;
    }
    // The frame is taken apart only after the completeness and structure checks have passed.
    FrameBytes information = HDLCHeader::getDataFromClientHDLC(frame);
    ValueSpan password = authenticationValue(information);
    if (!password.found) {
        toLog("Ошибка при приеме пароля - некорректная длинна вложенного пакета", tools::MSG_ERROR);
        return false;
    }
    // Judged before the password, so a client with a foreign context is told about the context
    // even if its password is wrong too.
    if (!speaksContext(information)) {
        toLog("Ошибка при приеме пароля - контекст приложения не поддерживается", tools::MSG_ERROR);
        refuseAssociation(contextNotSupported);
        return false;
    }
    const unsigned char* value = information.getValue() + password.offset;
    std::string given(value, value + password.length);
    // Cuts the value at the first zero byte, so a password padded with zeros to a fixed length
    // still matches. Without a zero byte find() gives npos and the whole value stays.
    given = given.substr(0, given.find('\0'));
    if (given != fieldText(meter_->passw)) {
        toLog("Ошибка при приеме пароля - неверный пароль", tools::MSG_ERROR);
        refuseAssociation(authenticationFailure);
        return false;
    }
    // 0x30 is an information frame numbered 0 that expects the client's frame 1 next and has the
    // final bit set. refuseAssociation() uses the same number, as it answers the same request.
    if (!sendControl(0x30, aare())) {
        toLog("Ошибка при приеме пароля - неудалось отправить ответ", tools::MSG_ERROR);
        return false;
    }
    FrameBytes acknowledgement = recieve(6000);
    receivedToLog(received, acknowledgement);
    // The password has passed and the answer is out, so a client that stays silent here still
    // counts as associated.
    if (acknowledgement.getSize() == 0) return true;
    if (incomplete(acknowledgement)) {
        toLog("Ошибка в принятии пакета - пакет получен не полностью", tools::MSG_ERROR);
        return false;
    }
    if (!HDLCHeader::checkClientHDLC(acknowledgement, FrameBytes(), HDLCHeader::RR)) {
        toLog("Ошибка в принятии пакета подтверждения - некорректная структура пакета", tools::MSG_ERROR);
        // A client may go on without an RR. Its frame is kept rather than dropped, and the result
        // stays true so that serveClient() moves on to ReqServProcedure().
        pending_ = acknowledgement;
        return true;
    }
    // The client's first information frame, number 0, has arrived, so the RR must name 1 as the
    // next expected.
    rrCounter_ = 1;
    if (!sendRR()) return false;
    toLog("Процедура приема пароля проведена успешно, клиент авторизирован", tools::MSG_INFO);
    return true;
}

bool SL7k::SendFinalUA() {
    FrameBytes frame = HDLCHeader::packToServerHDLC(0xA0, bytes(closingUa), serverAddress_, clientAddress_,
                                                    HDLCHeader::UA);
    // Builds its frame without sendControl(), which offers no way to pass the pause of 1000 given
    // here.
    if (!sendFrame(frame, 1000)) {
        toLog("Ошибка при отправке сообщения о корректном завершении сессии", tools::MSG_ERROR);
        return false;
    }
    toLog("Сессия передачи данных корректно завершена", tools::MSG_INFO);
    return true;
}

}  // namespace outprotocols
}  // namespace protocols
