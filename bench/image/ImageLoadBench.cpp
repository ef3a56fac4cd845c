// How long the utility takes to load and verify a full two-bank image: 128 KiB of firmware in
// 512 records of 256 bytes, read from a file, every header and record descrambled and its
// checksum tested (TFirmWare::LoadImage). Prints its figures; nothing to pass or fail.
//
//   bench_image [ROUNDS]     (default 50)
#include "image/FileIo.h"
#include "image/ImageWriter.h"
#include "image/UDaneBina.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace korvo::image;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    // Both banks full of random bytes, led by the information block of version 1.25.
    std::mt19937 random(2025);
    TFirmwareMemory memory;
    for (std::uint32_t a = 0; a < kFirmwareSize; ++a)
        memory.Set(a, static_cast<std::uint8_t>(random()));
    const ByteString block = {0x4B, 0x56, 0x01, 0x02, 0x05};
    for (std::uint32_t a = 0; a < block.size(); ++a)
        memory.Set(a, block[a]);
    TPackOptions options;
    options.Version = "125 EN";
    options.BuildTime = 1765843200;
    options.Seed = 1;

    const auto packStart = std::chrono::steady_clock::now();
    const ByteString image = PackImage(memory, options);
    const auto packTime = std::chrono::steady_clock::now() - packStart;

    const std::string path = (std::filesystem::temp_directory_path() /
                              ("korvo-bench-image-" + std::to_string(::getpid()) + ".img"))
                                 .string();
    std::string reason;
    if (!WriteFileBytes(path, image, reason)) {
        std::cerr << "bench_image: cannot write " << path << ": " << reason << '\n';
        return 1;
    }

    std::vector<double> millis;
    TFirmWare firmware;
    firmware.OnMessage = [](const std::string& text) { std::cerr << "message: " << text << '\n'; };
    std::size_t records = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = firmware.LoadImage(path);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!loaded) {
            std::cerr << "bench_image: the image did not load: " << firmware.FailureDetail()
                      << '\n';
            std::filesystem::remove(path);
            return 1;
        }
        records = RecordList->size();
        millis.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::filesystem::remove(path);

    std::sort(millis.begin(), millis.end());
    std::printf("image load and verify: %zu bytes, %zu records, 128 KiB of firmware\n",
                image.size(), records);
    std::printf("  per load over %d rounds: median %.3f ms, fastest %.3f ms, slowest %.3f ms\n",
                rounds, millis[millis.size() / 2], millis.front(), millis.back());
    std::printf("  packing the same image once: %.3f ms\n",
                std::chrono::duration<double, std::milli>(packTime).count());
    return 0;
}
