/*
 * Runs the connection and driver catalogues against real shared objects copied into a temporary
 * directory, and checks what a scan lists, what a name lookup hands out and when a plug-in is
 * unloaded. Two observers back the assertions: the ledger, replayed into counts and faults, tells
 * who made and freed an object, and the dynamic loader tells whether a file is still mapped. A
 * test installs its files first, then builds the catalogue, since the list comes from a scan. An
 * object taken from a catalogue goes back to that same catalogue, and its plug-in stays loaded
 * until then.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectionsmanager.h"
#include "protocolsmanager.h"
#include "temp_root.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// The macro must be a string literal, as it is joined to the next one at compile time. The closing
// slash matters because file names are appended directly.
const std::string kBuilt = KESTROVA_BINARY_DIR "/tests/plugins/";

bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only if the file is already loaded, but it also adds a
    // reference. Without the dlclose below, the question itself would keep the plug-in loaded and
    // spoil later checks.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// A plug-in directory of the test's own, and the ledger in which the test
// plug-ins note every object they make and free.
class Catalogues : public ::testing::Test {
protected:
    void SetUp() override { setenv("KESTROVA_PLUGIN_LEDGER", ledger.file("ledger").c_str(), 1); }
    void TearDown() override { unsetenv("KESTROVA_PLUGIN_LEDGER"); }

    // Takes the built name without its suffix and the new name with it. The returned path is the
    // one compared with catalogue entries and ledger keys. copy_file throws if the target exists,
    // so a name can be used once per directory.
    std::string install(const std::string& built, const std::string& as) {
        std::string target = plugins.file(as);
        fs::copy_file(kBuilt + built + ".so", target);
        return target;
    }

    struct Ledger {
        std::map<std::string, int> created;    // per plug-in file
        std::map<std::string, int> destroyed;  // per plug-in file, by its own code
        std::vector<std::string> faults;       // freed twice, by another plug-in, or never
    };

    // Replays the ledger: every object must be freed once, by the plug-in that made it.
    Ledger replay() const {
        Ledger result;
        std::map<std::string, std::string> live;  // object → plug-in that made it
        std::istringstream lines(readFile(ledger.file("ledger")));
        std::string event, path, object;
        // Fields are split at white space, so a plug-in path must contain none.
        while (lines >> event >> path >> object) {
            if (event == "create") {
                ++result.created[path];
                // An address may be reused after a free; the entry was erased by then, so the new
                // object starts a life of its own.
                live[object] = path;
                continue;
            }
            // Whatever is not "create" counts as a free.
            auto found = live.find(object);
            if (found == live.end()) result.faults.push_back("freed but not live: " + object);
            else if (found->second != path) result.faults.push_back(object + " made by " + found->second + " freed by " + path);
            else ++result.destroyed[path];
            // Erased even after a free by the wrong plug-in, so that one mistake gives one fault
            // and is not reported again as never freed.
            if (found != live.end()) live.erase(found);
        }
        // An object still handed out when replay() is called lands here too, so a ledger read in
        // mid-test shows it as a fault.
        for (const auto& [object, path] : live) result.faults.push_back("never freed: " + object + " of " + path);
        return result;
    }

    // Kept apart from the ledger's directory, so the scan does not meet the ledger file.
    TempDir plugins;
    TempDir ledger;
};

}  // namespace

TEST_F(Catalogues, EmptyOrMissingDirectoryGivesAnEmptyCatalogue) {
    for (std::string directory : {std::string(), std::string("/nonexistent/kestrova"), plugins.path()}) {
        SCOPED_TRACE(directory);
        ConnectionManager connections(directory);
        ProtocolsManager drivers(directory);
        EXPECT_TRUE(connections.getAllAvailable().empty());
        EXPECT_TRUE(drivers.getAllAvailable().empty());
        EXPECT_FALSE(connections.exist("LOOP"));
        EXPECT_FALSE(connections.exist(""));
        EXPECT_EQ(connections.getConnectionByName("LOOP"), nullptr);
        EXPECT_EQ(drivers.getProtocolByName("SCRIPTED_A"), nullptr);
    }
}

TEST_F(Catalogues, ScanListsOnlyRegularFilesThatLoadWithBothExportsAndFreesWhatItMade) {
    std::string good = install("test-loopback", "link-loop.so");
    std::string noDestroy = install("test-loopback-nodestroy", "link-nodestroy.so");
    std::string unresolved = install("test-loopback-unresolved", "link-unresolved.so");
    // Points to the good file: if links were followed, LOOP would be listed twice.
    fs::create_symlink(good, plugins.file("link-alias.so"));
    fs::create_directory(plugins.file("link-dir.so"));
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // scan.
    std::ofstream(plugins.file("notes.so")) << "not a shared object\n";

    ConnectionManager connections(plugins.path());
    auto entries = connections.getAllAvailable();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().name, "LOOP");
    EXPECT_EQ(entries.front().path, good);
    EXPECT_EQ(entries.front().version, "1.0");
    EXPECT_TRUE(connections.exist("LOOP"));

    Ledger ledgerAfterScan = replay();
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(ledgerAfterScan.faults.empty()) << ledgerAfterScan.faults.front();
    // Files lacking an export have no "create" line: both exports are looked up before an object
    // is made.
    EXPECT_EQ(ledgerAfterScan.created, (std::map<std::string, int>{{good, 1}}));
    EXPECT_EQ(ledgerAfterScan.destroyed, (std::map<std::string, int>{{good, 1}}));
    for (const auto& path : {good, noDestroy, unresolved}) EXPECT_FALSE(isLoaded(path)) << path;
}

TEST_F(Catalogues, DriverScanRecordsNameAndVersionOfEachPlugin) {
    std::string a = install("test-driver-a", "meter-a.so");
    std::string b = install("test-driver-b", "meter-b.so");
    ProtocolsManager drivers(plugins.path());
    // A set, because directory order is unspecified.
    std::set<std::string> listed;
    for (const auto& entry : drivers.getAllAvailable()) listed.insert(entry.name + " " + entry.version + " " + entry.path);
    EXPECT_EQ(listed, (std::set<std::string>{"SCRIPTED_A 2.0 " + a, "SCRIPTED_B 2.0 " + b}));
    EXPECT_TRUE(drivers.exist("SCRIPTED_B"));
    EXPECT_FALSE(drivers.exist("SCRIPTED"));
}

TEST_F(Catalogues, SameNameTwiceIsListedTwiceAndTheFirstListedIsHandedOut) {
    install("test-loopback", "link-one.so");
    install("test-loopback", "link-two.so");
    ConnectionManager connections(plugins.path());
    auto entries = connections.getAllAvailable();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().name, "LOOP");
    EXPECT_EQ(entries.back().name, "LOOP");
    for (int i = 0; i < 3; ++i) {
        connection::Connection* object = connections.getConnectionByName("LOOP");
        ASSERT_NE(object, nullptr);
        // Which file comes first depends on directory order, so the test compares with the first
        // entry instead of naming a file.
        EXPECT_EQ(object->getDescriptions(), entries.front().path);
        connections.closeConnection(object);
    }
    EXPECT_TRUE(replay().faults.empty());
}

TEST_F(Catalogues, HandOutFailsForAnInexactNameOrAFileGoneSinceTheScan) {
    std::string path = install("test-loopback", "link-loop.so");
    ConnectionManager connections(plugins.path());
    for (const char* name : {"loop", "LOOP ", "LOO", ""}) {
        EXPECT_FALSE(connections.exist(name)) << name;
        EXPECT_EQ(connections.getConnectionByName(name), nullptr) << name;
    }
    fs::remove(path);
    // exist() answers from the scan's list, while handing out opens the file again and so notices
    // that it is gone.
    EXPECT_TRUE(connections.exist("LOOP"));
    EXPECT_EQ(connections.getConnectionByName("LOOP"), nullptr);
}

TEST_F(Catalogues, ObjectsOfOnePluginAreIndependentAndTheLastGivenBackUnloadsIt) {
    std::string path = install("test-loopback", "link-loop.so");
    ConnectionManager connections(plugins.path());
    connection::Connection* first = connections.getConnectionByName("LOOP");
    connection::Connection* second = connections.getConnectionByName("LOOP");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    EXPECT_EQ(first->getConnectionStatus(), 0);
    EXPECT_EQ(first->getLastError(), "none");
    first->connecting();
    second->connecting();

    unsigned char sent[] = {1, 2, 3};
    unsigned char got[3] = {};
    EXPECT_EQ(first->send(0, sent, 3), 3);
    // The three bytes sent on the first object must not show up in the second.
    EXPECT_EQ(second->receive(10, got, 1), -2);

    connections.closeConnection(first);
    // Two objects hold the plug-in; giving one back leaves the other's code loaded.
    EXPECT_TRUE(isLoaded(path));
    EXPECT_EQ(second->send(0, sent, 3), 3);
    EXPECT_EQ(second->receive(10, got, 3), 3);
    EXPECT_EQ(second->getTotalVolumeSend(), 3);
    EXPECT_EQ(second->getTotalVolumeRecive(), 3);
    connections.closeConnection(second);
    EXPECT_FALSE(isLoaded(path));

    Ledger result = replay();
    EXPECT_TRUE(result.faults.empty()) << result.faults.front();
    EXPECT_EQ(result.destroyed[path], 3);  // the scan's object and the two handed out
}

// A polling pass: the port's connection is held while drivers of two types
// come and go; each object is freed by its own plug-in.
TEST_F(Catalogues, ConnectionAndDriversOfDifferentPluginsAreEachFreedByTheirOwn) {
    std::string link = install("test-loopback", "link-loop.so");
    TempDir driverDir;
    std::string meterA = driverDir.file("meter-a.so");
    std::string meterB = driverDir.file("meter-b.so");
    fs::copy_file(kBuilt + "test-driver-a.so", meterA);
    fs::copy_file(kBuilt + "test-driver-b.so", meterB);
    ConnectionManager connections(plugins.path());
    ProtocolsManager drivers(driverDir.path());

    connection::Connection* port = connections.getConnectionByName("LOOP");
    ASSERT_NE(port, nullptr);
    // The password steers the test driver: "fail" makes the read return null, "empty" gives a list
    // without records. SCRIPTED_A comes twice, so its plug-in is loaded again after having been
    // unloaded.
    const struct {
        const char* type;
        const char* password;
        bool readFails;
        size_t records;
    } meters[] = {{"SCRIPTED_A", "", false, 1}, {"SCRIPTED_B", "fail", true, 0}, {"SCRIPTED_A", "empty", false, 0}};
    for (const auto& meter : meters) {
        SCOPED_TRACE(meter.type + std::string(" ") + meter.password);
        protocol::Protocol* driver = drivers.getProtocolByName(meter.type);
        ASSERT_NE(driver, nullptr);
        driver->setLogFileName("");
        driver->init(port, ledger.path() + "/", "123456", 77, 0, 0, 0, 3, 30, 1000, 0);
        driver->address = "17";
        driver->password = meter.password;
        EXPECT_TRUE(driver->HandShakeRemoute(3));
        // The caller owns the list, and it is freed at the end of the round, after the driver's
        // plug-in has been unloaded. Null means a failed read, an empty list a good read with no
        // records.
        std::unique_ptr<std::list<DGR>> profile(driver->getDGr(5000));
        EXPECT_EQ(profile == nullptr, meter.readFails);
        if (profile) {
            ASSERT_EQ(profile->size(), meter.records);
            if (meter.records) {
                EXPECT_EQ(profile->front().idFiders, 77);
            }
        }
        driver->CloseSession();
        drivers.closeProtocol(driver);
        EXPECT_FALSE(isLoaded(meterA));
        EXPECT_FALSE(isLoaded(meterB));
        EXPECT_TRUE(isLoaded(link));
    }
    connections.closeConnection(port);
    EXPECT_FALSE(isLoaded(link));

    Ledger result = replay();
    EXPECT_TRUE(result.faults.empty()) << result.faults.front();
    // One object per file comes from the scan, the rest were handed out: 1 + 1 for the link, 1 + 2
    // for meter A, 1 + 1 for meter B.
    EXPECT_EQ(result.destroyed, (std::map<std::string, int>{{link, 2}, {meterA, 3}, {meterB, 2}}));
}

TEST_F(Catalogues, ObjectsNotHandedOutByTheCatalogueAreLeftAlone) {
    install("test-loopback", "link-loop.so");
    ConnectionManager mine(plugins.path());
    ConnectionManager other(plugins.path());
    mine.closeConnection(nullptr);
    connection::Connection* object = other.getConnectionByName("LOOP");
    ASSERT_NE(object, nullptr);
    mine.closeConnection(object);
    EXPECT_EQ(replay().faults.size(), 1u);  // still live, not freed by mine
    EXPECT_EQ(object->getName(), "LOOP");
    other.closeConnection(object);
    // The pointer dangles by now, so the catalogue must recognise it by address without touching
    // the object.
    other.closeConnection(object);  // a second give-back is ignored
    EXPECT_TRUE(replay().faults.empty());
}

TEST_F(Catalogues, ObjectsOutliveTheirCatalogueWithTheirPluginStillLoaded) {
    std::string path = install("test-loopback", "link-loop.so");
    connection::Connection* object = nullptr;
    {
        ConnectionManager connections(plugins.path());
        object = connections.getConnectionByName("LOOP");
    }
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(isLoaded(path));
    EXPECT_TRUE(object->connecting());
    EXPECT_EQ(object->getConnectionStatus(), 1);

    // Only its own plug-in can free it now; then both loads are released.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // The type in the cast must match the plug-in's export, as dlsym checks nothing.
    auto destroy = reinterpret_cast<void (*)(connection::Connection*)>(dlsym(handle, "destroy"));
    ASSERT_NE(destroy, nullptr);
    // Must come before the dlclose calls, because the code that frees the object lies in the
    // plug-in.
    destroy(object);
    // One close for the handle opened above, one for the load the catalogue left behind; dlopen
    // gives the same handle for the same file.
    dlclose(handle);
    dlclose(handle);
    EXPECT_FALSE(isLoaded(path));
    EXPECT_TRUE(replay().faults.empty());
}
