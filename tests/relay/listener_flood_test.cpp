// Every listener of an output port under a flood of calls over loopback TCP:
// a peer that calls again for every damaged frame, one that calls again for
// every request the listener refuses, and two that allowed_peers refuses at
// every call, each listener in this process on a test clock that stands
// still while they call, so that what is written in one gap is decided by
// the code alone. The lines of the flood do not grow with the calls, the
// lines written account for every call, and a real client afterwards is
// served and logged.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfigLoader.h"
#include "directport.h"
#include "emulation_fixture.h"
#include "floodedlines.h"
#include "hdlc_test_client.h"
#include "iec104_script_client.h"
#include "iec104station.h"
#include "loopback.h"
#include "peeradmission.h"
#include "peerlines.h"
#include "pseudoterminal.h"
#include "quorvel.h"
#include "quorvel_client.h"
#include "relay_fixture.h"
#include "sl7k.h"
#include "temp_root.h"

namespace listener_flood {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using testing_support::Fd;

const char* const kAllowed = "127.0.0.1 127.0.0.2 127.0.0.3";
// Call again for every damaged frame, for every request refused, refused
// at every call; the real client.
const std::string kDamaging = "127.0.0.2";
const std::string kAsking = "127.0.0.3";
const std::vector<std::string> kRefused{"127.0.0.4", "127.0.0.5"};
const char* const kRealClient = "127.0.0.1";

// A clock that stands still while the code under test runs, its pauses
// included: the whole flood comes within one gap, as on an infinitely fast
// machine. Only the test moves it.
class StandingClock : public testing_support::FakeClock {
public:
    using FakeClock::FakeClock;
    void sleepMs(long) override {}
};

// A listener of one kind on a free loopback port, serving in a thread of the
// test until it is destroyed.
class Listener {
public:
    virtual ~Listener() = default;
    virtual std::string logText() const = 0;
    // A client from the real client's address asks what it is there for;
    // true when it was served.
    virtual bool realClientServed() = 0;

    const int tcpPort = testing_support::freePort();

protected:
    // Woken by one more call, the listener sees it is to stop.
    void wake() const { Fd(testing_support::dial(tcpPort, kRealClient)); }
};

// The lines of a log.
std::size_t linesOf(const std::string& log) { return testing_support::countOf(log, "\n"); }

// The calls the lines holding text account for: each line one, and the
// count of those left out that it carries.
long callsAccountedFor(const std::string& log, const std::string& text) {
    static const std::regex leftOut("; (\\d+) more such left out|таких строк не записано в журнал: (\\d+)");
    long calls = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos) continue;
        std::smatch count;
        calls += 1;
        if (std::regex_search(line, count, leftOut)) calls += std::stol(count[1].matched ? count[1] : count[2]);
    }
    return calls;
}

// Closed by the listener, within the guard.
bool closedByListener(int fd) {
    char byte;
    while (testing_support::readable(fd)) {
        if (recv(fd, &byte, 1, 0) <= 0) return true;
    }
    return false;
}

