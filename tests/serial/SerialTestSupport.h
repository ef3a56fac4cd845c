// Shared pieces of the serial tests: a device that records what the component asks of the real
// termios device underneath, a main-thread wait that serves hand-offs, and a fixture that opens
// the component on a fresh pseudo-terminal.
#pragma once

#include "platform/Platform.h"
#include "serial/PortHoldersPosix.h"
#include "serial/SerialDevice.h"
#include "serial/async64.h"
#include "tests/support/Patience.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace serialtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the component did to its devices, seen from outside.
struct DeviceLog {
    std::mutex Lock;
    std::vector<std::string> OpenNames;
    std::vector<serial::LineState> LineStates; // as the component wrote them
    std::vector<serial::LineState> Held;       // as the device read them back after each write
    std::atomic<int> Closes{0};
    std::atomic<int> StatusReads{0}; // ReadStatus calls: one per dispatch that reached the device
};

// The real device, with every request noted in a DeviceLog.
class RecordingDevice final : public serial::SerialDevice {
  public:
    explicit RecordingDevice(std::shared_ptr<DeviceLog> log)
        : FLog(std::move(log)), FReal(serial::MakeSerialDevice()) {}

    std::optional<serial::OpenFailure> Open(const std::string& name, std::int32_t in,
                                            std::int32_t out) override {
        {
            std::lock_guard lock(FLog->Lock);
            FLog->OpenNames.push_back(name);
        }
        return FReal->Open(name, in, out);
    }
    void Close() override {
        ++FLog->Closes;
        FReal->Close();
    }
    void Cancel() override { FReal->Cancel(); }
    bool Gone() const override { return FReal->Gone(); }
    bool GetLineState(serial::LineState& state) override { return FReal->GetLineState(state); }
    bool SetLineState(const serial::LineState& state) override {
        {
            std::lock_guard lock(FLog->Lock);
            FLog->LineStates.push_back(state);
        }
        const bool accepted = FReal->SetLineState(state);
        serial::LineState held;
        FReal->GetLineState(held);
        std::lock_guard lock(FLog->Lock);
        FLog->Held.push_back(held);
        return accepted;
    }
    bool SetDTR(bool value) override { return FReal->SetDTR(value); }
    std::int32_t Write(const void* b, std::int32_t n, const serial::LineState& wire,
                       std::uint32_t ms) override {
        return FReal->Write(b, n, wire, ms);
    }
    std::int32_t Read(void* b, std::int32_t n, std::uint32_t interval, std::uint32_t ms) override {
        return FReal->Read(b, n, interval, ms);
    }
    std::int32_t ReadQueued(void* b, std::int32_t n) override { return FReal->ReadQueued(b, n); }
    serial::WaitResult WaitEvents(std::uint32_t monitored, std::uint32_t& happened,
                                  std::uint32_t ms, const serial::PieceSource& piece) override {
        return FReal->WaitEvents(monitored, happened, ms, piece);
    }
    bool ReadStatus(serial::DeviceStatus& status, bool cts) override {
        ++FLog->StatusReads;
        return FReal->ReadStatus(status, cts);
    }

  private:
    std::shared_ptr<DeviceLog> FLog;
    std::unique_ptr<serial::SerialDevice> FReal;
};

// Main thread: serves hand-offs until done() or the timeout; returns done().
inline bool ServeUntil(const std::function<bool()>& done,
                       milliseconds timeout = testsupport::kPatience) {
    const auto deadline = Clock::now() + timeout;
    platform::WaitServing([&] { return done() || Clock::now() >= deadline; }, 5);
    return done();
}

// Main thread: serves hand-offs for a while.
inline void ServeFor(milliseconds period) {
    ServeUntil([] { return false; }, period);
}

inline long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A component on a fresh pseudo-terminal at the utility's settings, its devices recorded, with
// short transfer bounds so that failures do not take 40 seconds, and lock files in a folder of
// the test's own.
class PortTest : public ::testing::Test {
  protected:
    static constexpr std::int32_t kShortLimitMs = 150;
    // What ends "at once" ends well within this, and a transfer that waited for its bound
    // (kTransferLimitMs) would not, however busy the machine.
    static constexpr long long kAtOnceMs = kTransferLimitMs / 8;

    void SetUp() override {
        char folder[] = "/tmp/korvo-lock-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        LockFolder = folder;
        SystemLockFolder = serial::PortLockFile::Folder;
        serial::PortLockFile::Folder = LockFolder;
        TComm64::TransferLimitMs = kShortLimitMs;
        TComm64::DeviceFactory = [log = Log] { return std::make_unique<RecordingDevice>(log); };
        Comm = std::make_unique<TComm64>();
        Comm->SetDeviceName(Line.DevicePath());
        Comm->SetBaudRate(cbr9600);
    }
    void TearDown() override {
        Comm.reset();
        TComm64::DeviceFactory = nullptr;
        TComm64::TransferLimitMs = kTransferLimitMs;
        TC32Thread::WaitLimitMs = kTransferLimitMs;
        serial::PortLockFile::Folder = SystemLockFolder;
        std::filesystem::remove_all(LockFolder);
    }

    std::shared_ptr<DeviceLog> Log = std::make_shared<DeviceLog>();
    testsupport::Pty Line;
    std::unique_ptr<TComm64> Comm;
    std::string LockFolder;
    std::string SystemLockFolder;
};

} // namespace serialtest
