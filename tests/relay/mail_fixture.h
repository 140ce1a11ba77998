#pragma once

// A mail output port laid out on the fixture: port 30 of mode 7, whose mode
// description names the maket, over connection type "MAIL" (the stand-in
// mail plug-in, which records what it is handed) or "MAIL_GPRS" (link-gsmtp).
// The Paradox maket finds pxlib and the template below the platform root.

#include <filesystem>
#include <string>

#include "dbman.h"
#include "relay_fixture.h"
#include "temp_root.h"

namespace relay_test {

const std::string kTestPlugins = KESTROVA_BINARY_DIR "/tests/plugins/";
const std::string kParadoxTemplate = KESTROVA_BINARY_DIR "/data/ParadoxMaket.db";
constexpr int kMailPort = 30;

class MailPort {
public:
    MailPort(const std::string& maketType, fixture::Date first = kFirstDay, int days = 3) : port(days, first) {
        fs::create_directories(recordDir);
        fs::copy_file(kTestPlugins + "test-mail-recorder.so", port.conDir + "/test-mail-recorder.so");
        fs::copy_file(kConnectionPlugins + "link-gsmtp.so", port.conDir + "/link-gsmtp.so");
        port.sql("INSERT INTO sp_TypePort (idTypePort, NameTypePort) VALUES (9, 'MAIL'), (10, 'MAIL_GPRS');"
                 "INSERT INTO t_SysParam (idParam, ParamName, Val, ParamDescr, ParamType) VALUES "
                 "(20, 'PORTMODE', '7', '" + maketType + "', 3), (21, 'PORTMODE', '8', 'Maket30818', 3);");
        port.addPort(kMailPort, 7, 9, "", 0);
        port.writeConfig({{"mail_record", recordDir}});
        installParadox();
    }

    // pxlib and the template where the worker looks for them.
    void installParadox() const {
        const std::string libs = port.root.makeDir("/var/sd/Kestrova/libs");
        fs::create_symlink(KESTROVA_PXLIB, libs + "/pxlib.so");
        fs::copy_file(kParadoxTemplate, port.root.makeDir("/var/sd/Kestrova/database") + "/ParadoxMaket.db");
    }

    std::string calls() const { return testing_support::readFile(recordDir + "/calls"); }
    std::string maket(int n) const { return testing_support::readFile(recordDir + "/" + std::to_string(n) + ".maket"); }
    std::string attachment(int n) const {
        return testing_support::readFile(recordDir + "/" + std::to_string(n) + ".attachment");
    }

    RelayPort port;
    const std::string recordDir = port.root.file("mail");
};

// A data-base layer opened on a fixture file, as the scheduler opens it.
class OpenDb {
public:
    explicit OpenDb(const std::string& path)
        : layer(testing_support::sqliteLibraryPath(), ""), db(layer.OpenDB(path)) {}
    ~OpenDb() {
        if (db) layer.CloseS3_DB(db);
    }
    OpenDb(const OpenDb&) = delete;
    OpenDb& operator=(const OpenDb&) = delete;

    tools::DBMan layer;
    sqlite3* db;
};

}  // namespace relay_test
