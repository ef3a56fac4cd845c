// One port's job in a run: its update engine, the version policy the window's prompts ask, the
// check of the version after the restart, and the port's traffic log. The run's main loop calls
// every method on the main thread; the engine's threads (its worker, and its port's watcher,
// where the engine's replies are matched) reach the job only through the observer methods,
// which note what happened and wake the main loop.
#pragma once

#include "engine/UpdateEngine.h"
#include "flash/AppendFile.h"
#include "flash/FirmwareSource.h"
#include "flash/PortNames.h"
#include "wire/Wire.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvo::flash {

// What a job does when its module runs firmware of a version it may update.
enum class TPolicy {
    Default, // older firmware is updated; the same or a newer version is left alone
    Force,   // every version below the next generation is updated
    Ask,     // the window's question decides
};

// What a module answers to the identification: its firmware's version and status, or that it
// answers from its loader. Two modules that answer alike cannot be told apart by their answers.
struct TModuleAnswer {
    bool Loader = false;
    std::int32_t Version = 0; // 1.20 is 120
    int Status = 0;
    bool operator==(const TModuleAnswer&) const = default;
};

// The modem status line a fixture wires its contact to (--presence): on while a module is on it.
enum class TPresenceLine { None, Cts, Dsr, Dcd };
// "CTS", "DSR", "DCD"; empty for None.
const char* PresenceLineName(TPresenceLine line);
bool LineOn(const serial::ModemLines& lines, TPresenceLine line);
// The line's changes as the device counts them (0 where it does not count).
std::uint32_t LineChanges(const serial::ModemLines& lines, TPresenceLine line);

struct TJobSettings {
    bool IdentifyOnly = false;
    TPolicy Policy = TPolicy::Default;
    bool Verify = true;
    // A station's look for a module: the job counts only once a module answered (Answered);
    // until then its traffic is held back, and dropped should none answer.
    bool Quiet = false;
    // The main loop shows every record programmed (a terminal's progress), not only each tenth of
    // them: the news of each record wakes it.
    bool ShowsEveryRecord = true;
    // A station's job: a module that goes quiet while a bank is erased is sent the erase again
    // at once (kEraseQuietMs), and fails when that too goes unanswered, rather than after the
    // erase's own retries, which wait 20 s each.
    bool QuickGone = false;
    // The fixture's presence line: once it goes off, or off and on, the module was taken off and
    // the job fails at once.
    TPresenceLine Presence = TPresenceLine::None;
    // A module is known to be on the fixture: an identification without an answer fails with
    // this text, and is reported even by a Quiet job. Empty: the usual text, and a Quiet job
    // drops it.
    std::string NoAnswer;
    // What a programming pass may need of the line, and how many passes an update may take.
    korvo::engine::TPassPolicy Passes;
};

// How long a bank's erase may go unanswered before a QuickGone job asks again; a module erases a
// bank in 1.5 s.
inline constexpr int kEraseQuietMs = 4000;

// Where a job stands, for the reports; a job passes the steps in this order, skipping some.
enum class TStep {
    Identifying,
    Asking, // the window's question waits for an answer
    EnteringLoader,
    Erasing,
    Programming,
    Finishing,
    Verifying,
    Finished,
};

enum class TResult {
    None,       // still running
    Updated,    // programmed, and verified unless verification was switched off
    LeftAlone,  // the same or a newer version, or the answer was No
    Refused,    // another generation
    Failed,     // could not be opened, did not answer, or the update broke off
    Stopped,    // the run was interrupted
    Identified, // identify: the module runs firmware and answered
    InLoader,   // identify: the module answered from its loader
};

const char* StepName(TStep step);
const char* ResultName(TResult result);

// A port's traffic log file; lines come from the engine's worker and main threads.
class TTrafficLog {
  public:
    // Appends to path, opened as TAppendFile opens it; Ok() tells whether it opened (the
    // reason in Error()).
    explicit TTrafficLog(const std::string& path);
    bool Ok() const { return FFile.IsOpen(); }
    const std::string& Error() const { return FError; }
    const std::string& Path() const { return FPath; }
    // The file did not exist before.
    bool Created() const { return FCreated; }
    // Any thread.
    void Write(const std::string& line);
    // Any thread: the lines that could not be written so far, and why the first could not.
    int Lost() const;
    std::string LostReason() const;

