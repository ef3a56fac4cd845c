// A simulated module behind the serial device interface, in the test's own process: what the
// port component writes reaches the module at once, and its answers come back when they fall due.
// It needs neither a pseudo-terminal nor a thread, so the engine's tests run on every system
// (under Wine too). A ModuleLine is the module and its line; each opening of the port is a
// ModuleDevice on it, made through TComm64::DeviceFactory.
#pragma once

#include "serial/SerialDevice.h"
#include "sim/Module.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Simulated time has no driver of its own: calls on a device take FLock, read the clock and let
// Advance run the module up to that moment. Write feeds bytes in, Advance turns the module's
// answers into received bytes once they fall due, and Read, ReadQueued and WaitEvents pick them
// up. The blocking calls sleep on FChanged until NextWake, so they wake for the module's own
// events as well as for another thread's write, close or cancel. Module, queues and cut belong to
// the line and outlive a device; open, cancel and line state belong to the device.
class ModuleLine {
  public:
    explicit ModuleLine(const sim::ModuleConfig& config) : FModule(config, sim::Clock::now()) {}

    // Returned by value, so the caller's copy stays valid after the lock is gone. The module is
    // not advanced here: the bytes are as the last Advance left them.
    std::vector<std::uint8_t> Flash() {
        std::lock_guard lock(FLock);
        return FModule.Memory().Bytes();
    }
    int ReportedVersion() {
        std::lock_guard lock(FLock);
        Advance(sim::Clock::now());
        return FModule.ReportedVersion();
    }
    // The line is cut once the module has written this many records, as an adapter pulled out.
    void CutAfterRecords(int records) {
        std::lock_guard lock(FLock);
        // Takes effect at the next Advance. With 3, the Advance that finds a third record written
        // sets FCut, which is not cleared again.
        FCutAfter = records;
    }

  private:
    friend class ModuleDevice;

    // With FLock held: runs the module up to now and moves the answers due into the received
    // bytes, noting their arrival for the event wait.
    void Advance(sim::Time now) {
        FModule.RunUntil(now);
        for (sim::Answer& answer : FModule.TakeAnswers())
            FPending.push_back(std::move(answer));
        (void)FModule.TakeFrames();
        // Tested before the delivery below, so answers still pending when the cut comes are held
        // back, even those already due.
        if (FCutAfter >= 0 && FModule.RecordsWritten() >= FCutAfter)
            FCut = true;
        // Stops at the first answer not yet due, which keeps the bytes in the order the module
        // answered.
        while (!FCut && !FPending.empty() && FPending.front().due <= now) {
            FReceived.insert(FReceived.end(), FPending.front().bytes.begin(),
                             FPending.front().bytes.end());
            FPending.pop_front();
            FArrived = true;
            FChanged.notify_all();
        }
    }
    // With FLock held: when Advance next has something to do, at most limit.
    sim::Time NextWake(sim::Time limit) const {
        sim::Time wake = limit;
        if (const auto next = FModule.NextEvent())
            wake = std::min(wake, *next);
        if (!FPending.empty())
            wake = std::min(wake, FPending.front().due);
        return wake;
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    sim::Module FModule;
    std::deque<sim::Answer> FPending;
    std::deque<std::uint8_t> FReceived;
    int FCutAfter = -1;
    bool FCut = false;
    bool FArrived = false; // bytes came since the event wait last looked
};

class ModuleDevice final : public serial::SerialDevice {
  public:
    explicit ModuleDevice(std::shared_ptr<ModuleLine> line) : FLine(std::move(line)) {}

    // Drops bytes received before this opening and lifts an earlier cancel. The module's state,
    // its pending answers and a cut all carry over, so after a cut Open succeeds but reads and
    // writes still fail.
    std::optional<serial::OpenFailure> Open(const std::string&, std::int32_t,
                                            std::int32_t) override {
        std::lock_guard lock(FLine->FLock);
        FOpen = true;
        FCancelled = FHangUpReported = false;
        FLine->FReceived.clear();
        return std::nullopt;
    }
    // The notify lets a Read or WaitEvents blocked in another thread see the change and return.
    void Close() override {
        std::lock_guard lock(FLine->FLock);
        FOpen = false;
        FCancelled = true;
        FLine->FReceived.clear();
        FLine->FChanged.notify_all();
    }
    // Stays in force until the next Open: reads and writes return -1 and WaitEvents returns
    // Stopped.
    void Cancel() override {
        std::lock_guard lock(FLine->FLock);
        FCancelled = true;
        FLine->FChanged.notify_all();
    }
    bool Gone() const override {
        std::lock_guard lock(FLine->FLock);
        return FLine->FCut;
    }

    bool GetLineState(serial::LineState& state) override {
        std::lock_guard lock(FLine->FLock);
        state = FState;
        return FOpen;
    }
    bool SetLineState(const serial::LineState& state) override {
        std::lock_guard lock(FLine->FLock);
        FState = state;
        return FOpen;
    }
    bool SetDTR(bool) override { return false; }

