// Arbitrary bytes as the kernel's process files: a command line split into
// its arguments (joined again they must give the same bytes), and the
// network-device table the GPRS and mail connections look for their PPP link in.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gprsconnection.h"
#include "gsmtp.h"
#include "platform.h"
#include "proclookup.h"

namespace {

// A private root whose proc/net/dev the fuzz input becomes.
std::string netDevFile() {
    static const std::string path = [] {
        char root[] = "/tmp/kestrova-proc-fuzz.XXXXXX";
        if (!mkdtemp(root)) std::abort();
        setenv("KESTROVA_ROOT", root, 1);
        mkdir((std::string(root) + "/proc").c_str(), 0700);
        mkdir((std::string(root) + "/proc/net").c_str(), 0700);
        return tools::platformPath("/proc/net/dev");
    }();
    return path;
}

void splitAndJoin(const std::string& raw) {
    std::string joined;
    for (const std::string& arg : tools::splitCommandLine(raw)) {
        if (arg.find('\0') != std::string::npos) std::abort();
        joined += arg;
        joined += '\0';
    }
    // Every argument ends with a NUL, the last one also when the line does not.
    std::string expected = raw;
    if (!expected.empty() && expected.back() != '\0') expected += '\0';
    if (joined != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    splitAndJoin(bytes);

    std::ofstream(netDevFile(), std::ios::binary | std::ios::trunc) << bytes;
    connection::GPRSConnection gprs;
    gprs.Init();
    gprs.pppIsUp();
    connection::GSMTP mail;
    mail.pppIsUp();
    return 0;
}
