/*
 * Exercises what the connection::Connection and protocol::Protocol base classes do by themselves,
 * through two minimal subclasses. BareConnection shows the starting values and how an error text
 * comes back; BareDriver stores its link and sets up its log in init. Since init settles which
 * logger is used, the last test configures each driver first, then logs one line and searches a
 * temporary directory for it.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "connection.h"
#include "protocol.h"
#include "temp_root.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// Overrides only what the interface leaves without a body.
class BareConnection final : public connection::Connection {
public:
    std::string getDeviceName() override { return ""; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 0; }
    std::string getDescriptions() override { return ""; }
    std::string getName() override { return "BARE"; }
    bool connecting() override { return false; }
    bool disconnect() override { return true; }
    bool standby() override { return false; }
    int send(int, unsigned char*, int) override { return -1; }
    int receive(int, unsigned char*, int) override { return -1; }
    // Sets the inherited lastError directly, as a failing operation would, so getLastError can be
    // seen to return it.
    void fail(const std::string& why) { lastError = why; }
};

class BareDriver final : public protocol::Protocol {
public:
    // Keeps only the link and the log directory and ignores the meter settings. A host logger or
    // log file name has to be set before this call, because setUpLog decides here whether
    // ownLogger_ is filled.
    void init(connection::Connection* link, std::string logDir, std::string, int, int, int, int, int, int, long,
              int) override {
        connection = link;
        setUpLog(logDir, ownLogger_);
    }
    long getTime() override { return 0; }
    std::string getName() override { return "BARE"; }
    std::list<DGR>* getDGr(long) override { return nullptr; }
    std::list<DAutoread>* getDAutoread(long) override { return nullptr; }
    std::list<DMultim>* getDMultim(long) override { return nullptr; }
    std::list<DJournal>* getDJournal(long) override { return nullptr; }
    bool hasOwnLogger() const { return ownLogger_ != nullptr; }

private:
    // Filled by setUpLog through a reference and freed with the driver; it stays null when the
    // host has supplied a logger.
    std::unique_ptr<tools::Logger> ownLogger_;
};

// Every file below a directory, with its content.
std::string everything(const std::string& directory) {
    // Directory iteration has no fixed order, so the result is fit for searching but not for
    // comparing as a whole.
    std::string all;
    for (const auto& item : fs::recursive_directory_iterator(directory))
        if (item.is_regular_file()) all += item.path().filename().string() + ": " + readFile(item.path()) + "\n";
    return all;
}

}  // namespace

TEST(ConnectionBase, NewObjectHasNoErrorNoVersionAndZeroTotals) {
    BareConnection link;
    EXPECT_EQ(link.getLastError(), "none");
    EXPECT_EQ(link.getVersion(), "");
    EXPECT_EQ(link.waitForConnect(), 0);
    EXPECT_EQ(link.getTotalVolumeRecive(), 0);
    EXPECT_EQ(link.getTotalVolumeSend(), 0);
    link.fail("port busy");
    EXPECT_EQ(link.getLastError(), "port busy");
}

TEST(DriverBase, OperationsADriverDoesNotOverrideSucceedAndDoNothing) {
    BareDriver driver;
    EXPECT_TRUE(driver.HandShakeRemoute(3));
    EXPECT_EQ(driver.getVersion(), "");
    driver.SetTime();
    driver.CloseSession();
    driver.toLog("nowhere to go", tools::MSG_ERROR);  // no logger: nothing, no crash
    EXPECT_EQ(driver.logger, nullptr);
}

// Which messages reach a log for each way a host can set a driver up.
TEST(DriverBase, LogFileNameAndHostLoggerDecideWhetherMessagesAreWritten) {
    const struct {
        const char* fileName;
        bool hostLogger;
        bool written;
        bool ownLogger;
    } cases[] = {
        {"", true, true, false},        // the host's logger ends the silence
        {"", false, false, true},       // own logger, switched off
        {"meter.log", false, true, true},
        {"meter.log", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fileName) + (c.hostLogger ? " with host logger" : ""));
        TempDir logs;
        // Host and driver log below the same directory, so one search covers both. Declared before
        // the driver, the host logger also outlives the pointer the driver holds to it.
        tools::Logger host(logs.path() + "/", "host.log");
        BareDriver driver;
        driver.setLogFileName(c.fileName);
        if (c.hostLogger) driver.setLogger(&host);
        driver.init(nullptr, logs.path() + "/", "1", 1, 0, 0, 0, 0, 0, 0, 0);
        driver.toLog("meter answered", tools::MSG_INFO);
        EXPECT_EQ(everything(logs.path()).find("meter answered") != std::string::npos, c.written);
        EXPECT_EQ(driver.hasOwnLogger(), c.ownLogger);
        EXPECT_EQ(driver.logSource, "");
    }
}
