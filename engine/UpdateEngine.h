// One update of one module on one serial port: the port and the device protocol, the sequencer's
// state with its retry guard and version check, and the worker that drives them. The window and
// the command-line updater each run engines; an engine knows nothing of either. It links no Qt.
//
// Threads: the worker thread sends; the engine's dispatcher, which its user gives it, receives
// and runs the observer's display steps: the window gives the main thread, which also makes the
// user's decisions; korvo-flash has them run where they arrive, on the port's watcher thread and
// on the worker. "The main thread" in the comments below means the dispatcher's serving thread.
// The state operations may be called from any thread.
#pragma once

#include "platform/Platform.h"
#include "protocol/UDataMod.h"
#include "protocol/UStates.h"
#include "wire/Record.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TMyThr;

namespace korvo::engine {

// The states in which the module is being identified or asked into its loader: a failure there
// means the module did not answer (texts::kNoDevice).
bool IsIdentifyingState(std::uint8_t state);

// Failure texts: "brak urządzenia" for the identification states, the others name the step
// in which the update failed.
namespace texts {
inline constexpr char kNoDevice[] = "brak urządzenia";
inline constexpr char kFailedErase[] = "No answer from the device while erasing memory";
inline constexpr char kFailedEnd[] = "No answer from the device at the end of programming";
inline constexpr char kFailedFinish[] = "No answer from the device to the finish command";
inline constexpr char kFailedRestart[] =
    "No answer from the device after it restarted with the new firmware";
// Every pass over the module was damaged by the line: the step's text, and the reason
// (LineDamaged) on a line of its own.
inline constexpr char kFailedProgramming[] = "Flash programming was not completed";
std::string LineDamaged(std::int32_t passes);
// The reason, on a line of its own, when the module stopped answering while erasing or
// programming: resends is the count of requests sent again in the pass.
std::string NoAnswerReason(std::int32_t resends);
// A failure in a state that none of the texts above names.
inline constexpr char kFailedUpdate[] = "The update failed";
// The reason, on a line of its own after the step's text, when the port goes away mid-update.
inline constexpr char kPortGone[] =
    "The port went away: the adapter was unplugged or the line hung up";
// After the finish the module runs firmware of another version than the image's.
std::string FinishedWithVersion(std::int32_t deviceVersion, std::int32_t imageVersion);
// "No answer from the device while programming record N of M", N counted from 1.
std::string FailedRecord(int number, int count);
// The questions before a module is updated (stOlderFirmware and stSameFirmware, stNewerFirmware);
// version is the image's version text. \r starts the question's second line.
std::string AskOlderOrSame(const std::string& version);
std::string AskNewer(const std::string& version);
} // namespace texts

// How much a programming pass may need of the line. A pass is the erase of both banks and the
// programming of every record; the engine counts the requests it had to send again in it (a
// request the module dropped, or whose answer was lost or damaged on the way back). The loader's
// 8-bit sum lets through about one damaged request in 256, which is then written as it came and
// answered as if whole; every request sent again is a sign of such damage that the engine cannot
// see. So the information block, which lets the module run its firmware, is written only after a
// pass within the policy; a pass that needed more erases both banks and starts again.
struct TPassPolicy {
    // The requests a pass may send again and still be trusted.
    std::int32_t MaxResends = 0;
    // The passes an update may take before it fails.
    std::int32_t MaxPasses = 3;
};

// What the engine tells the program that runs it. Every method has an empty default.
class TUpdateObserver {
  public:
    virtual ~TUpdateObserver() = default;
    // The worker's display steps, run on the main thread while the worker waits.
    virtual void ShowReset() {}
    virtual void ShowErasing() {}
    virtual void ShowProgramming() {}
    virtual void ShowCompleted() {}
    // Any thread, once a change of FState has taken effect (after the engine's lock is gone).
    // A version prompt is due on stOlderFirmware, stSameFirmware and stNewerFirmware (answer it
    // with AnswerPrompt), a failure on stFailure (ErrorText tells why).
    virtual void StateChanged(std::uint8_t /*from*/, std::uint8_t /*to*/) {}
    // Main thread: an identification reply came, before the state moves on for it.
    virtual void DeviceIdentified(std::uint8_t /*status*/, std::int32_t /*versionNumber*/) {}
    // Worker thread: record index (from 0) of count goes out for the first time.
    virtual void RecordStarted(std::int32_t /*index*/, std::int32_t /*count*/) {}
    // A traffic log line: frames sent and replies expected on the worker thread, bytes received
    // on the main thread.
    virtual void LogLine(const std::string& /*line*/) {}
};

class TUpdateEngine : private TSequencerLink {
  public:
    // Main thread. observer (not owned, may be null) and dispatcher must outlive the engine. The
    // worker does not run until Start.
    explicit TUpdateEngine(TUpdateObserver* observer = nullptr,
                           platform::TDispatcher& dispatcher = platform::MainThreadDispatcher());
    // Main thread. Stops the worker (serving its hand-offs) and closes the port.
    ~TUpdateEngine() override;
    TUpdateEngine(const TUpdateEngine&) = delete;
    TUpdateEngine& operator=(const TUpdateEngine&) = delete;

