// The worker thread of the update sequencer: it polls FState and, in the states that talk to
// the module, sends one command per cycle, paced by the millisecond tick counter and guarded
// by the retry limits.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class TForm1;

namespace korvo::sequencer {
// Cycle periods of the worker loop.
inline constexpr int kPeriodFast = 20;      // at start, and while programming
inline constexpr int kPeriodIdentify = 100; // identification and entering the loader
inline constexpr int kPeriodDone = 200;     // after the finish, until the next identification
// Least time between two sends of the paced states, by the tick counter.
inline constexpr std::uint32_t kErasePacingMs = 20000; // an erase takes the module a while
inline constexpr std::uint32_t kRecordPacingMs = 100;
// Retry limits: a limit L allows L + 2 sends before stFailure.
inline constexpr std::int32_t kIdentifyTriesLimit = 10;
inline constexpr std::int32_t kEraseTriesLimit = 3;
inline constexpr std::int32_t kRecordTriesLimit = 10;
inline constexpr std::int32_t kProgramEndTriesLimit = 10;
} // namespace korvo::sequencer

class TMyThr {
  public:
    // Main thread. Starts the loop at once. form outlives the worker.
    explicit TMyThr(TForm1* form);
    // Main thread. Sets the stop flag and waits until the loop has ended, serving the loop's
    // hand-offs to the main thread meanwhile.
    ~TMyThr();
    TMyThr(const TMyThr&) = delete;
    TMyThr& operator=(const TMyThr&) = delete;

    // Any thread: the loop ends after its current cycle.
    void Terminate() { FStop = true; }

  private:
    // Worker thread.
    void Execute();
    void Cycle();
    // True when the paced command may go out now (unsigned difference: a wrapping counter
    // keeps working).
    bool Due(std::uint32_t interval) const;
    void MarkSent();

    TForm1* FForm;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    // Worker thread only.
    int FPeriod = korvo::sequencer::kPeriodFast;
    std::uint32_t FLastSend = 0;
    // The first send of a paced state goes out in its first cycle, whatever the counter reads.
    bool FSentInState = false;
    std::thread FThread;
};