  private:
    mutable std::mutex FLock;
    TAppendFile FFile;
    std::string FPath;
    std::string FError;
    bool FCreated = false;
    int FLost = 0;           // under FLock
    std::string FLostReason; // under FLock
};

class TPortJob : private korvo::engine::TUpdateObserver {
  public:
    using Clock = std::chrono::steady_clock;

    // log may be null, and may be shared by the jobs of one port.
    TPortJob(std::string port, const TJobSettings& settings, const TLoadedImage& image,
             std::shared_ptr<TTrafficLog> log);
    ~TPortJob() override;
    TPortJob(const TPortJob&) = delete;
    TPortJob& operator=(const TPortJob&) = delete;

    // Opens the port and starts the engine; a port that does not open ends the job at once.
    void Begin();
    // Begin in two halves, so that several jobs' ports can open at once: OpenPort on any thread,
    // then Start on the main loop's.
    void OpenPort();
    void Start();
    // Moves the job on from what its engine reports. Call it whenever the main loop wakes.
    void Advance();
    // The window's question for this module while the job is at TStep::Asking.
    std::string Question() const;
    void Answer(bool goOn);
    // Stops at once: the port closes; a module being programmed stays in its loader.
    void Interrupt();

    const std::string& Port() const { return FPort; }
    TStep Step() const { return FStep; }
    // Every step the job has reached, in order, each once, except that another programming pass
    // erases and programs again; the last is Step(). StepPasses gives the pass of each (0 before
    // the first erase).
    const std::vector<TStep>& Steps() const { return FSteps; }
    const std::vector<int>& StepPasses() const { return FStepPasses; }
    // The programming pass under way, or the last one; 0 before the first erase.
    int Pass() const { return FPass; }
    // The requests sent again in each pass so far (the engine's count), one count per pass.
    std::vector<std::int32_t> PassResends() const { return FEngine->PassResends(); }
    // A module answered: it was identified, or it answered from its loader.
    bool Answered() const { return FAnswered; }
    // The adapter, looked up once the module answered (or the job ended).
    const TAdapter& Adapter() const { return FAdapter; }
    TResult Result() const { return FResult; }
    bool Done() const { return FResult != TResult::None; }
    // The record being programmed (from 0) and the count; -1 while none is.
    std::int32_t Record() const;
    std::int32_t Records() const;
    // The tenths of the records under way so far, 0 to kTenths, as the plain and JSON outputs
    // show the progress.
    static constexpr int kTenths = 10;
    int Tenth() const;
    // The version before the update (1.20 is 120); none while unknown or when the module
    // answered from its loader.
    std::optional<std::int32_t> VersionBefore() const { return FVersionBefore; }
    bool WasInLoader() const { return FWasInLoader; }
    std::optional<std::int32_t> VersionAfter() const { return FVersionAfter; }
    // The status byte of the module's last identification reply.
    std::optional<int> Status() const { return FStatus; }
    // Why the job failed, was left alone, refused or stopped; empty otherwise.
    const std::string& Detail() const { return FDetail; }
    // The module was left in its loader, between entering it and the finish: the job was
    // stopped there, or failed there.
    bool LeftMidProgramming() const { return FLeftMidProgramming; }
    double ElapsedSeconds() const;
    // When the job ended (system time, for the records).
    std::chrono::system_clock::time_point EndTime() const { return FEndTime; }
    // What the module answers once the job has ended, as far as its last exchange tells; none
    // when it stopped answering (it is gone) or when nothing answered.
    std::optional<TModuleAnswer> AnswerAfter() const;
    // The presence line went off during the job: the module was taken off.
    bool LineLost() const { return FLineLost; }
    // The presence line's count of changes as the job last read it, where the device counts
    // them; a watch that follows compares its own with it.
    std::optional<std::uint32_t> LineChangesSeen() const;

  private:
    enum class TPhase { Identifying, Asking, Programming, Verifying, Finished };

