/*
 * Installs two connection plug-ins into a temporary directory and drives them only through the
 * connection manager and the common connection interface. One test compares the names and versions
 * the manager lists and looks at a fresh object. The other lets two objects of one plug-in play
 * server and client over loopback, in the order standby, connecting, waitForConnect, then data.
 * Objects obtained from a manager are handed back with closeConnection before that manager goes
 * out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "connectionsmanager.h"
#include "loopback.h"
#include "temp_root.h"

namespace {

const std::string kBuilt = KESTROVA_BINARY_DIR "/plugins/connections/";

// The two plug-ins as installed, in a directory of the test's own.
class NetPlugins : public ::testing::Test {
protected:
    // copy_file throws when a source is absent, so a plug-in that was not built fails the test
    // before its body runs.
    NetPlugins() {
        for (const char* file : {"link-net.so", "link-gprs.so"}) {
            std::filesystem::copy_file(kBuilt + file, directory.file(file));
        }
    }
    testing_support::TempDir directory;
};

Ports loopbackRow(int port) {
    Ports p;
    std::strncpy(p.ipadres, "127.0.0.1", sizeof p.ipadres - 1);
    p.ipport = port;
    return p;
}

TEST_F(NetPlugins, AreListedUnderTheirNamesAndVersions) {
    ConnectionManager manager(directory.path());
    std::map<std::string, std::string> versions;
    // Keying by name makes the comparison independent of the order in which the manager lists the
    // plug-ins.
    for (const CEntity& entity : manager.getAllAvailable()) versions[entity.name] = entity.version;
    EXPECT_EQ((std::map<std::string, std::string>{{"Ethernet", "1.0.3"}, {"GPRS", "1.0.2"}}), versions);

    connection::Connection* gprs = manager.getConnectionByName("GPRS");
    ASSERT_NE(nullptr, gprs);
    EXPECT_EQ("GRPS", gprs->getDescriptions());
    EXPECT_EQ(0, gprs->getConnectionStatus());
    EXPECT_EQ("none", gprs->getLastError());
    manager.closeConnection(gprs);
}

TEST_F(NetPlugins, EthernetObjectsTalkToEachOtherThroughTheInterface) {
    ConnectionManager manager(directory.path());
    connection::Connection* server = manager.getConnectionByName("Ethernet");
    connection::Connection* client = manager.getConnectionByName("Ethernet");
    ASSERT_NE(nullptr, server);
    ASSERT_NE(nullptr, client);

    int port = testing_support::freePort();
    server->setExternalParameter(loopbackRow(port));
    client->setExternalParameter(loopbackRow(port));
    ASSERT_TRUE(server->standby());
    ASSERT_TRUE(client->connecting());
    // One thread is enough: the kernel completes the client's connection on the listening socket,
    // and waitForConnect then picks it up from the queue.
    ASSERT_EQ(0, server->waitForConnect());

    unsigned char hello[] = {0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
    EXPECT_EQ(6, client->send(0, hello, 6));
    unsigned char got[6] = {};
    EXPECT_EQ(6, server->receive(100, got, 6));
    EXPECT_EQ(0, std::memcmp(hello, got, 6));
    EXPECT_EQ(6, server->getTotalVolumeRecive());
    EXPECT_EQ(6, client->getTotalVolumeSend());

    EXPECT_TRUE(server->disconnect());
    EXPECT_EQ(3, server->getConnectionStatus());
    EXPECT_LT(client->receive(100, got, 1), 0);
    manager.closeConnection(client);
    manager.closeConnection(server);
}

}  // namespace
