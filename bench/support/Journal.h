// The line-and-module limit of an update, from korvo-sim's journal (--log): every byte of every
// frame both ways at 9600 bit/s, plus the module's processing times, against the span from the
// first request byte to the last answer byte. Header-only and without Qt, for the benchmarks of
// both windows.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

// One byte on the wire, 10 bits at 9600 bit/s, and the module's processing times.
inline constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
inline constexpr double kEraseMs = 1500.0;
inline constexpr double kRestartMs = 200.0;
inline constexpr double kAnswerMs = 2.0;
inline constexpr double kRecordBaseMs = 5.0;
inline constexpr double kRecordPerByteMs = 0.1;

struct Traffic {
    int toModule = 0;   // bytes of the frames the module received
    int fromModule = 0; // bytes of its answers
    double moduleMs = 0.0;
    // From the first byte of the first request to the last byte of the last answer.
    double spanMs = 0.0;
    // From the last byte of the finish's answer to the last byte of the restarted module's
    // version: what the window's check of what it finished adds.
    double checkMs = 0.0;

    double WireMs() const { return (toModule + fromModule) * kByteMs; }
    double LimitMs() const { return WireMs() + moduleMs; }
};

// The hexadecimal bytes of a journal line after its direction, up to its note in parentheses.
inline int HexBytes(const std::string& line, const std::string& direction) {
    const std::size_t from = line.find(direction);
    std::istringstream bytes(
        line.substr(from + direction.size(), line.find('(', from) - from - direction.size()));
    int count = 0;
    for (std::string byte; bytes >> byte;)
        ++count;
    return count;
}

// The traffic and the module's processing time from its journal: one line per frame received
// (its note last) and one per answer sent, each after its time stamp in seconds.
inline Traffic ReadJournal(const std::string& path) {
    Traffic traffic;
    std::ifstream log(path);
    double firstMs = -1.0, lastMs = 0.0, finishAnsweredMs = -1.0;
    bool finishReceived = false;
    const auto noted = [](const std::string& line, const char* note) {
        return line.find(note) != std::string::npos;
    };
    for (std::string line; std::getline(log, line);) {
        const double stampMs = std::atof(line.c_str()) * 1000.0;
        if (noted(line, " TX ") && !noted(line, "(lost")) {
            const int bytes = HexBytes(line, " TX ");
            traffic.fromModule += bytes;
            lastMs = stampMs + bytes * kByteMs;
            if (finishReceived && finishAnsweredMs < 0)
                finishAnsweredMs = lastMs;
            continue;
        }
        if (!noted(line, " RX "))
            continue;
        if (firstMs < 0)
            firstMs = stampMs;
        const int bytes = HexBytes(line, " RX ");
        traffic.toModule += bytes;
        if (noted(line, "(erase bank")) {
            traffic.moduleMs += kEraseMs;
        } else if (noted(line, "(record)")) {
            traffic.moduleMs += kRecordBaseMs + kRecordPerByteMs * (bytes - 10);
        } else if (noted(line, "(finish)")) {
            traffic.moduleMs += kAnswerMs + kRestartMs;
            finishReceived = true;
        } else if (noted(line, "(enter loader)")) {
            traffic.moduleMs += kRestartMs;
        } else if (noted(line, "(challenge)") || noted(line, "(programming start)") ||
                   noted(line, "(programming end)") || noted(line, "(identification probe)")) {
            traffic.moduleMs += kAnswerMs;
        }
    }
    traffic.spanMs = lastMs - std::max(firstMs, 0.0);
    if (finishAnsweredMs >= 0)
        traffic.checkMs = lastMs - finishAnsweredMs;
    return traffic;
}

// Prints the span against the limit, line by line.
inline void PrintLimit(const Traffic& traffic) {
    std::printf("  first request byte to last answer byte: %7.0f ms\n", traffic.spanMs);
    std::printf("  wire time (%6d B out, %5d B in):  %7.0f ms\n", traffic.toModule,
                traffic.fromModule, traffic.WireMs());
    std::printf("  module processing time:                 %7.0f ms\n", traffic.moduleMs);
    std::printf("  line-and-module limit:                  %7.0f ms  (ratio %.3f)\n",
                traffic.LimitMs(), traffic.spanMs / traffic.LimitMs());
    std::printf("  of which the check after the finish:     %7.0f ms\n", traffic.checkMs);
}

} // namespace bench