    // TUpdateObserver
    void StateChanged(std::uint8_t from, std::uint8_t to) override;
    // Whether the news of a move from one state to another is to wake the main loop now.
    bool WakesMainLoop(std::uint8_t from, std::uint8_t to);
    void DeviceIdentified(std::uint8_t status, std::int32_t versionNumber) override;
    void LogLine(const std::string& line) override;

    void AdvanceState(std::uint8_t state);
    // The station's checks between the engine's news: the presence line, and an erase gone quiet.
    void CheckStation();
    // Watcher thread: the presence line changed.
    void PresenceChanged();
    // The failure of a module taken off mid-job: the step it was in, and whether it stays in its
    // loader.
    void FailTakenOff(const std::string& what);
    void AdvanceIdentifying(std::uint8_t state);
    void AdvanceProgramming(std::uint8_t state);
    void AdvanceVerifying(std::uint8_t state);
    void GoOn();
    // Closes the port, stops the engine and notes the result.
    void Finish(TResult result, std::string detail = {});
    // The failure text of an identification that ended in stFailure.
    std::string NoAnswerText();
    void NoteAnswered();
    void LookUpAdapter();
    void NoteStep(TStep step);
    TStep StepOf(std::uint8_t state) const;

    std::string FPort;
    TJobSettings FSettings;
    TLoadedImage FImage;
    std::shared_ptr<TTrafficLog> FLog;
    std::unique_ptr<korvo::engine::TUpdateEngine> FEngine;

    // What the engine's threads hand over, in the order it came: a change of state, or an
    // identification reply (no state) with its status and version.
    struct TNews {
        std::optional<std::uint8_t> State;
        int Status;
        std::int32_t Version;
    };
    mutable std::mutex FQueueLock;     // guards what the engine's threads hand over:
    std::vector<TNews> FNews;          // the news not yet acted on
    std::vector<std::string> FHeldLog; // a quiet job's traffic until a module answers
    bool FLogHeld = false;
    bool FOpened = false;               // written by OpenPort, read by Start
    int FWokenTenth = 0;                // the progress the main loop was last woken for
    std::uint32_t FLineChanges = 0;     // under FQueueLock: the presence line's count at Start
    bool FLineCounted = false;          // under FQueueLock: the device counts the line's changes
    std::atomic<bool> FLineGone{false}; // the watcher saw the presence line go off
    bool FLineLost = false;
    std::uint8_t FState = stReset; // the engine's state as last taken from the news
    Clock::time_point FStateSince; // when the job took it
    bool FAskedAgain = false;      // an erase gone quiet was sent again (QuickGone)

    TPhase FPhase = TPhase::Identifying;
    TStep FStep = TStep::Identifying;
    std::vector<TStep> FSteps{TStep::Identifying};
    std::vector<int> FStepPasses{0};
    int FPass = 0;
    TResult FResult = TResult::None;
    bool FAnswered = false;
    bool FAdapterKnown = false;
    TAdapter FAdapter;
    std::optional<std::int32_t> FVersionBefore;
    std::optional<std::int32_t> FVersionAfter;
    std::optional<int> FStatus;
    std::optional<std::int32_t> FReportedVersion; // of the last identification reply
    bool FWasInLoader = false;
    bool FLeftMidProgramming = false;
    std::string FDetail;
    Clock::time_point FStart;
    Clock::time_point FEnd;
    std::chrono::system_clock::time_point FEndTime;
};

// Opens the ports of all the jobs at once, each on a thread of its own, so that their openers
// share the looks for other programs holding the ports; then starts each job here.
void BeginAll(const std::vector<TPortJob*>& jobs);

// 125 as "1.25".
inline std::string VersionText(std::int32_t versionNumber) {
    return korvo::wire::VersionNumberText(versionNumber);
}

// The version before as the records show it ("1.20", "loader"); nothing while unknown.
std::optional<std::string> BeforeVersionText(const TPortJob& job);
std::optional<std::string> AfterVersionText(const TPortJob& job);

// The requests sent again in each pass, as the records show them: "7 0".
std::string PassResendsText(const std::vector<std::int32_t>& resends);

} // namespace korvo::flash
