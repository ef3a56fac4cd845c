// A station's watch over a fixture between updates: it holds the fixture's port and tells the
// main loop when a module is put on, so that no module goes by unseen. Without a presence line it
// asks with the identification several times a second; with one (--presence) it watches that
// modem line through the port's line-event wait and sends nothing. Created, read and destroyed on
// the main thread; its own prober thread sends, the port's watcher thread receives.
#pragma once

#include "flash/PortJob.h"
#include "protocol/UDataMod.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvo::flash {

// How often a module on a watched fixture is asked whether it is there: at 9600 bit/s its answer
// takes about 25 ms, so a module taken off has missed three probes within about 0.25 s, less
// than an operator's swap and a module's own start-up (0.2 s) take together. A module that
// answers otherwise than the last is new however fast it was put on.
inline constexpr int kProbePeriodMs = 50;
// How long a probe waits for its answer once its bytes have left (the answer, and an adapter
// that holds received bytes for up to 16 ms before it passes them on).
inline constexpr int kProbeAnswerMs = 50;
// Probes in a row without an answer that make a fixture empty: one or two lost answers (noise, a
// busy computer) do not.
inline constexpr int kMissesForGone = 3;
// How long a watch that starts after an update waits for the module it knows before it takes
// the fixture for empty: the module may still be starting its new firmware.
inline constexpr int kSettleMs = 1000;
// A module whose line carries bytes that never make an answer, for this long and in at least
// half of the probes meanwhile, is present but does not answer.
inline constexpr int kGarbledAfterMs = 2000;

// What the main loop learns from a watch.
struct TWatchNews {
    // A module was put on: the one that answered (none with a presence line, or when its answer
    // is garbled).
    bool NewModule = false;
    std::optional<TModuleAnswer> Answer;
    // The line carries bytes that make no answer (see kGarbledAfterMs).
    bool Garbled = false;
    // The port went away, or the presence line cannot be read on it: Error says why.
    bool Failed = false;
    std::string Error;
};

class TPresenceWatch : private TSequencerLink {
  public:
    // known: the module the last update left on the fixture, which is not news while it stays;
    // garbledKnown: the module on it was reported for bytes that make no answer, which is news
    // again only once its line has fallen quiet.
    // knownChanges: the presence line's count of changes when the module became known, so that
    // a module swapped while nobody held the port is new.
    TPresenceWatch(std::string port, TPresenceLine line, std::optional<TModuleAnswer> known,
                   bool garbledKnown = false,
                   std::optional<std::uint32_t> knownChanges = std::nullopt);
    ~TPresenceWatch() override;
    TPresenceWatch(const TPresenceWatch&) = delete;
    TPresenceWatch& operator=(const TPresenceWatch&) = delete;

    // Opens the port and starts watching; false, with the reason, when it does not open or has
    // no presence line to watch.
    bool Start(std::string& error);
    // The news since the last call.
    TWatchNews Take();
    // A module is on the fixture as far as the watch knows.
    bool Present() const;

  private:
    using Clock = std::chrono::steady_clock;

    // Prober thread.
    void Probe();
    // Watcher thread: a presence line changed.
    void LineChanged();
    // TSequencerLink, on the watcher thread: the reply matcher found an answer.
    std::uint8_t GetState() override { return stIdentify; }
    void SetState(std::uint8_t state) override;
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) override;
    void Answered(const TModuleAnswer& answer);
    // Under FLock: hands news to the main loop.
    void Tell();

    std::string FPort;
    TPresenceLine FLine;
    const bool FGarbledKnown;
    const std::optional<std::uint32_t> FKnownChanges;
    TDataMod FProtocol;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FStop = false;                       // under FLock
    std::optional<TModuleAnswer> FKnown;      // under FLock: the module on the fixture
    std::optional<TModuleAnswer> FLastAnswer; // under FLock: this probe's answer
    bool FBytesCame = false;                  // under FLock: in this probe's time
    std::uint32_t FLineChanges = 0;           // under FLock: the presence line's count
    bool FLineOn = false;                     // under FLock
    TWatchNews FNews;                         // under FLock
    std::thread FProber;
};

} // namespace korvo::flash
