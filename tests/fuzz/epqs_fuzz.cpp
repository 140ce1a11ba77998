// Arbitrary bytes for the readers of outside input on an EPQS or LZQM line:
// every reader of both drivers and the clock correction fed the bytes as
// the meter's replies (the first byte chooses where they are cut into reply
// frames), and the simulated meter's request parser fed them as requests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "clock/clock.h"
#include "epqs.h"
#include "epqsmeter.h"
#include "helpers/link_driver.h"
#include "lzqm.h"
#include "still_clock.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The input as a line of replies: raw, or cut into frames of length byte plus
// a piece of the input.
Bytes lineBytes(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] % 2 == 0) return Bytes(data, data + size);
    Bytes line;
    const std::size_t piece = 1 + data[0] % 200;
    for (std::size_t from = 1; from < size; from += piece) {
        const std::size_t to = std::min(size, from + piece);
        line.push_back(static_cast<unsigned char>(to - from + 1));
        line.insert(line.end(), data + from, data + to);
    }
    return line;
}

template <class Driver>
void readEverything(const Bytes& line) {
    const long from = tools::now() - 2 * 86400;
    auto run = [&](auto read) {
        testing_support::ScriptedLine scripted;
        Driver driver;
        driver.setLogFileName("");
        driver.init(&scripted, "", "0123456789", 1, 0, 0, 0, 0, 0, 0, 2);
        driver.password = "abc";
        scripted.meterSends(line);
        read(driver);
    };
    run([&](Driver& d) { d.getTime(); });
    run([&](Driver& d) { delete d.getDGr(from); });
    run([&](Driver& d) { delete d.getDAutoread(from); });
    run([&](Driver& d) { delete d.getDMultim(from); });
    run([&](Driver& d) { delete d.getDJournal(from); });
    run([&](Driver& d) { d.SetTime(); });
}

// A platform root whose Plugins.conf lets the correction reach the meter.
class SettingsRoot {
public:
    SettingsRoot() {
        char dir[] = "/tmp/epqs_fuzz_XXXXXX";
        if (!mkdtemp(dir)) return;
        root_ = dir;
        std::filesystem::create_directories(root_ + "/etc/Kestrova");
        std::ofstream(root_ + "/etc/Kestrova/Plugins.conf") << "epqs_correction_constant:\t0102030405060708\n";
        setenv("KESTROVA_ROOT", root_.c_str(), 1);
    }
    ~SettingsRoot() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock clock(1715756820);
    tools::setClock(&clock);
    static SettingsRoot settings;
    const Bytes line = lineBytes(data, size);
    readEverything<protocol::Epqs>(line);
    readEverything<protocol::Lzqm>(line);
    for (metersim::EpqsDialect dialect : {metersim::EpqsDialect::Epqs, metersim::EpqsDialect::Lzqm}) {
        metersim::EpqsEngine meter(metersim::epqsMeter(dialect));
        meter.receive(data, size);
    }
    return 0;
}