    // Main thread, before Start: the records to program and the image's version number for the
    // version check. The engine programs records of its own made from them (BuildProgramRecords):
    // the firmware's information block in a record of its own, last, so that a module cut off
    // anywhere before it starts in its loader, never in half-written firmware.
    void SetImage(const TRecordList& records, std::int32_t imageVersionNumber);
    // Main thread, before an update starts.
    void SetPassPolicy(const TPassPolicy& policy);

    // Main thread: starts the worker; its first cycle, in stReset, runs ShowReset and sets
    // stSwitches. Stop sets its stop flag and waits for it, serving its hand-offs. Idempotent.
    void Start();
    void Stop();
    bool Running() const { return FWorker != nullptr; }

    // The device protocol and its port.
    TDataMod& Protocol() { return FProtocol; }
    TComm64& Comm() { return FProtocol.Comm; }
    platform::TDispatcher& Dispatcher() { return FDispatcher; }

    // --- Sequencer state: any thread, serialised by one lock. --------------------------------
    std::uint8_t GetState() override;
    void SetState(std::uint8_t state) override;
    // The worker's form: it takes effect only while FState still holds expected, the state the
    // worker read at the start of its cycle, so a change made meanwhile on another thread is
    // never overwritten by a stale one. True when it took effect.
    bool SetStateIf(std::uint8_t expected, std::uint8_t state);
    // The worker's count of a send that is about to go out in state expected, which allows
    // sends of them. Send: counted, it may go out. Changed: FState is no longer expected.
    // Exhausted: every send allowed has gone out, and each had its whole interval to be
    // answered; the count starts over and FState is left to the caller.
    enum class TTry { Send, Changed, Exhausted };
    TTry TryIf(std::uint8_t expected, std::int32_t sends);
    // FTries := 0 (the window's Next does so in every state).
    void ResetTries();
    std::string ErrorText();
    // The state in which the last failure came (stReset before any).
    std::uint8_t FailedIn();
    // After a failure: the erase had begun and the finish had not gone out, so the module is in
    // its loader, with its firmware's information block not yet written, and starts there again.
    bool LeftInLoader();
    // Main thread, from the reply matcher while FState is stIdentify.
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) override;

    // The device's version number from the last identification reply (0 before one).
    std::int32_t DeviceVersionNumber() const { return FDeviceVersionNumber; }
    std::int32_t ImageVersion() const { return FImageVersion; }
    // Position of the record being programmed; -1 while no programming is under way.
    std::int32_t RecordIndex() const { return FRecordIndex; }
    std::int32_t RecordCount() const;
    // The records in the order they are programmed (see SetImage).
    const TRecordList& Records() const { return FRecords; }
    // Position of the record that writes the information block; RecordCount() when the image
    // has none. Every record before it belongs to the pass that is judged before it goes out.
    std::int32_t BlockIndex() const { return FBlockIndex; }
    // The requests sent again in each pass of the update so far, the last one the pass under
    // way; empty before the first erase of an update.
    std::vector<std::int32_t> PassResends();
    // The last failure came because the line damaged every pass the policy allows.
    bool LineDamagedEveryPass();

    // --- What a program does with the engine: main thread. -----------------------------------
    // Names the port and opens it; true (and stIdentify) when it opened. LastOpenError tells
    // why it did not.
    bool OpenPort(const std::string& name);
    // The answer to a version prompt: on to the loader, or back to stReset.
    void AnswerPrompt(bool goOn);
    // Closes the port and returns to stReset.
    void Abort();
    // Identify only: a module that answers from its loader is noted (AnsweredFromLoader) and
    // the engine goes back to stReset instead of erasing it. Set before OpenPort.
    void SetIdentifyOnly(bool identifyOnly) { FIdentifyOnly = identifyOnly; }
    bool AnsweredFromLoader() const { return FAnsweredFromLoader; }
    // Asks a module that has finished (stDone, port still open) for the version it now runs,
    // with the identification probe alone: stSameFirmware when it runs the image's version,
    // another version state when not, stFailure when it stays silent.
    void Verify();
    // Set before Start: an answered finish ends the update (stDone) only once the restarted
    // module reports the image's version; another version, or silence, is a failure. Without
    // it the finish's answer alone ends the update.
    void SetCheckAfterFinish(bool check) { FCheckAfterFinish = check; }
    // True once the port has gone away during this opening (hang-up, device removed).
    bool PortGone() const { return FPortGone; }
    // Any thread: the current state's paced request goes out again at the worker's next cycle,
    // without waiting for its pacing, and counts as one of its sends (a station asks a module
    // that has gone quiet whether it is still there).
    void SendAgainNow();

