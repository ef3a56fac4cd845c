// The Win32 serial device on a real port with a simulated module at its far end: the port named
// by KORVO_TEST_PORT (tests/win32/end_to_end.sh maps COM7 to korvo-sim's pseudo-terminal under
// Wine). Skipped without one.
#include "serial/SerialDevice.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The identification reply: marker, a byte, the length 8, code 80, status, version, reserved, sum.
constexpr std::int32_t kReplySize = 12;

class Win32Device : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* port = std::getenv("KORVO_TEST_PORT");
        if (!port || !*port)
            GTEST_SKIP() << "KORVO_TEST_PORT names no port";
        Open();
    }

    void Open() {
        const auto failure = FDevice->Open(std::getenv("KORVO_TEST_PORT"), 1024, 1024);
        ASSERT_FALSE(failure) << failure->Reason;
        serial::LineState state;
        ASSERT_TRUE(FDevice->GetLineState(state));
        ASSERT_TRUE(FDevice->SetLineState(FWire));
    }
    std::int32_t Probe() {
        const auto& probe = korvo::wire::kIdentifyProbe;
        return FDevice->Write(probe.data(), static_cast<std::int32_t>(probe.size()), FWire, 2000);
    }
    std::int32_t Read(std::uint8_t* buffer, std::int32_t count, std::uint32_t limitMs) {
        return FDevice->Read(buffer, count, kIntervalMs, limitMs);
    }

    static constexpr std::uint32_t kIntervalMs = 250;
    static constexpr std::uint32_t kMonitored =
        serial::EV_RXCHAR | serial::EV_TXEMPTY | serial::EV_CTS | serial::EV_DSR;
    const serial::LineState FWire{9600, 0, 0, 8};
    std::unique_ptr<serial::SerialDevice> FDevice = serial::MakeSerialDevice();
};

// The receive path: the events come in order, and the answer is read whole.
TEST_F(Win32Device, AnswersTheProbeThroughTheEventsAndARead) {
    ASSERT_EQ(Probe(), 5);
    std::uint32_t seen = 0;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while ((seen & serial::EV_RXCHAR) == 0 && Clock::now() < until) {
        std::uint32_t mask = 0;
        if (FDevice->WaitEvents(kMonitored, mask, 2000, {}) == serial::WaitResult::Events)
            seen |= mask;
    }
    EXPECT_EQ(seen & (serial::EV_RXCHAR | serial::EV_TXEMPTY),
              serial::EV_RXCHAR | serial::EV_TXEMPTY);
    serial::DeviceStatus status;
    ASSERT_TRUE(FDevice->ReadStatus(status, false));
    EXPECT_GT(status.InQueue, 0u);
    std::vector<std::uint8_t> reply(kReplySize);
    ASSERT_EQ(Read(reply.data(), kReplySize, 2000), kReplySize);
    EXPECT_EQ(reply[0], 0xFF);
    EXPECT_EQ(reply[1], 0xFF);
    EXPECT_EQ(reply[korvo::wire::kPlainCodePos], korvo::wire::kIdentifyCode);
    // Nothing more is queued, and a read that gets nothing ends at its limit.
    std::uint8_t more = 0;
    EXPECT_EQ(FDevice->ReadQueued(&more, 1), 0);
    const auto start = Clock::now();
    EXPECT_EQ(Read(&more, 1, 300), -1);
    EXPECT_GE(Clock::now() - start, milliseconds(290));
}

// The answer, read as it comes: at the read interval a read returns what it has, long before its
// limit, however busy the machine.
TEST_F(Win32Device, ReadEndsAtTheIntervalWithWhatCame) {
    ASSERT_EQ(Probe(), 5);
    std::vector<std::uint8_t> reply(64);
    const auto start = Clock::now();
    EXPECT_EQ(Read(reply.data(), 64, 20000), kReplySize);
    EXPECT_LT(Clock::now() - start, milliseconds(10000));
}

// Wine's writes return at once; the device's own pacing keeps a write to its wire time.
TEST_F(Win32Device, WriteTakesItsWireTime) {
    const std::vector<std::uint8_t> zeros(192, 0); // 200 ms at 9600 bit/s, 8N1
    const auto start = Clock::now();
    ASSERT_EQ(FDevice->Write(zeros.data(), 192, FWire, 2000), 192);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    std::cout << "192 bytes at 9600 bit/s written in " << took.count()
              << " ms (wire time 200 ms)\n";
    EXPECT_GE(took, milliseconds(200));
    // A write that its wire time would take past the limit fails at once.
    EXPECT_EQ(FDevice->Write(zeros.data(), 192, FWire, 100), -1);
}

// A port without modem lines (a pseudo-terminal under Wine) opens and works all the same; where
// the lines are missing the calls say so instead of failing the port.
TEST_F(Win32Device, WorksWithoutModemLines) {
    serial::DeviceStatus status;
    ASSERT_TRUE(FDevice->ReadStatus(status, true));
    const bool dtr = FDevice->SetDTR(true);
    std::cout << "CTS " << (status.CtsOn ? "read" : "not available") << ", DTR "
              << (dtr ? "set" : "not available") << '\n';
    ASSERT_EQ(Probe(), 5);
    std::vector<std::uint8_t> reply(kReplySize);
    EXPECT_EQ(Read(reply.data(), kReplySize, 2000), kReplySize);
}

// Cancel ends a waiting read and the event wait at once, and fails every later transfer; Close
// then ends the receiver, and the port opens again and works.
TEST_F(Win32Device, CancelEndsWaitsAndTheRunClosesCleanly) {
    std::int32_t got = 0;
    serial::WaitResult waited = serial::WaitResult::Events;
    std::thread reader([&] {
        std::uint8_t byte = 0;
        got = Read(&byte, 1, 10000);
    });
    std::thread watcher([&] {
        std::uint32_t mask = 0;
        waited = FDevice->WaitEvents(kMonitored, mask, 10000, {});
    });
    std::this_thread::sleep_for(milliseconds(100));
    const auto start = Clock::now();
    FDevice->Cancel();
    reader.join();
    watcher.join();
    EXPECT_LT(Clock::now() - start, milliseconds(5000)); // not at the waits' limit
    EXPECT_EQ(got, -1);
    EXPECT_EQ(waited, serial::WaitResult::Stopped);
    EXPECT_EQ(Probe(), -1);
    FDevice->Close();
    Open();
    EXPECT_EQ(Probe(), 5);
    FDevice->Close();
}

} // namespace
