// Prints the time to build a 1 MB buffer byte by byte, the way a driver
// assembles a long reply or the output worker a maket text.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "spbyte.h"

int main(int argc, char** argv) {
    int bytes = argc > 1 ? std::atoi(argv[1]) : 1 << 20;
    auto start = std::chrono::steady_clock::now();
    tools::spbyte<unsigned char> buffer;
    for (int i = 0; i < bytes; ++i) buffer.add_back(static_cast<unsigned char>(i));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("spbyte: %d bytes appended one by one in %.4f s (%.1f ns/byte), size %d\n", bytes, seconds,
                seconds * 1e9 / bytes, buffer.getSize());
    return buffer.getSize() == bytes ? 0 : 1;
}
