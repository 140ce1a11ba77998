#pragma once

// A data base from the shared fixture with the emulated meters of the tests
// added: callnum 17 (password "ABCDEFGH", serial 123456, feeder 901) and
// callnum 300 (the short password "abc", feeder 902).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "clock/trusteddate.h"
#include "dbman_fixture.h"
#include "dlms_obisname.h"
#include "fixture_support.h"
#include "iservice.h"
#include "sqlite_cli.h"
#include "temp_root.h"

namespace emulation_test {

// Every log file below a directory, one after the other.
inline std::string logsBelow(const std::string& dir) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
    }
    return text;
}

// A frame as the emulation's trace writes it: every byte from `from` on hidden.
inline std::string traced(const std::vector<unsigned char>& frame, std::size_t from) {
    std::string text;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", frame[i]);
        text += i < from ? hex : "** ";
    }
    return text;
}

// Where the header of a frame between a four-byte server address and a
// one-byte client address ends: what the trace shows of a frame not read as
// a request that carries no secret.
constexpr std::size_t kHeaderEnd = 9;

// The six bytes of a dotted OBIS code, as a request names its object.
inline std::vector<unsigned char> obisBytes(const char* dotted) {
    const dlms_bytes raw = dlms_OBISNAME(dotted, ".").toArray();
    return std::vector<unsigned char>(raw.getValue(), raw.getValue() + raw.getSize());
}

constexpr int kMeter17 = 901;
constexpr int kMeter300 = 902;

// The fixture's one day 14 June 2023, unless other days are asked for.
inline fixture::Options oneFixtureDay() {
    fixture::Options options;
    options.first = {2023, 6, 14};
    options.days = 1;
    return options;
}

// Moscow time, without daylight saving, unless another zone is asked for.
constexpr const char* kMoscow = "MSK-3";

// Moments about the served bound, each with whether a value dated there is
// served as the newest: what a meter set right after its clock ran ahead
// left behind, and the bound to the second.
struct MomentByTheBound {
    const char* what;
    long at;
    bool served;
};

inline std::vector<MomentByTheBound> momentsByTheBound(long bound) {
    return {
        {"dated a day ahead", bound + 86400 - 3600, false},
        {"dated a year ahead", bound + 366 * 86400L, false},
        {"dated at the bound", bound, true},
        {"dated a second past the bound", bound + 1, false},
    };
}

class EmulationDb {
public:
    explicit EmulationDb(const fixture::Options& options = oneFixtureDay(), const char* timeZone = kMoscow)
        : zone(timeZone) {
        testing_support::makeFixtureDb(dbPath, options);
        sql("INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, dt_start, dt_end)"
            " VALUES (901, 901, 3, 1, 123456, 17, 'ABCDEFGH', 0, ''), (902, 902, 3, 1, 654321, 300, 'abc', 0, '');");
    }

    std::string sql(const std::string& statements) const { return testing_support::sqliteQuery(dbPath, statements); }

    // count events of one common code on the meter's feeder, a minute apart
    // from `from` backwards.
    void addEvents(int feeder, int code, int count, long from) const {
        if (count == 0) return;
        std::string rows;
        for (int i = 0; i < count; ++i) {
            rows += (i ? "," : "") + std::string("(") + std::to_string(feeder) + ", " + std::to_string(from - 60 * i) +
                    ", " + std::to_string(code) + ")";
        }
        sql("INSERT INTO d_Jurnal VALUES " + rows + ";");
    }

    // The newest row the fixture's meters dated, on which they agree: the
    // date a server run on a standing test clock serves by, before any of
    // the emulated meters' rows. A value dated more than a meter clock's
    // drift past it is not served as the newest.
    long servedBound() const {
        const std::string newest = sql(
            "SELECT max(t) FROM (SELECT max(DT) AS t FROM d_GR WHERE idFiders < 900 UNION ALL SELECT max(dt) FROM "
            "d_Jurnal WHERE idFiders < 900 UNION ALL SELECT max(DT) FROM d_AUTOREAD WHERE tp = 0 AND idFiders < 900);");
        return std::stol(newest) + tools::TrustedDate::kMeterDriftSeconds;
    }

    DataBaseLocation location() const {
        return {dbPath, testing_support::sqliteLibraryPath(), std::make_shared<tools::ServedDate>(dbPath)};
    }

    Schet meter(int idSchet) const {
        Schet meter;
        meter.idSchet = idSchet;
        meter.idFiders = idSchet;
        meter.serial = idSchet == kMeter17 ? 123456 : 654321;
        return meter;
    }

    testing_support::PinnedTimeZone zone;
    testing_support::TempRoot root;
    const std::string dbPath = root.file("kestrova.db");
};

// The data base with an output port 30 of mode 4 on the network plug-in at
// tcpPort, the plug-in in a directory of its own, and a configuration file.
class EmulationPort : public EmulationDb {
public:
    explicit EmulationPort(int tcpPort, const fixture::Options& options = oneFixtureDay(),
                           const char* timeZone = kMoscow)
        : EmulationDb(options, timeZone) {
        namespace fs = std::filesystem;
        fs::create_directories(conDir);
        fs::create_directories(logDir);
        fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", conDir + "/link-net.so");
        sql("INSERT INTO t_Ports (idPorts, idUSPD, idTypePort, NamePorts, IPAdres, IPPort, active, ReadTm, PortMode)"
            " VALUES (30, 1, 2, 'out', '127.0.0.1', " + std::to_string(tcpPort) + ", 1, 3000, 4);");
        writeConfig("");
    }

    // The keys every test needs, then more.
    void writeConfig(const std::string& more) const {
        testing_support::writeFile(config, "pathtodb:\t" + dbPath + "\npathtos3:\t" +
                                               testing_support::sqliteLibraryPath() + "\npathtologdir:\t" + logDir +
                                               "/\npathtocon:\t" + conDir + "/\n" + more);
    }

    // Everything logged so far.
    std::string logText() const {
        return logsBelow(logDir);
    }

    const std::string conDir = root.file("con");
    const std::string logDir = root.file("log");
    const std::string config = root.file("Relaymaster.conf");
};

}  // namespace emulation_test