// A call from the address: the bytes sent, nothing more to come, and the
// listener closes it.
bool call(int port, const std::string& from, const Bytes& bytes) {
    Fd caller(testing_support::dial(port, from.c_str()));
    if (caller.get() < 0) return false;
    const auto size = static_cast<ssize_t>(bytes.size());
    if (size > 0 && send(caller.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != size) return false;
    shutdown(caller.get(), SHUT_WR);
    return closedByListener(caller.get());
}

// ---- The emulated meter -------------------------------------------------------

Bytes snrmTo(unsigned short meter) {
    Bytes address = emulation_test::hdlc::addressPart(1, false);
    const Bytes lower = emulation_test::hdlc::addressPart(meter, true);
    address.insert(address.end(), lower.begin(), lower.end());
    return emulation_test::hdlc::frame(address, {0x21}, emulation_test::hdlc::kSnrm);
}

// An SNRM to meter 17 whose frame check sequence the line damaged.
Bytes damagedSnrm() {
    Bytes frame = snrmTo(17);
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

// An SNRM to a meter the emulation does not serve.
Bytes snrmToUnknownMeter() { return snrmTo(99); }

class EmulatedMeterListener : public Listener {
public:
    EmulatedMeterListener() : db(tcpPort) {
        db.writeConfig(std::string("allowed_peers:\t") + kAllowed + "\n");
        row.idports = 30;
        row.idtypeport = 2;
        std::strcpy(row.ipadres, "127.0.0.1");
        row.ipport = tcpPort;
        row.readtm = 3000;
        runner = std::thread([this] { server.startAsServer(); });
        listening = testing_support::eventually(
            [this] { return logText().find("Ожидание входящих соединений") != std::string::npos; });
    }
    std::string logText() const override { return db.logText(); }
    bool realClientServed() override {
        emulation_test::HdlcTestClient meter(tcpPort, 17);
        if (!meter.associate("ABCDEFGH")) return false;
        const std::vector<Bytes> answer =
            meter.get(emulation_test::HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2));
        const Bytes serial{0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x0A, 0x06, '1', '2', '3', '4', '5', '6'};
        return answer == std::vector<Bytes>{serial};
    }
    ~EmulatedMeterListener() override {
        server.stopServer();
        if (listening) wake();
        runner.join();
    }

private:
    emulation_test::EmulationPort db;
    Ports row;
    protocols::outprotocols::SL7k server{
        &row, db.config, "Relayworker_id30.log",
        [](connection::Connection& connection, tools::ConfigLoader& config, auto& lines) {
            return outprotocol::admitPeer(connection, config, lines);
        }};
    std::thread runner;
    bool listening = false;
};

// ---- Quorvel ------------------------------------------------------------------

// The version request with its check byte wrong.
Bytes wrongCheckByte() {
    Bytes request = relay_test::request(1, 0, 0, 0, 0);
    request[17] ^= 0x01;
    return request;
}

// The version request cut after 10 of its 18 bytes.
Bytes cutRequest() {
    Bytes request = relay_test::request(1, 0, 0, 0, 0);
    request.resize(10);
    return request;
}

class QuorvelListener : public Listener {
public:
    QuorvelListener() {
        port.addPort(20, 10, 2, "127.0.0.1", tcpPort);
        port.writeConfig({{"allowed_peers", kAllowed}});
        config.loadConfig();
        row.idports = 20;
        row.idtypeport = 2;
        std::strcpy(row.ipadres, "127.0.0.1");
        row.ipport = tcpPort;
        row.readtm = 3000;
        ready = server.init(&row, &config) && server.listen();
        if (ready) runner = std::thread([this] {
            while (!stopping) server.serveNextClient();
        });
    }
    std::string logText() const override { return port.logText(); }
    bool realClientServed() override {
        relay_test::QuorvelClient client(tcpPort, kRealClient);
        return client.ask(relay_test::request(1, 0, 0, 0, 0)).payload == Bytes{1};
    }
    ~QuorvelListener() override {
        if (!ready) return;
        stopping = true;
        wake();
        runner.join();
    }

private:
    relay_test::RelayPort port{1};
    tools::ConfigLoader config{port.config};
    Ports row;
    Quorvel server;
    bool ready = false;
    std::atomic<bool> stopping{false};
    std::thread runner;
};

// ---- The IEC 104 station --------------------------------------------------------

// Two octets that no APDU starts with, the length of a short frame, and its rest.
const Bytes kMalformedApci{0x10, 0x04, 0x07, 0x00, 0x00, 0x00};
// An APDU whose length leaves no room for its control field.
const Bytes kTooShortApdu{0x68, 0x03, 0x07, 0x00, 0x00};

class Iec104Listener : public Listener {
public:
    Iec104Listener() {
        port.sql("UPDATE t_Ports SET IPAdres='127.0.0.1', IPPort=" + std::to_string(tcpPort) +
                 " WHERE idPorts=2; UPDATE t_SystemUSPD SET ASDU='1234';");
        port.writeConfig({{"allowed_peers", kAllowed}});
        port.root.makeDir("/var/sd/log");
        station.linkSettings.pollMs = 5;
        serving = std::async(std::launch::async, [this] { return station.start(2, port.config); });
        listening = testing_support::eventually(
            [this] { return logText().find("Waiting for client on port: ") != std::string::npos; });
    }
    std::string logText() const override { return port.logText(); }
    bool realClientServed() override {
        relay_test::ScriptedStation master(
            tcpPort, "read 1\nu startdt_con\nu testfr_act\nread 1\nu stopdt_act\nread 1\nclosed 10\n");
        return master.transcript() == std::vector<std::string>{"U startdt_act hex=680407000000",
                                                               "U testfr_con hex=680483000000",
                                                               "U stopdt_con hex=680423000000", "closed", "done"};
    }
    ~Iec104Listener() override {
        station.stop();
        if (listening) wake();
        serving.wait();
    }

private:
    relay_test::RelayPort port{1};
    iec10x::IEC104 station;
    std::future<int> serving;
    bool listening = false;
};

// ---- The direct channel ------------------------------------------------------------

class DirectChannelListener : public Listener {
public:
    DirectChannelListener() {
        meter.linkAs("/dev/ttyM0");
        fs::create_directories(conDir);
        fs::create_directories(root.file("log"));
        for (const char* plugin : {"link-net.so", "link-com.so"})
            fs::copy_file(relay_test::kConnectionPlugins + plugin, conDir + "/" + plugin);
        testing_support::writeFile(configPath, "pathtologdir:\t" + root.file("log") + "/\npathtocon:\t" + conDir +
                                                   "/\nloglevel:\tnormal\nallowed_peers:\t" + kAllowed + "\n");
        config.loadConfig();
        row.idports = 8;
        row.idtypeport = 5;
        row.rsport = 1;  // /dev/ttyM0
        row.rsspeed = 9600;
        std::strcpy(row.ipadres, "Ethernet");
        row.ipport = tcpPort;
        row.readtm = 1000;
        ready = channel.prepare(&row, &config, "RS") && channel.listen();
        if (ready) runner = std::thread([this] { serve(); });
    }
    std::string logText() const override {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(root.file("log")))
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        return text;
    }
    // The caller's frame reaches the meter's line, and the meter's answer the caller.
    bool realClientServed() override {
        meter.read(100);
        Fd caller(testing_support::dial(tcpPort, kRealClient));
        const std::string question = "/?!\r\n", answer = "/ABC5\r\n";
        if (send(caller.get(), question.data(), question.size(), MSG_NOSIGNAL) != 5) return false;
        if (testing_support::bytesArriving(meter.master(), question.size(), 100) != question) return false;
        meter.write(answer);
        return testing_support::bytesArriving(caller.get(), answer.size(), 100) == answer;
    }
    ~DirectChannelListener() override {
        if (!ready) return;
        stopping = true;
        wake();
        runner.join();
    }

private:
    // What the channel's own loop does, until stopped.
    void serve() {
        while (!stopping && channel.listen()) {
            const DirectPort::Wait wait = channel.waitForCaller();
            if (wait == DirectPort::Wait::Stop) return;
            if (wait == DirectPort::Wait::Again) continue;
            DirectPort::Pass pass;
            do {
                pass = channel.pumpPass();
            } while (pass == DirectPort::Pass::GoOn);
            channel.endSession(pass);
        }
    }

    testing_support::TempRoot root;
    testing_support::PseudoTerminal meter;
    const std::string conDir = root.file("con");
    const std::string configPath = root.file("Relaymaster.conf");
    tools::ConfigLoader config{configPath};
    Ports row;
    DirectPort channel;
    bool ready = false;
    std::atomic<bool> stopping{false};
    std::thread runner;
};

