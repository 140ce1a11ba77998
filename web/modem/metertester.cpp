/*
 * Runs a live test of one meter and gathers its course as text lines. The constructor loads the
 * configuration and builds the data base layer and the two plug-in managers; initTest then lets a
 * Run read the port and meter rows, connect, prepare the driver and poll the device. A step that
 * fails adds an ERROR line and ends the test. Run's destructor gives back what was taken, so the
 * managers must outlive it.
 */
#include "modem/metertester.h"

#include <cstring>
#include <optional>

#include "clock/clock.h"
#include "platform.h"
#include "templates/directions.h"
#include "utils.h"

namespace tools {

namespace {

const char select_ConnectionName[] =
    "select nametypeport from sp_typeport where idtypeport in (select idtypeport from t_ports where idports = ?)";
const char select_Protocol[] =
    "select nametypeschet from sp_typeschet where idtypeschet in (select idtypeschet from t_schet where idschet = ?)";

const char kDefaultSqliteLibrary[] = "/home/sqlite3/libsqlite3.so.0";
constexpr int kModemPortType = 3;
constexpr int kHandshakeAttempts = 15;

std::string info(const std::string& text) { return getDTstr() + "INFO. " + text; }
// test_Schet searches the lines for "ERROR." to colour them and to call the test failed, so the
// spelling of this marker must stay.
std::string error(const std::string& text) { return getDTstr() + "ERROR. " + text; }

// Zn1 holds the total, so the tariffs are shifted by one: tariff 1 is Zn2 and tariff 3 is Zn4.
std::string readingLine(const DAutoread& reading) {
    return getDTstr() + " INFO. Направление : " + MeterTester::getDrStr(reading.Dr) +
           " Общее значение : " + Converter::ToString(reading.Zn1) + " Тариф 1 : " + Converter::ToString(reading.Zn2) +
           " Тариф 2 : " + Converter::ToString(reading.Zn3) + " Тариф 3 : " + Converter::ToString(reading.Zn4);
}

}  // namespace

std::string getDTstr() { return Converter::getDateTimeShortStr(now()) + " "; }

std::string MeterTester::getDrStr(int direction) { return ::directionName(direction); }

// A configuration that cannot be loaded leaves ready_ false and the manager pointers null;
// initTest looks at ready_ before it touches them.
MeterTester::MeterTester(const std::string& configPath) : config_(std::make_unique<ConfigLoader>(configPath)) {
    if (config_->loadConfig() == -1) return;
    std::string library = config_->getValue("pathtos3");
    if (library.empty()) library = platformPath(kDefaultSqliteLibrary);
    dbLayer_ = std::make_unique<DBMan>(library, "");
    dbPath_ = config_->getValue("pathtodb");
    protocols_ = std::make_unique<ProtocolsManager>(config_->getValue("pathtopr"));
    connections_ = std::make_unique<ConnectionManager>(config_->getValue("pathtocon"));
    ready_ = true;
}

MeterTester::~MeterTester() = default;

// One test: everything it takes is given back when it goes, on every path.
class MeterTester::Run {
public:
    Run(MeterTester& tester, std::list<std::string>& lines) : t_(tester), lines_(lines) {}
    // The session is closed while the connection is still up, and the connection is disconnected
    // before its manager takes it back. Each flag or pointer tells whether its step was reached,
    // so a Run that stopped early undoes only what it did.
    ~Run() {
        if (prepared_) driver_->CloseSession();
        if (connected_) connection_->disconnect();
        if (connection_) t_.connections_->closeConnection(connection_);
        if (driver_) t_.protocols_->closeProtocol(driver_);
        if (db_) t_.dbLayer_->CloseS3_DB(db_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void go(int idPorts, int idSchet) {
        lines_.push_back(info("Начинаю тест счетчика..."));
        db_ = t_.dbLayer_->OpenDB(t_.dbPath_);
        if (!db_) return fail("Не могу открыть файл базы данных.");
        // valueOr folds a failed read into an empty optional, so a failed read and a missing row
        // give the same message.
        port_ = t_.dbLayer_->getPorts(db_, idPorts).valueOr(std::nullopt);
        if (!port_) return fail("Не могу прочитать информацию о порте из БД.");
        meter_ = t_.dbLayer_->getSchetById(db_, idSchet).valueOr(std::nullopt);
        if (!meter_) return fail("Не могу прочитать информацию о счетчике из БД.");
        const std::string connectionName = t_.dbLayer_->getString(db_, select_ConnectionName, {idPorts}).valueOr("");
        if (connectionName.empty()) return fail("Не могу прочитать имя подключения из БД.");
        const std::string driverName = t_.dbLayer_->getString(db_, select_Protocol, {meter_->idSchet}).valueOr("");
        if (driverName.empty()) return fail("Не могу прочитать имя порта из БД.");
        lines_.push_back(info("Тип счетчика: " + driverName + "."));
        // Both plug-ins are checked before the line is opened, so a missing driver costs no
        // connection attempt.
        if (!t_.connections_->exist(connectionName) || !t_.protocols_->exist(driverName))
            return fail("Не могу загрузить библиотеку для подключения: " + connectionName + " и порта: " + driverName);
        if (!connect(connectionName, driverName)) return;
        driver_ = t_.protocols_->getProtocolByName(driverName);
        if (!driver_) return fail("Не могу создать объект протокола");
        prepareDriver();
        readMeter();
    }

private:
    void fail(const std::string& text) { lines_.push_back(error(text)); }

    bool connect(const std::string& connectionName, const std::string& driverName) {
        // Kept in the member before connecting, so that the destructor returns the object to its
        // manager even when connecting fails.
        connection_ = t_.connections_->getConnectionByName(connectionName);
        if (!connection_) {
            fail("Не могу создать объект подключения");
            return false;
        }
        connection_->setExternalParameter(*port_);
        connected_ = connection_->connecting();
        if (connected_) return true;
        fail("Не могу подключиться используя подключение: " + connectionName + " и порт: " + driverName +
             " Ошибка протокола:" + connection_->getLastError());
        return false;
    }

    void prepareDriver() {
        int sendPause = port_->writetm;
        // A positive writetm is used as it is. With writetm 0, a port of type 3 gets 100 and
        // another type gets 1.
        if (sendPause <= 0) sendPause = port_->idtypeport == kModemPortType ? 100 : 1;
        driver_->setLogFileName("");
        driver_->init(connection_, "", std::to_string(meter_->serial), meter_->idFiders, sendPause, port_->readtm, 0, 1,
                      30, meter_->dt_start, port_->repeatcnt);
        // Set after init, which was given the serial number: a call number above 0 takes its place
        // as the address.
        if (meter_->callnum > 0) driver_->address = std::to_string(meter_->callnum);
        // strnlen stops at the end of the fixed array, so a password that fills it without a
        // terminator is still read correctly.
        const std::string password(meter_->passw, strnlen(meter_->passw, sizeof meter_->passw));
        if (!password.empty()) driver_->password = password;
        // Set last: when init throws, CloseSession is skipped but the driver is still given back.
        prepared_ = true;
    }

    void readMeter() {
        lines_.push_back(info("Попытка подключиться к счетчику ..."));
        if (!driver_->HandShakeRemoute(kHandshakeAttempts)) return fail("Не могу подключиться к счетчику. Счетчик не отвечает.");
        lines_.push_back(info("Подключение к счетчику прошло успешно. Попытка получить время ..."));
        const long meterTime = driver_->getTime();
        if (meterTime == 0) return fail("Не могу получить время со счетчика.");
        lines_.push_back(info("Время на счетчике: " + Converter::getDateTimeShortStr(meterTime)));
        lines_.push_back(info("Запрос текущих данных"));
        // The driver hands over a raw list, which the pointer frees. Null gives an INFO line and
        // does not count as an error; an empty list gives no reading lines.
        std::unique_ptr<std::list<DAutoread>> readings(driver_->getDAutoread(now()));
        if (!readings) {
            lines_.push_back(info("Данные не получены."));
        } else {
            for (const DAutoread& reading : *readings) lines_.push_back(readingLine(reading));
            lines_.push_back(info("Текущие показания успешно прочитаны"));
        }
        lines_.push_back(info("Тест счетчика прошел успешно!"));
    }

    MeterTester& t_;
    std::list<std::string>& lines_;
    sqlite3* db_ = nullptr;
    // Filled by go before connect and prepareDriver run; those dereference the optionals without a
    // check.
    std::optional<Ports> port_;
    std::optional<Schet> meter_;
    connection::Connection* connection_ = nullptr;
    bool connected_ = false;
    protocol::Protocol* driver_ = nullptr;
    bool prepared_ = false;
};

// The caller owns the returned list. It is created outside the try block, so its lines survive an
// exception, and Run is destroyed inside the block, before the list is handed out.
std::list<std::string>* MeterTester::initTest(int idPorts, int idSchet) {
    auto lines = std::make_unique<std::list<std::string>>();
    if (!ready_) {
        lines->push_back("ERROR. Произошла ошибка во время инициализации теста счетчика.");
        return lines.release();
    }
    try {
        Run run(*this, *lines);
        run.go(idPorts, idSchet);
    } catch (...) {
        // The lines gathered so far tell how far the test got.
    }
    return lines.release();
}

}  // namespace tools