    // --- The worker's side (TMyThr): worker thread. -------------------------------------------
    // Waits until FState changes from what the worker last saw, the stop flag is set, or
    // periodMs have passed.
    void WaitForChange(int periodMs);
    // Reads FState and notes it as seen by the worker.
    std::uint8_t StateForCycle();
    // Whether SendAgainNow asked for a send since the last call.
    bool TakeSendAgain();
    bool ProbeOnly() const { return FProbeOnly; }
    void SetRecordIndex(std::int32_t index) { FRecordIndex = index; }
    void NotifyRecordStarted(std::int32_t index);
    // Runs a display step on the main thread, while FState still holds expected.
    void RunDisplayStep(std::uint8_t expected, void (TUpdateObserver::*step)());
    // After the finish: the module's own answer, or its firmware's identification with the
    // image's version, ended the update (stDone); ShowCompleted is still to run.
    bool TakeCompletionPending();
    // The module answered the finish and its version is to be checked (SetCheckAfterFinish).
    bool FinishAnswered();

  private:
    void FinishIdentified(const std::uint8_t* reply, std::int32_t count) override;
    // A send made again had drawn its answer after all, late: it does not count.
    void AnswerCameAgain() override;
    std::optional<std::int32_t> TakeIdentification(const std::uint8_t* reply, std::int32_t count);
    // Under FLock: the change, and whether the port must be closed once the lock is gone.
    bool SetStateLocked(std::uint8_t state);
    // The first line of the text of a failure in state: the step in which it came.
    std::string FailureTextLocked(std::uint8_t state) const;
    // At the two points where a pass is judged (before the information block, and before the
    // finish): the state that follows a pass that needed more than the policy allows, another
    // erase or, after the last pass allowed, stFailure; state itself otherwise.
    std::uint8_t JudgePassLocked(std::uint8_t state);
    // Whether the sends counted in this state (FTries, which TryIf keeps) are all that the
    // state allows.
    bool SendsSpentLocked(std::int32_t sends) const;
    // The serial port reports that its device went away.
    void PortWentAway();
    bool Apply(std::optional<std::uint8_t> expected, const std::function<bool()>& change);

    TUpdateObserver* FObserver;
    platform::TDispatcher& FDispatcher;
    TDataMod FProtocol;
    TRecordList FRecords; // in the order they are programmed
    std::int32_t FBlockIndex = 0;
    std::int32_t FImageVersion = 0;
    TPassPolicy FPolicy;

    std::mutex FLock;
    std::condition_variable FChanged; // FState changed, or the worker is to stop
    std::uint8_t FState = stReset;    // under FLock
    std::int32_t FTries = 0;          // under FLock
    std::string FErrorText;           // under FLock
    std::uint8_t FFailedIn = stReset; // under FLock
    std::uint64_t FChangeCount = 0;   // under FLock: changes of FState so far
    std::uint64_t FSeenCount = 0;     // under FLock: the changes the worker has seen
    bool FCompletionPending = false;  // under FLock
    bool FFinishAnswered = false;     // under FLock: see FinishAnswered
    bool FFinishConfirmed = false;    // under FLock: the module reports the image's version
    bool FStopWaits = false;          // under FLock
    bool FSendAgain = false;          // under FLock: see SendAgainNow

    std::vector<std::int32_t> FPassResends; // under FLock: see PassResends
    bool FLineDamaged = false;              // under FLock: see LineDamagedEveryPass
    // Under FLock: traffic log lines that a change made, told once the lock is gone.
    std::vector<std::string> FPendingLog;

    std::atomic<std::int32_t> FRecordIndex{-1};
    std::atomic<std::int32_t> FDeviceVersionNumber{0};
    std::atomic<bool> FIdentifyOnly{false};
    std::atomic<bool> FAnsweredFromLoader{false};
    std::atomic<bool> FProbeOnly{false};
    std::atomic<bool> FCheckAfterFinish{false};
    std::atomic<bool> FPortGone{false};

    std::unique_ptr<TMyThr> FWorker;
};

} // namespace korvo::engine
