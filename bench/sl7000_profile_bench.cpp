// A first poll of an SL7000's load profile: 60 days of four channels at 30
// minutes. Prints the CPU time to decode the reply, walk it into records and
// store them, next to the time its bytes take on a 9600 Bd line (8N1).
// Usage: sl7000_profile_bench [absolute path of libsqlite3.so.0]

#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_db.h"
#include "figures.h"
#include "clock/clock.h"
#include "dbman.h"
#include "engineconnection.h"
#include "meterengine.h"
#include "profile.h"
#include "sl.h"
#include "sl7000meter.h"

namespace {

using benchfigures::median;

constexpr int kDays = 60;
constexpr int kRounds = 9;
constexpr double kLineBitsPerByte = 10.0;
constexpr double kBaud = 9600.0;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The profile buffer's Data as the link hands it over: a reply in blocks
// comes without its array header.
protocol::Bytes profileData(const metersim::MeterDescription& meter) {
    metersim::GetRequest whole;
    whole.target = metersim::CosemAttribute::of(7, "0.0.99.1.0.255", 2);
    protocol::Bytes data = meter.objects.at(whole.target)(whole).value_or(protocol::Bytes{});
    if (data.size() > 4 && data[0] == 0x01 && data[1] == 0x82) data.erase(data.begin(), data.begin() + 4);
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    benchdb::ScratchDb scratch(argc, argv);
    if (!scratch.ready()) return 1;
    const long now = tools::now();
    metersim::Sl7000Data meter = metersim::demoSl7000(now, kDays);
    metersim::MeterDescription description = metersim::sl7000Meter(meter);
    const protocol::Bytes data = profileData(description);
    protocol::ProfileParameters parameters;
    parameters.channels = 4;
    parameters.scalers = {0, 0, 0, 0};

    std::vector<double> decode, walk, store;
    std::size_t rows = 0;
    for (int round = 0; round < kRounds; ++round) {
        scratch.dbman().ExecQry("delete from d_GR;", scratch.db());
        double start = cpuSeconds();
        std::optional<protocol::DlmsData> decoded = protocol::CreateHT(data, true);
        double decodedAt = cpuSeconds();
        std::optional<protocol::sLoadProfile> profile =
            decoded ? protocol::sLoadProfile::walk(*decoded, 30, 4, now) : std::nullopt;
        std::list<DGR> records = profile ? protocol::profileRecords(*profile, parameters, 30, 1) : std::list<DGR>{};
        double walkedAt = cpuSeconds();
        if (records.empty() || scratch.dbman().AddDGR(&records, scratch.db()) != 1) {
            std::fprintf(stderr, "the profile could not be decoded or stored\n");
                    return 1;
        }
        store.push_back(cpuSeconds() - walkedAt);
        decode.push_back(decodedAt - start);
        walk.push_back(walkedAt - decodedAt);
        rows = records.size();
    }

    // The same read through the driver and the HDLC link, to count the bytes on the line.
    metersim::MeterEngine engine(description);
    metersim::EngineConnection line(engine);
    protocol::SL driver;
    driver.setLogFileName("");
    driver.init(&line, scratch.dir() + "/", "1", 1, 0, 0, 0, 0, 30, 0, 0);
    driver.address = "1";
    driver.password = meter.password;
    if (!driver.HandShakeRemoute(1)) return 1;
    int before = line.getTotalVolumeRecive() + line.getTotalVolumeSend();
    std::unique_ptr<std::list<DGR>> read(driver.getDGr(now - kDays * 86400L));
    double lineBytes = line.getTotalVolumeRecive() + line.getTotalVolumeSend() - before;
    driver.CloseSession();

    double cpu = median(decode) + median(walk) + median(store);
    std::printf("SL7000 first poll: %d days x 48 intervals x 4 channels, %zu rows, Data %zu bytes, "
                "median of %d runs\n", kDays, rows, data.size(), kRounds);
    std::printf("  decode    %8.1f ms CPU\n", median(decode) * 1000);
    std::printf("  walk      %8.1f ms CPU\n", median(walk) * 1000);
    std::printf("  store     %8.1f ms CPU\n", median(store) * 1000);
    std::printf("  total     %8.1f ms CPU\n", cpu * 1000);
    std::printf("  on a 9600 Bd line: %.0f bytes both ways (%zu rows read), %.1f s\n", lineBytes,
                read ? read->size() : 0, lineBytes * kLineBitsPerByte / kBaud);
    return 0;
}
