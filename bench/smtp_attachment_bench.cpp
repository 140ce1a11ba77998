// Prints how long mailing a 20 MB attachment takes through the SMTP client
// to the loopback test server (aiosmtpd, discarding what it gets), how long
// the Base64 encoding alone takes, and the client's peak memory before and
// after: the attachment is streamed, so the peak should not grow by its size.
// A sanitizer build keeps freed memory in quarantine, so read the peak from
// a Release build.
//   smtp_attachment_bench [size in MB]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "smtpclient.h"

// POSIX leaves this declaration to the program; startSink() hands it on so that the child gets the
// same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The highest resident size so far, in kB on Linux. It never falls, so a later step shows only
// where it goes beyond all the earlier ones.
long peakKb() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The fixed seed gives the same bytes on every run. The last write is cut to what is left:
// 20,000,000 bytes are 19 chunks of 1 MiB and then 77,056 bytes.
void writeRandomFile(const std::string& path, std::size_t size) {
    std::mt19937 generator(20240305);
    std::vector<char> chunk(1 << 20);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < size; done += chunk.size()) {
        for (char& c : chunk) c = static_cast<char>(generator());
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
    }
}

pid_t startSink(const std::string& portFile) {
    std::vector<std::string> args = {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tools/smtp_sink.py",
                                     "--port-file", portFile};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn()
    // has returned.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Opens the file anew on each try, since it may not exist yet or still be empty; both make the
// extraction fail. Gives up with -1 after 1000 waits of 20 ms, about 20 seconds.
int waitForPort(const std::string& portFile) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The steps follow the order of an SMTP session, and the first that fails ends the chain, so QUIT
// is sent only after a full success. The recipient and the attachment are listed before the
// commands that start the mail. The attachment goes in as its path, a comma and its MIME type.
bool mail(connection::SmtpClient& client, int port, const std::string& attachment) {
    return client.smtpConnect("127.0.0.1", port) >= 0 && client.read_greetings() == 0 &&
           client.say_helo("MOXA") == 0 && client.addAddressToList("ops@bench.test", "To") == 0 &&
           client.add_attachment_to_list(attachment + ",application/zip") == 0 &&
           client.smtp_MAIL_FROM("box@bench.test") == 0 && client.smtp_RCPT_TO() == 0 &&
           client.smtp_DATA() == 0 &&
           client.smtpMail("ops@bench.test", "box@bench.test", "Makets", "Makets from MOXA") == 0 &&
           client.smtpEom() == 0 && client.smtp_QUIT() == 0;
}

void benchEncoding(std::size_t size) {
    // A whole number of Base64 lines, so only the last piece can end in a short line and the sum
    // equals the size of encoding everything at once. Working by chunks also keeps this step from
    // raising the peak by the full size.
    std::vector<unsigned char> chunk(connection::kBase64LineBytes * 1024, 0x5a);
    auto start = std::chrono::steady_clock::now();
    std::size_t encoded = 0;
    for (std::size_t done = 0; done < size; done += chunk.size()) {
        std::size_t piece = std::min(chunk.size(), size - done);
        encoded += connection::base64Lines(chunk.data(), piece).size();
    }
    double seconds = secondsSince(start);
    std::printf("base64 lines only: %zu bytes -> %zu bytes in %.3f s (%.1f MB/s)\n", size, encoded,
                seconds, size / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
    // Decimal megabytes, as in the MB/s figures; the kB of the memory line are units of 1024
    // bytes, so 20 MB show there as 19531 kB.
    const std::size_t size = megabytes * 1000 * 1000;
    char pattern[] = "/tmp/kestrova-smtpbench-XXXXXX";
    // mkdtemp() writes the name it chose over the X's, so pattern must be a writable array.
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const std::string attachment = (dir / "data.db.zip").string();
    writeRandomFile(attachment, size);
    benchEncoding(size);

    pid_t sink = startSink((dir / "port").string());
    int port = sink > 0 ? waitForPort((dir / "port").string()) : -1;
    if (port < 0) {
        std::printf("mail: the loopback SMTP server did not start (python3-aiosmtpd missing?)\n");
    } else {
        connection::SmtpClient client;
        // Taken after the file was written and encoded, so what those steps needed is already in
        // it.
        long before = peakKb();
        auto start = std::chrono::steady_clock::now();
        bool sent = mail(client, port, attachment);
        double seconds = secondsSince(start);
        std::printf("mail with a %zu MB attachment: %s in %.3f s (%.1f MB/s)\n", megabytes,
                    sent ? "sent" : "FAILED", seconds, size / 1e6 / seconds);
        std::printf("peak memory: %ld kB before, %ld kB after (attachment %zu kB)\n", before,
                    peakKb(), size / 1024);
    }
    // Also reached when the server ran but gave no port. Waiting for its end leaves no zombie, and
    // the directory with its port file is removed only afterwards.
    if (sink > 0) {
        kill(sink, SIGTERM);
        waitpid(sink, nullptr, 0);
    }
    fs::remove_all(dir);
    return 0;
}