// ---- The table -------------------------------------------------------------------

struct Case {
    const char* listener;
    std::function<std::unique_ptr<Listener>()> make;
    // A frame the line damaged, and a line each call that sends it causes
    // once and no other caller does ("" where there is none: the direct
    // channel reads nothing of what passes).
    Bytes damaged;
    std::string damageLine;
    // A whole request the listener refuses, and its line.
    Bytes refusedRequest;
    std::string refusalLine;
    // A line only the real client's service writes ("" for the direct
    // channel, whose service writes nothing at the normal level).
    std::string servedLine;
};

// A peer of the flood: where it calls from, what it sends each time before
// it hangs up, and the line each of its calls causes once.
struct Caller {
    std::string from;
    Bytes sends;
    std::string line;
};

// Each listener: the lines of the flood stop growing once each peer has made
// a few calls in the gap, every call is counted in the lines written once the
// gap has passed, and the real client is served and its lines written.
TEST(ListenerFloods, APeerCallingAgainForEachBadFrameOrRefusalIsFoldedAcrossConnectionsAndRealTrafficServedAfter) {
    const Case cases[] = {
        {"the emulated meter", [] { return std::make_unique<EmulatedMeterListener>(); }, damagedSnrm(),
         "(FCS) в принятом пакете, кадр отброшен", snrmToUnknownMeter(), "запрашиваемый счетчик не обнаружен",
         "клиент авторизирован"},
        {"the Quorvel server", [] { return std::make_unique<QuorvelListener>(); }, wrongCheckByte(), "Wrong CRC",
         cutRequest(), "Receive error, code ",
         // "Запрос версии протокола" in Windows-1251.
         "\xc7\xe0\xef\xf0\xee\xf1\x20\xe2\xe5\xf0\xf1\xe8\xe8\x20\xef\xf0\xee\xf2\xee\xea\xee\xeb\xe0"},
        {"the IEC 104 station", [] { return std::make_unique<Iec104Listener>(); }, kMalformedApci,
         "Malformed APCI: start octet 10 instead of 68", kTooShortApdu, "Malformed APCI: length 3 outside 4..253",
         "Hand shake with the server was successful"},
        {"the direct channel", [] { return std::make_unique<DirectChannelListener>(); }, damagedSnrm(), "",
         snrmToUnknownMeter(), "", ""},
    };
    const std::size_t whole = tools::PeerLines::kWholePerGap;
    // Rounds of calls, each peer calling once a round; the first rounds fill
    // what a gap holds of every peer's lines.
    const std::size_t rounds = 2 * whole;
    const long calls = static_cast<long>(2 * rounds);
    const std::string refusedFrom = "Peer refused, not in allowed_peers: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listener);
        const std::vector<Caller> callers{{kDamaging, c.damaged, c.damageLine},
                                          {kAsking, c.refusedRequest, c.refusalLine},
                                          {kRefused[0], {}, refusedFrom + kRefused[0]},
                                          {kRefused[1], {}, refusedFrom + kRefused[1]}};
        StandingClock clock(testing_support::localTime(2023, 6, 14, 10, 20, 30));
        std::unique_ptr<Listener> listener = c.make();
        auto flood = [&](std::size_t count) {
            for (std::size_t round = 0; round < count; ++round) {
                for (const Caller& caller : callers) {
                    if (!call(listener->tcpPort, caller.from, caller.sends)) return false;
                }
            }
            return true;
        };
        ASSERT_TRUE(flood(rounds)) << listener->logText();
        const std::string first = listener->logText();
        for (const std::string& peer : {kDamaging, kAsking})
            EXPECT_EQ(whole, testing_support::countOf(first, "Peer accepted: " + peer + "\r\n")) << first;
        for (const std::string& peer : kRefused)
            EXPECT_EQ(whole, testing_support::countOf(first, refusedFrom + peer + "\r\n")) << first;
        ASSERT_TRUE(flood(rounds)) << listener->logText();
        const std::string second = listener->logText();
        EXPECT_EQ(linesOf(first), linesOf(second)) << second.substr(first.size());

        clock.set(clock.now() + tools::FloodedLines::kGap.count());
        EXPECT_TRUE(listener->realClientServed()) << listener->logText();
        // The lines left out are written as the real client comes.
        ASSERT_TRUE(testing_support::eventually(
            [&] { return callsAccountedFor(listener->logText(), callers.back().line) == calls; }))
            << listener->logText();
        const std::string log = listener->logText();
        for (const Caller& caller : callers) {
            if (caller.line.empty()) continue;
            EXPECT_EQ(calls, callsAccountedFor(log, caller.line)) << caller.line << "\n" << log;
        }
        for (const std::string& peer : {kDamaging, kAsking})
            EXPECT_EQ(calls, callsAccountedFor(log, "Peer accepted: " + peer)) << peer << "\n" << log;
        EXPECT_EQ(1u, testing_support::countOf(log, std::string("Peer accepted: ") + kRealClient + "\r\n")) << log;
        if (!c.servedLine.empty()) {
            EXPECT_NE(std::string::npos, log.find(c.servedLine)) << log;
        }
    }
}

}  // namespace listener_flood
