// The worker thread of the update sequencer: it waits for a change of FState (or its cycle
// period) and, in the states that talk to the module, sends the state's command, paced by the
// millisecond tick counter and guarded by the retry limits. One wake does as much as the state
// allows: a step that needs no answer moves straight on to the next.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace korvo::engine {
class TUpdateEngine;
}

namespace korvo::sequencer {
// Cycle periods of the worker loop: the longest it waits before it looks at the state again.
inline constexpr int kPeriodFast = 20;      // at start, and while programming
inline constexpr int kPeriodIdentify = 100; // identification and entering the loader
// The programming end and the finish go out once a cycle, each under a new key, so only the
// latest one's answer counts: a cycle leaves the answer time to come back through a USB adapter,
// which may hold received bytes for 16 ms before it passes them on.
inline constexpr int kPeriodAnswer = 100;
inline constexpr int kPeriodDone = 200; // after the finish, until the next identification
// The longest wait of a paced state between two looks at the tick counter while its next send
// is not due and nothing changes.
inline constexpr std::uint32_t kPacedWaitMaxMs = 100;
// Least time between two sends of the paced states, by the tick counter.
inline constexpr std::uint32_t kErasePacingMs = 20000; // an erase takes the module a while
inline constexpr std::uint32_t kRecordPacingMs = 100;
// Retry limits: the sends each state allows before stFailure.
inline constexpr std::int32_t kIdentifySends = 12;
inline constexpr std::int32_t kEraseSends = 5;
inline constexpr std::int32_t kRecordSends = 12;
inline constexpr std::int32_t kProgramEndSends = 12;
inline constexpr std::int32_t kFinishSends = 12;
inline constexpr std::int32_t kFinishProbeSends = 12;
} // namespace korvo::sequencer

class TMyThr {
  public:
    // Main thread. Starts the loop at once. engine outlives the worker.
    explicit TMyThr(korvo::engine::TUpdateEngine& engine);
    // Main thread. Sets the stop flag and waits until the loop has ended, serving the loop's
    // hand-offs to the main thread meanwhile. The engine wakes the loop's wait first.
    ~TMyThr();
    TMyThr(const TMyThr&) = delete;
    TMyThr& operator=(const TMyThr&) = delete;

    // Any thread: the loop ends after its current cycle.
    void Terminate() { FStop = true; }

  private:
    // Worker thread.
    void Execute();
    // One read of the state and what the state asks for; true when the worker moved the state
    // on itself, so the next step can follow at once. Every transition is made only if the state
    // is still the one read here.
    bool Cycle();
    // Cycle's part for each stage of the update, given the state read.
    bool Identify(std::uint8_t state);
    bool Erase(std::uint8_t state);
    bool Program(std::uint8_t state);
    bool Finish();
    // True when the paced command may go out now (unsigned difference: a wrapping counter
    // keeps working).
    bool Due(std::uint32_t interval) const;
    void MarkSent();
    // Sends state's command once it is due (interval 0: every cycle) until sends have gone
    // out; the next time a send would be due, the update fails. So the last send, like every
    // other, has its whole interval to be answered.
    void PacedSend(std::uint8_t state, std::uint32_t interval, std::int32_t sends,
                   const std::function<void()>& send);

    korvo::engine::TUpdateEngine& FEngine;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    // Worker thread only.
    int FPeriod = korvo::sequencer::kPeriodFast;
    // Set by a paced send that is not due for longer than a period: the wait before the next
    // cycle, in whole periods. 0: one period.
    int FPacedWaitMs = 0;
    std::uint32_t FLastSend = 0;
    // The first send of a paced state goes out in its first cycle, whatever the counter reads.
    bool FSentInState = false;
    // The finish went unanswered to its limit: the module is asked for its version instead.
    bool FProbingAfterFinish = false;
    // The engine asked for the paced request to go out again now (SendAgainNow).
    bool FSendAgain = false;
    std::thread FThread;
};
