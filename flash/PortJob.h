// One port's job in a run: its update engine, the version policy the window's prompts ask, the
// check of the version after the restart, and the port's traffic log. The run's main loop calls
// every method on the main thread; the engine's threads (its worker, and its port's watcher,
// where the engine's replies are matched) reach the job only through the observer methods,
// which note what happened and wake the main loop.
#pragma once

#include "engine/UpdateEngine.h"
#include "flash/FirmwareSource.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvo::flash {

// What a job does when its module runs firmware of a version it may update.
enum class TPolicy {
    Default, // older firmware is updated; the same or a newer version is left alone
    Force,   // every version below the next generation is updated
    Ask,     // the window's question decides
};

struct TJobSettings {
    bool IdentifyOnly = false;
    TPolicy Policy = TPolicy::Default;
    bool Verify = true;
};

// Where a job stands, for the reports.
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

// A port's traffic log file; lines come from the engine's worker and main threads.
class TTrafficLog {
  public:
    // Appends to path; Ok() tells whether it opened (errno's text in Error()).
    explicit TTrafficLog(const std::string& path);
    ~TTrafficLog();
    TTrafficLog(const TTrafficLog&) = delete;
    TTrafficLog& operator=(const TTrafficLog&) = delete;
    bool Ok() const { return FFile != nullptr; }
    const std::string& Error() const { return FError; }
    // Any thread.
    void Write(const std::string& line);

  private:
    std::mutex FLock;
    std::FILE* FFile = nullptr;
    std::string FError;
};

class TPortJob : private korvo::engine::TUpdateObserver {
  public:
    using Clock = std::chrono::steady_clock;

    TPortJob(std::string port, const TJobSettings& settings, const TLoadedImage& image,
             std::unique_ptr<TTrafficLog> log);
    ~TPortJob() override;
    TPortJob(const TPortJob&) = delete;
    TPortJob& operator=(const TPortJob&) = delete;

    // Opens the port and starts the engine; a port that does not open ends the job at once.
    void Begin();
    // Moves the job on from what its engine reports. Call it whenever the main loop wakes.
    void Advance();
    // The window's question for this module while the job is at TStep::Asking.
    std::string Question() const;
    void Answer(bool goOn);
    // Stops at once: the port closes; a module being programmed stays in its loader.
    void Interrupt();

    const std::string& Port() const { return FPort; }
    TStep Step() const { return FStep; }
    TResult Result() const { return FResult; }
    bool Done() const { return FResult != TResult::None; }
    // The record being programmed (from 0) and the count; -1 while none is.
    std::int32_t Record() const;
    std::int32_t Records() const;
    // The version before the update (1.20 is 120); none while unknown or when the module
    // answered from its loader.
    std::optional<std::int32_t> VersionBefore() const { return FVersionBefore; }
    bool WasInLoader() const { return FWasInLoader; }
    std::optional<std::int32_t> VersionAfter() const { return FVersionAfter; }
    // The status byte of the module's last identification reply.
    std::optional<int> Status() const;
    // Why the job failed, was left alone, refused or stopped; empty otherwise.
    const std::string& Detail() const { return FDetail; }
    // The module was left in its loader, between entering it and the finish: the job was
    // stopped there, or failed there.
    bool LeftMidProgramming() const { return FLeftMidProgramming; }
    double ElapsedSeconds() const;

  private:
    enum class TPhase { Identifying, Asking, Programming, Verifying, Finished };

    // TUpdateObserver
    void StateChanged(std::uint8_t from, std::uint8_t to) override;
    void DeviceIdentified(std::uint8_t status, std::int32_t versionNumber) override;
    void LogLine(const std::string& line) override;

    void AdvanceIdentifying(std::uint8_t state);
    void AdvanceProgramming(std::uint8_t state);
    void AdvanceVerifying(std::uint8_t state);
    void GoOn();
    // Closes the port, stops the engine and notes the result.
    void Finish(TResult result, std::string detail = {});
    // The failure text of an identification that ended in stFailure.
    std::string NoAnswerText();
    TStep StepOf(std::uint8_t state) const;

    std::string FPort;
    TJobSettings FSettings;
    TLoadedImage FImage;
    std::unique_ptr<TTrafficLog> FLog;
    std::unique_ptr<korvo::engine::TUpdateEngine> FEngine;

    TPhase FPhase = TPhase::Identifying;
    TStep FStep = TStep::Identifying;
    TResult FResult = TResult::None;
    std::optional<std::int32_t> FVersionBefore;
    std::optional<std::int32_t> FVersionAfter;
    // Written by the port's watcher thread as replies come, read by the main loop.
    mutable std::mutex FReplyLock;
    std::optional<int> FStatus;                   // under FReplyLock
    std::optional<std::int32_t> FReportedVersion; // under FReplyLock: of the last identification
                                                  // reply
    bool FWasInLoader = false;
    bool FLeftMidProgramming = false;
    std::string FDetail;
    Clock::time_point FStart;
    Clock::time_point FEnd;
};

// 125 as "1.25".
std::string VersionText(std::int32_t versionNumber);

} // namespace korvo::flash
