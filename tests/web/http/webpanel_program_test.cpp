// Webpanel run as a program: start-up, the trace log and the listener over
// loopback TCP.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "hurried_time.h"
#include "http/server.h"
#include "loopback.h"
#include "platform.h"
#include "process_table.h"
#include "supervisor_rig.h"
#include "web_rig.h"

using testing_support::countOf;
using testing_support::Fd;
using testing_support::readFile;
using web_testing::Finished;
using web_testing::Reply;
using web_testing::runWebpanel;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;
using web_testing::programLog;

namespace {

namespace fs = std::filesystem;

struct Program : ::testing::Test {
    WebRoot web;
    Program() {
        web.put("index.html", "<!DOCTYPE html>start");
        web.put("pic/add.png", "PNG");
    }
};

TEST_F(Program, SixArgumentsAreRefusedThoughEachOptionIsValid) {
    web.writeConfig();
    Finished run = runWebpanel({"-p", "8080", "-conf", web.configPath, "-l", "trace.log"});
    EXPECT_EQ(run.status, 255);
    std::string log = programLog(web);
    EXPECT_NE(log.find("[info]: WebServer.    *****  Moxa Web Server  *****\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[error]: WebServer.    Not the correct number of parameters.\r\n"), std::string::npos) << log;
}

TEST_F(Program, RefusesPortsOutsideOneToTheLargestTcpPort) {
    web.writeConfig();
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"}, {"abc", "0"}, {"-5", "-5"}, {"65536", "65536"}, {"99999", "99999"}};
    for (const auto& [value, shown] : cases) {
        Finished run = runWebpanel({"-conf", web.configPath, "-p", value});
        EXPECT_EQ(run.status, 255) << value;
        EXPECT_EQ(run.errors, std::string("***ABORTING: Invalid port number: ") + shown + "\n");
    }
}

TEST(StartOptions, DefaultsAndTheLastArgumentWithoutValue) {
    testing_support::TempRoot root;
    const std::string defaultConf = tools::platformPath("/etc/Kestrova/Webpanel.conf");
    struct Case {
        std::vector<std::string> args;
        int port;
        std::string conf;
        const char* traceLog;
    };
    const Case cases[] = {
        {{}, 80, defaultConf, nullptr},
        {{"-p"}, 80, defaultConf, nullptr},
        {{"-conf", "/x.conf", "-p"}, 80, "/x.conf", nullptr},
        {{"-p", "8081", "-l", "t.log"}, 8081, defaultConf, "t.log"},
        {{"-l", "-p", "8082"}, 8082, defaultConf, "-p"},
        {{"x-p", "8083"}, 80, defaultConf, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"Webpanel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        StartOptions chosen = Server::options(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(chosen.port, c.port);
        EXPECT_EQ(chosen.configPath, c.conf);
        EXPECT_EQ(chosen.traceLog ? std::string(chosen.traceLog) : "", c.traceLog ? c.traceLog : "");
    }
}

TEST_F(Program, AConfigurationThatCannotBeReadEndsTheStart) {
    // Without "-conf" the platform default is read, which is missing here.
    Finished run = runWebpanel({"-p", "8080"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.errors, "***ABORTING: Don't read Webpanel.conf. (No such file or directory)\n");
    EXPECT_NE(programLog(web).find("[error]: WebServer.    Error reading configuration file.\r\n"), std::string::npos);
}

TEST_F(Program, AnEmptyOrMissingDocumentRootEndsTheStart) {
    for (const char* config : {"pathtohtml:\t\n", "pathtodb:\t/x.db\n"}) {
        testing_support::writeFile(web.configPath, config);
        Finished run = runWebpanel({"-conf", web.configPath, "-p", "8080"});
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.errors, "***ABORTING: Failed to chdir to  (No such file or directory)\n");
    }
}

TEST_F(Program, ATraceLogThatCannotBeOpenedEndsTheStart) {
    web.writeConfig();
    Finished run = runWebpanel({"-conf", web.configPath, "-l", "/no/such/dir/trace.log"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.errors, "Failed to open log file: /no/such/dir/trace.log\n");
}

TEST_F(Program, ARelativeTraceLogLiesInTheDocumentRoot) {
    web.writeConfig();
    testing_support::TempDir startedFrom;
    std::string trace;
    {
        // Started from another directory through the rig's own spawn.
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(startedFrom.path().c_str()), 0);
        RunningWebpanel server(web, {"-l", "trace.log"});
        ASSERT_EQ(chdir(previous), 0);
        Reply(web_testing::exchange(server.port(), "GET / HTTP/1.0\r\n\r\n"));
        // The server traces the end of a request after its reply is sent.
        testing_support::eventually([&] {
            trace = readFile(web.docRoot + "/trace.log");
            return trace.find("Done!\n") != std::string::npos;
        });
    }
    EXPECT_TRUE(fs::is_empty(startedFrom.path()));
    EXPECT_NE(trace.find("************  Moxa Web Server is Starting  ************\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Listening...\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Done!\n"), std::string::npos) << trace;
    // The client's port as a number from 1 to 65535: outgoing ports lie above 32767.
    EXPECT_TRUE(std::regex_search(trace, std::regex("Connection from 127\\.0\\.0\\.1::[1-9][0-9]* accepted\n")))
        << trace;
    EXPECT_NE(programLog(web).find("[info]: WebServer.    Connecting server socket to port "), std::string::npos);
}

TEST_F(Program, WithoutTraceLogNothingIsTraced) {
    web.writeConfig();
    RunningWebpanel server(web, {}, web_testing::kWebpanel, {}, web_testing::OwnTrace::None);
    EXPECT_EQ(Reply(web_testing::exchange(server.port(), "GET / HTTP/1.0\r\n\r\n")).body, "<!DOCTYPE html>start");
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(web.docRoot))
        if (entry.is_regular_file()) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"add.png", "index.html"}));
}

