// The simulated IEC 62056-21 meter as a standard client sees it: byte
// examples worked out by hand, parity and block check included.
#include <gtest/gtest.h>

#include "iecbus.h"
#include "iecmeter.h"
#include "temp_root.h"

namespace {

using metersim::IecBytes;
using metersim::IecMeterEngine;

IecBytes send(IecMeterEngine& engine, const IecBytes& bytes) { return engine.receive(bytes.data(), bytes.size()); }

std::string stripped(const IecBytes& bytes) {
    std::string text;
    for (unsigned char b : bytes) text += static_cast<char>(b & 0x7F);
    return text;
}

// "/?!" CR LF and ACK 0 5 1 CR LF with even parity, as a client sends them.
const IecBytes kSignOn{0xAF, 0x3F, 0x21, 0x8D, 0x0A};
const IecBytes kProgramming{0x06, 0x30, 0x35, 0xB1, 0x8D, 0x0A};

TEST(IecMeterSim, SignOnAndProgrammingModeWithParity) {
    testing_support::FakeClock clock(1362463740);
    metersim::IecMeterDescription meter;
    meter.identification = "/ABC5XYZ";
    meter.serial = "1";
    IecMeterEngine engine(meter);
    // "/ABC5XYZ" CR LF: '/', 'C', 'X', 'Z' and CR carry the parity bit.
    EXPECT_EQ(send(engine, kSignOn), (IecBytes{0xAF, 0x41, 0x42, 0xC3, 0x35, 0xD8, 0x59, 0x5A, 0x8D, 0x0A}));
    // SOH P 0 STX ( 1 ) ETX BCC: BCC = P^0^STX^(^1^)^ETX = 0x51, 0xD1 with parity.
    EXPECT_EQ(send(engine, kProgramming), (IecBytes{0x81, 0x50, 0x30, 0x82, 0x28, 0xB1, 0xA9, 0x03, 0xD1}));
    EXPECT_EQ(engine.framesSent(), 2);
}

TEST(IecMeterSim, CommandsAreCheckedAndAnswered) {
    metersim::IecMeterDescription meter;
    meter.registers["0.0.0"] = "12345";
    IecMeterEngine engine(meter);
    send(engine, kSignOn);
    send(engine, kProgramming);
    // SOH R2 STX 0.0.0() ETX and its BCC (0x50), sent without parity: the
    // meter strips bit 7 either way. The answer's BCC works out as 0x03.
    const std::string request = "\x01R2\x02" "0.0.0()\x03\x50";
    EXPECT_EQ(stripped(send(engine, IecBytes(request.begin(), request.end()))),
              "\x02" "0.0.0(12345)\x03\x03");
    // A wrong block check is answered by NAK.
    const std::string garbled = "\x01R2\x02" "0.0.0()\x03\x51";
    EXPECT_EQ(stripped(send(engine, IecBytes(garbled.begin(), garbled.end()))), "\x15");
    // The break ends programming mode: commands go unanswered.
    const std::string breakMessage = "\x01" "B0\x03\x71";
    EXPECT_TRUE(send(engine, IecBytes(breakMessage.begin(), breakMessage.end())).empty());
    EXPECT_TRUE(send(engine, IecBytes(request.begin(), request.end())).empty());
}

// On a line of several meters a '/' starts a sign-on, except as the block
// check that ends a message: the command it ends is answered, whether the
// check comes with its message or on its own.
TEST(IecMeterSim, OnABusABlockCheckThatIsASlashEndsItsCommand) {
    metersim::IecMeterDescription first;
    first.address = "07";
    first.registers["C.8.4"] = "12345";
    metersim::IecMeterDescription second = first;
    second.address = "08";
    metersim::IecBusEngine bus({first, second});
    const auto toBus = [&](const std::string& text) { return bus.receive(
        reinterpret_cast<const unsigned char*>(text.data()), text.size()); };
    toBus("/?07!\r\n");
    toBus("\x06" "051\r\n");
    // SOH R2 STX C.8.4() ETX, whose BCC is '/'.
    const std::string request = "\x01R2\x02" "C.8.4()\x03";
    EXPECT_EQ(stripped(toBus(request + "/")), "\x02" "C.8.4(12345)\x03|");
    EXPECT_TRUE(toBus(request).empty());
    EXPECT_EQ(stripped(toBus("/")), "\x02" "C.8.4(12345)\x03|");
}

TEST(IecMeterSim, ReadoutModeSendsTheDataBlockOnce) {
    metersim::IecMeterDescription meter;
    meter.readout = {"1.8.0(1*kWh)"};
    IecMeterEngine engine(meter);
    send(engine, kSignOn);
    const IecBytes readout{0x06, 0x30, 0x35, 0x30, 0x8D, 0x0A};
    const std::string block = stripped(send(engine, readout));
    EXPECT_EQ(block.substr(0, block.size() - 1), "\x02" "1.8.0(1*kWh)\r\n!\r\n\x03");
    unsigned char bcc = 0;
    for (std::size_t i = 1; i + 1 < block.size(); ++i) bcc ^= static_cast<unsigned char>(block[i]);
    EXPECT_EQ(static_cast<unsigned char>(block.back()), bcc);
    // Back to the start: a second option select without sign-on is ignored.
    EXPECT_TRUE(send(engine, readout).empty());
}

TEST(IecMeterSim, FaultsByName) {
    IecMeterEngine engine(metersim::IecMeterDescription{});
    EXPECT_FALSE(engine.injectFault("corrupt-fcs", 0));
    EXPECT_TRUE(engine.injectFault("silence", 0));
    EXPECT_TRUE(send(engine, kSignOn).empty());
    EXPECT_TRUE(engine.injectFault("nak", 1));
    EXPECT_EQ(send(engine, kSignOn), (IecBytes{0x95}));
}

}  // namespace
