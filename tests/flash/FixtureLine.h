// A station's fixture whose port stays while modules come and go, as a USB adapter wired into the
// fixture: the station holds one pseudo-terminal for good, and a relay thread carries its bytes
// to and from whichever simulated module is on the fixture (none: bytes go nowhere). The fixture
// may also wire a contact to a modem line; a pseudo-terminal has none, so tests that use it give
// the serial component a device that adds the contact's line to the real one (ContactDevices).
#pragma once

#include "serial/SerialDevice.h"
#include "serial/async64.h"
#include "sim/ModuleSim.h"
#include "tests/support/Pty.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace flashtest {

class FixtureLine {
  public:
    FixtureLine() : FRelay([this] { Relay(); }) {}
    ~FixtureLine() {
        FStop = true;
        FRelay.join();
        TakeOff();
    }
    FixtureLine(const FixtureLine&) = delete;
    FixtureLine& operator=(const FixtureLine&) = delete;

    // The port the station opens.
    const std::string& Port() const { return FLine.DevicePath(); }

    // Puts a module on: its line joins the fixture's and the contact closes.
    sim::Simulator& Put(const sim::Options& options) {
        auto module = std::make_unique<sim::Simulator>(options);
        const int fd = open(module->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            throw std::runtime_error("cannot reach the module's line");
        termios raw{};
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        std::lock_guard lock(FLock);
        if (FModuleFd >= 0)
            close(FModuleFd);
        FModuleFd = fd;
        FModules.push_back(std::move(module));
        // A module put in the place of another: the contact opened and closed between.
        FContactChanges += FContact ? 2 : 1;
        FContact = true;
        return *FModules.back();
    }
    // Takes the module off: its line is parted from the fixture's and the contact opens.
    void TakeOff() {
        std::lock_guard lock(FLock);
        if (FModuleFd >= 0)
            close(FModuleFd);
        FModuleFd = -1;
        if (FContact)
            ++FContactChanges;
        FContact = false;
    }
    // Every module that was put on, in order.
    std::vector<sim::Simulator*> Modules() const {
        std::lock_guard lock(FLock);
        std::vector<sim::Simulator*> all;
        for (const auto& module : FModules)
            all.push_back(module.get());
        return all;
    }
    // The contact: on while a module is on, with its changes counted.
    void Contact(bool& on, std::uint32_t& changes) const {
        std::lock_guard lock(FLock);
        on = FContact;
        changes = FContactChanges;
    }

  private:
    void Relay() {
        std::uint8_t bytes[512];
        while (!FStop) {
            int module;
            {
                std::lock_guard lock(FLock);
                module = FModuleFd;
            }
            pollfd fds[2] = {{FLine.ControllerFd(), POLLIN, 0}, {module, POLLIN, 0}};
            if (poll(fds, 2, 5) <= 0)
                continue;
            std::lock_guard lock(FLock);
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(FLine.ControllerFd(), bytes, sizeof bytes);
                if (n > 0 && FModuleFd >= 0 && FModuleFd == module) [[maybe_unused]]
                    const ssize_t w = write(FModuleFd, bytes, std::size_t(n));
            }
            if (module >= 0 && module == FModuleFd && (fds[1].revents & POLLIN)) {
                const ssize_t n = read(module, bytes, sizeof bytes);
                if (n > 0) [[maybe_unused]]
                    const ssize_t w = write(FLine.ControllerFd(), bytes, std::size_t(n));
            }
        }
    }

    testsupport::Pty FLine;
    mutable std::mutex FLock;
    int FModuleFd = -1; // under FLock
    std::vector<std::unique_ptr<sim::Simulator>> FModules;
    bool FContact = false;
    std::uint32_t FContactChanges = 0;
    std::atomic<bool> FStop{false};
    std::thread FRelay;
};

// The fixtures whose contact is wired to DSR: while an object lives, every serial device the
// serial component opens is the real one with that line added, read from the fixture whose port
// it opened (a device of no fixture has no modem lines, like a pseudo-terminal).
class ContactDevices {
  public:
    explicit ContactDevices(const std::vector<FixtureLine*>& fixtures) {
        for (FixtureLine* fixture : fixtures)
            Registry()[fixture->Port()] = fixture;
        TComm64::DeviceFactory = [] { return std::make_unique<Device>(); };
    }
    ~ContactDevices() {
        TComm64::DeviceFactory = nullptr;
        Registry().clear();
    }

  private:
    static std::map<std::string, FixtureLine*>& Registry() {
        static std::map<std::string, FixtureLine*> fixtures;
        return fixtures;
    }

    class Device final : public serial::SerialDevice {
      public:
        std::optional<serial::OpenFailure> Open(const std::string& name, std::int32_t in,
                                                std::int32_t out) override {
            const auto found = Registry().find(name);
            FFixture = found == Registry().end() ? nullptr : found->second;
            if (FFixture)
                FFixture->Contact(FLastOn, FLastChanges);
            return FInner->Open(name, in, out);
        }
        void Close() override { FInner->Close(); }
        void Cancel() override { FInner->Cancel(); }
        bool Gone() const override { return FInner->Gone(); }
        bool GetLineState(serial::LineState& state) override { return FInner->GetLineState(state); }
        bool SetLineState(const serial::LineState& state) override {
            return FInner->SetLineState(state);
        }
        bool SetDTR(bool value) override { return FInner->SetDTR(value); }
        std::int32_t Write(const void* buffer, std::int32_t count, const serial::LineState& wire,
                           std::uint32_t limitMs) override {
            return FInner->Write(buffer, count, wire, limitMs);
        }
        std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t intervalMs,
                          std::uint32_t limitMs) override {
            return FInner->Read(buffer, count, intervalMs, limitMs);
        }
        std::int32_t ReadQueued(void* buffer, std::int32_t count) override {
            return FInner->ReadQueued(buffer, count);
        }
        // The real wait in short slices, with a look at the contact between them.
        serial::WaitResult WaitEvents(std::uint32_t monitored, std::uint32_t& happened,
                                      std::uint32_t limitMs,
                                      const serial::PieceSource& piece) override {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
            for (;;) {
                const serial::WaitResult result =
                    FInner->WaitEvents(monitored & ~serial::EV_DSR, happened, kSliceMs, piece);
                if (FFixture && (monitored & serial::EV_DSR)) {
                    bool on;
                    std::uint32_t changes;
                    FFixture->Contact(on, changes);
                    if (changes != FLastChanges) {
                        FLastChanges = changes;
                        happened |= serial::EV_DSR;
                        return result == serial::WaitResult::TimedOut ? serial::WaitResult::Events
                                                                      : result;
                    }
                }
                if (result != serial::WaitResult::TimedOut ||
                    std::chrono::steady_clock::now() >= deadline)
                    return result;
            }
        }
        bool ReadStatus(serial::DeviceStatus& status, bool cts) override {
            return FInner->ReadStatus(status, cts);
        }
        bool ReadModemLines(serial::ModemLines& lines) override {
            if (!FFixture || FInner->Gone())
                return false;
            lines = serial::ModemLines{};
            lines.Counted = true;
            FFixture->Contact(lines.Dsr, lines.DsrChanges);
            return true;
        }

      private:
        static constexpr std::uint32_t kSliceMs = 10;
        std::unique_ptr<serial::SerialDevice> FInner = serial::MakeSerialDevice();
        FixtureLine* FFixture = nullptr;
        bool FLastOn = false;
        std::uint32_t FLastChanges = 0;
    };
};

} // namespace flashtest