    // The line state has no effect on timing: the whole block reaches the module at one instant.
    // If this write brings on the cut, it still returns count, and the next one fails.
    std::int32_t Write(const void* buffer, std::int32_t count, const serial::LineState&,
                       std::uint32_t) override {
        std::lock_guard lock(FLine->FLock);
        if (!Usable())
            return -1;
        const auto now = sim::Clock::now();
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        for (std::int32_t i = 0; i < count; ++i)
            FLine->FModule.Receive(bytes[i], now);
        FLine->Advance(now);
        FTxDone = true;
        FLine->FChanged.notify_all();
        return count;
    }
    // Waits for count bytes, at most limitMs overall, and after the first byte at most intervalMs
    // for another. With count 10, limit 1000 and interval 20, four bytes taken at 100 ms make it
    // return 4 at about 120 ms. With interval 0 only a full count succeeds.
    std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t intervalMs,
                      std::uint32_t limitMs) override {
        const auto deadline = sim::Clock::now() + std::chrono::milliseconds(limitMs);
        const std::chrono::milliseconds interval(intervalMs);
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        std::int32_t got = 0;
        sim::Time lastByte{};
        std::unique_lock lock(FLine->FLock);
        for (;;) {
            if (!Usable())
                return -1;
            const auto now = sim::Clock::now();
            FLine->Advance(now);
            // lastByte moves only when a byte is taken, so wake-ups that bring nothing do not
            // extend the interval.
            for (; got < count && !FLine->FReceived.empty(); lastByte = now) {
                bytes[got++] = FLine->FReceived.front();
                FLine->FReceived.pop_front();
            }
            if (got == count)
                return got;
            const bool timed = got > 0 && interval.count() > 0;
            const auto until = timed ? std::min(deadline, lastByte + interval) : deadline;
            if (now >= until)
                return timed ? got : -1;
            // Releases the lock while asleep, so Write, Cancel and Close can get in. An early
            // wake-up is harmless, as the loop checks everything again.
            FLine->FChanged.wait_until(lock, FLine->NextWake(until));
        }
    }
    std::int32_t ReadQueued(void* buffer, std::int32_t count) override {
        std::lock_guard lock(FLine->FLock);
        if (!Usable())
            return -1;
        FLine->Advance(sim::Clock::now());
        const auto taken = std::min<std::size_t>(FLine->FReceived.size(), count);
        std::copy_n(FLine->FReceived.begin(), taken, static_cast<std::uint8_t*>(buffer));
        FLine->FReceived.erase(FLine->FReceived.begin(),
                               FLine->FReceived.begin() + static_cast<std::ptrdiff_t>(taken));
        return static_cast<std::int32_t>(taken);
    }

    serial::WaitResult WaitEvents(std::uint32_t monitored, std::uint32_t& happened,
                                  std::uint32_t limitMs, const serial::PieceSource&) override {
        const auto deadline = sim::Clock::now() + std::chrono::milliseconds(limitMs);
        happened = 0;
        std::unique_lock lock(FLine->FLock);
        for (;;) {
            // Usable would not do here, because a cut has to come out as Gone, not Stopped.
            if (FCancelled || !FOpen)
                return serial::WaitResult::Stopped;
            const auto now = sim::Clock::now();
            FLine->Advance(now);
            std::uint32_t events = 0;
            // Reading the flag clears it, so an event outside monitored is used up too. It tells
            // of an arrival; Read may already have taken the bytes.
            if (std::exchange(FLine->FArrived, false))
                events |= serial::EV_RXCHAR;
            if (std::exchange(FTxDone, false))
                events |= serial::EV_TXEMPTY;
            // The hang-up is reported once per opening; later waits go on to the ordinary events
            // and the time limit.
            if (FLine->FCut && !std::exchange(FHangUpReported, true)) {
                happened = (events | serial::EV_ERR) & monitored;
                return serial::WaitResult::Gone;
            }
            happened = events & monitored;
            if (happened)
                return serial::WaitResult::Events;
            if (now >= deadline)
                return serial::WaitResult::TimedOut;
            FLine->FChanged.wait_until(lock, FLine->NextWake(deadline));
        }
    }
    bool ReadStatus(serial::DeviceStatus& status, bool) override {
        std::lock_guard lock(FLine->FLock);
        if (!FOpen || FLine->FCut)
            return false;
        status = {};
        // Counts what the last Advance delivered, without running the module further.
        status.InQueue = static_cast<std::uint32_t>(FLine->FReceived.size());
        return true;
    }

  private:
    // With the line's lock held.
    bool Usable() const { return FOpen && !FCancelled && !FLine->FCut; }

    std::shared_ptr<ModuleLine> FLine;
    serial::LineState FState{9600, 0, 0, 8};
    bool FOpen = false;
    bool FCancelled = false;
    bool FTxDone = false;
    bool FHangUpReported = false;
};

} // namespace testsupport
