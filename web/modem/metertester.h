#pragma once

#include <list>
#include <memory>
#include <string>

#include "ConfigLoader.h"
#include "connectionsmanager.h"
#include "dbman.h"
#include "protocolsmanager.h"

namespace tools {

// The time stamp of a meter-test line: DD_MM_YYYY HH:MM:SS and a blank.
std::string getDTstr();

// Polls one meter on demand with the plug-ins and data base the polling
// workers use (named by a Pollmaster configuration) and tells, line by line,
// how far it got. Writes nothing to the data base.
class MeterTester {
public:
    explicit MeterTester(const std::string& configPath);
    ~MeterTester();
    MeterTester(const MeterTester&) = delete;
    MeterTester& operator=(const MeterTester&) = delete;

    // The progress lines of one test; never throws.
    std::list<std::string>* initTest(int idPorts, int idSchet);

    static std::string getDrStr(int direction);

private:
    class Run;

    std::unique_ptr<DBMan> dbLayer_;
    std::string dbPath_;
    std::unique_ptr<ConfigLoader> config_;
    bool ready_ = false;
    std::unique_ptr<ProtocolsManager> protocols_;
    std::unique_ptr<ConnectionManager> connections_;
};

}  // namespace tools