// The old server read one connection at a time: a client that sent nothing
// held every other until its time-out. The other client is served while the
// server's time stands still, so that the silent one's time-out cannot pass
// first however slowly the machine lets the test ask; once time runs, the
// silent one is closed at its time-out.
TEST_F(Program, AClientThatSendsNothingHoldsNobodyUpAndIsClosedUnansweredAtItsTimeOut) {
    web.writeConfig();
    const testing_support::HurriedTime time{web.root.file("speedup"), 1};
    RunningWebpanel server(web, {}, web_testing::kHurriedWebpanel, time.environment());
    time.stop();
    Fd silent(testing_support::dial(server.port()));
    ASSERT_GE(silent.get(), 0);
    EXPECT_EQ(Reply(web_testing::exchange(server.port(), "GET /pic/add.png HTTP/1.0\r\n\r\n", 60)).body, "PNG");
    time.setSpeedup(10);
    // The silent client was closed without a reply: a browser's connection
    // opened ahead of its request would take one for its request's answer.
    pollfd readable{silent.get(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 60000), 1) << "the silent client is still held";
    char buffer[256];
    EXPECT_EQ(recv(silent.get(), buffer, sizeof buffer, 0), 0);
}

// No program that the pages start may inherit the port.
TEST_F(Program, EverySocketOfTheServerIsCloseOnExec) {
    web.writeConfig();
    RunningWebpanel server(web, {"-l", "trace.log"});
    Fd client(testing_support::dial(server.port()));
    ASSERT_GE(client.get(), 0);
    // A descriptor the server closes meanwhile (a connection it has done
    // with) is left out of the listing.
    size_t sockets = 0;
    bool accepted = testing_support::eventually([&] {
        sockets = 0;
        for (const auto& descriptor : testing_support::openDescriptorsOf(server.pid())) {
            const bool isLog = descriptor.target.find("trace.log") != std::string::npos;
            if (descriptor.target.rfind("socket:", 0) != 0 && !isLog) continue;
            EXPECT_NE(descriptor.flags & O_CLOEXEC, 0) << descriptor.target;
            if (!isLog) ++sockets;
        }
        return sockets >= 2;
    });
    EXPECT_TRUE(accepted) << "listening and accepted socket expected, saw " << sockets;
}

}  // namespace
