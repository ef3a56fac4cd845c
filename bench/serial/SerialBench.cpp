// Prints what an open serial port costs: the processor time of an open, idle port over a quiet
// period; the latency from a byte written at the far end of a pseudo-terminal to OnRxCharSignal
// on the main thread (served by the Qt event loop, as in the utility); and, for an expected
// piece of 12 bytes (an identification reply) sent whole and sent byte by byte at 9600 bit/s,
// how many reports each piece takes and how long after its last byte all of it is reported.
// Usage: bench_serial [idle seconds, default 10] [bytes, default 1000] [pieces, default 100]
#include "platform/qt/PlatformQt.h"
#include "serial/async64.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// A pseudo-terminal of our own: the component opens the device end, we hold the controller.
struct PtyPair {
    int Controller = -1;
    std::string Path;
    PtyPair() {
        Controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (Controller < 0 || grantpt(Controller) != 0 || unlockpt(Controller) != 0 ||
            ptsname_r(Controller, name, sizeof name) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        Path = name;
        termios tio{};
        tcgetattr(Controller, &tio);
        cfmakeraw(&tio);
        tcsetattr(Controller, TCSANOW, &tio);
    }
    ~PtyPair() { close(Controller); }
};

void MeasureIdle(int seconds) {
    PtyPair pty;
    TComm64 comm;
    comm.SetDeviceName(pty.Path);
    comm.SetBaudRate(cbr9600);
    if (!comm.Open())
        throw std::runtime_error("cannot open " + pty.Path + ": " + comm.LastOpenError());
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = ProcessCpuMs() - before;
    comm.Close();
    std::printf("idle open port: %.3f ms of processor time over %d s (%.4f%% of one core)\n", used,
                seconds, used / (seconds * 10.0));
}

void MeasureLatency(int bytes) {
    PtyPair pty;
    TComm64 comm;
    comm.SetDeviceName(pty.Path);
    comm.SetBaudRate(cbr9600);
    std::atomic<Clock::rep> sentAt{0};
    std::atomic<int> handled{0};
    std::vector<double> latenciesUs;
    latenciesUs.reserve(bytes);
    comm.OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        const auto now = Clock::now().time_since_epoch().count();
        latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::duration(now - sentAt.load()))
                .count());
        std::uint8_t buffer[64];
        sender->Read(buffer, std::min<std::int32_t>(count, sizeof buffer));
        if (++handled == bytes)
            QCoreApplication::quit();
    };
    if (!comm.Open())
        throw std::runtime_error("cannot open " + pty.Path + ": " + comm.LastOpenError());
    std::thread farEnd([&] {
        for (int i = 0; i < bytes; ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(i);
            sentAt = Clock::now().time_since_epoch().count();
            if (write(pty.Controller, &byte, 1) != 1)
                break;
            while (handled.load() <= i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QCoreApplication::exec();
    farEnd.join();
    comm.Close();
    std::sort(latenciesUs.begin(), latenciesUs.end());
    const auto at = [&](double q) {
        return latenciesUs[std::min(latenciesUs.size() - 1,
                                    static_cast<std::size_t>(q * latenciesUs.size()))];
    };
    std::printf("far-end byte to OnRxCharSignal on the main thread over %zu bytes: median %.0f us, "
                "99th percentile %.0f us, max %.0f us\n",
                latenciesUs.size(), at(0.5), at(0.99), latenciesUs.back());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void MeasurePieces(int pieces, bool byteByByte) {
    constexpr int kPiece = 12;
    constexpr auto kByteTime = std::chrono::microseconds(1042); // 10 bits at 9600 bit/s
    PtyPair pty;
    TComm64 comm;
    comm.SetDeviceName(pty.Path);
    comm.SetBaudRate(cbr9600);
    std::atomic<Clock::rep> lastSentAt{0};
    std::atomic<int> received{0};
    int reports = 0;
    std::vector<double> delaysUs;
    comm.OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        ++reports;
        std::uint8_t buffer[64];
        const std::int32_t got =
            sender->ReadQueued(buffer, std::min<std::int32_t>(count, sizeof buffer));
        const int before = received.load();
        received += std::max(got, 0);
        // As the program does: after part of a reply, the rest is what it expects.
        if (received % kPiece != 0)
            sender->ExpectPiece(kPiece - received % kPiece);
        if (received / kPiece > before / kPiece)
            delaysUs.push_back(
                std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch() -
                                                          Clock::duration(lastSentAt.load()))
                    .count());
        if (received == pieces * kPiece)
            QCoreApplication::quit();
    };
    if (!comm.Open())
        throw std::runtime_error("cannot open " + pty.Path + ": " + comm.LastOpenError());
    std::thread farEnd([&] {
        std::vector<std::uint8_t> piece(kPiece, 0x5A);
        for (int i = 0; i < pieces; ++i) {
            comm.ExpectPiece(kPiece); // as the program does when it sends a request
            if (byteByByte) {
                const auto start = Clock::now();
                for (int b = 0; b < kPiece; ++b) {
                    std::this_thread::sleep_until(start + b * kByteTime);
                    lastSentAt = Clock::now().time_since_epoch().count();
                    if (write(pty.Controller, &piece[b], 1) != 1)
                        return;
                }
            } else {
                lastSentAt = Clock::now().time_since_epoch().count();
                if (write(pty.Controller, piece.data(), kPiece) != kPiece)
                    return;
            }
            while (received.load() < (i + 1) * kPiece)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    QCoreApplication::exec();
    farEnd.join();
    comm.Close();
    std::printf("%d-byte pieces sent %s: %.2f reports per piece, all of a piece reported %.0f us "
                "(median) after its last byte\n",
                kPiece, byteByByte ? "byte by byte at 9600 bit/s" : "whole",
                static_cast<double>(reports) / pieces, Median(delaysUs));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::qt::InitMainThread();
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int pieces = argc > 3 ? std::atoi(argv[3]) : 100;
    try {
        MeasureIdle(idleSeconds);
        MeasureLatency(bytes);
        MeasurePieces(pieces, false);
        MeasurePieces(pieces, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_serial: %s\n", e.what());
        return 1;
    }
    return 0;
}
