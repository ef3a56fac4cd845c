#include "flash/PortJob.h"

#include "platform/Platform.h"
#include "protocol/UStates.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvo::flash {

using korvo::engine::TUpdateEngine;

std::string VersionText(std::int32_t versionNumber) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", versionNumber / 100, versionNumber % 100);
    return text;
}

TTrafficLog::TTrafficLog(const std::string& path) {
    FFile = std::fopen(path.c_str(), "ae");
    if (!FFile)
        FError = std::strerror(errno);
    else
        std::setvbuf(FFile, nullptr, _IOLBF, 0);
}

TTrafficLog::~TTrafficLog() {
    if (FFile)
        std::fclose(FFile);
}

void TTrafficLog::Write(const std::string& line) {
    std::lock_guard lock(FLock);
    if (FFile) {
        std::fputs(line.c_str(), FFile);
        std::fputc('\n', FFile);
    }
}

TPortJob::TPortJob(std::string port, const TJobSettings& settings, const TLoadedImage& image,
                   std::unique_ptr<TTrafficLog> log)
    : FPort(std::move(port)), FSettings(settings), FImage(image), FLog(std::move(log)),
      // Each port's events are handled where they arrive, on its own watcher thread, so that no
      // port waits for another's; the job's own state is looked at from the main loop only.
      FEngine(std::make_unique<TUpdateEngine>(static_cast<korvo::engine::TUpdateObserver*>(this),
                                              platform::CallingThreadDispatcher())),
      FStart(Clock::now()), FEnd(FStart) {
    FEngine->SetImage(FImage.Records, FImage.VersionNumber);
    FEngine->SetIdentifyOnly(FSettings.IdentifyOnly);
}

TPortJob::~TPortJob() = default;

void TPortJob::Begin() {
    FStart = Clock::now();
    if (!FEngine->OpenPort(FPort)) {
        Finish(TResult::Failed, "cannot open the port: " + FEngine->Comm().LastOpenError());
        return;
    }
    FEngine->Start();
}

// Any thread; the decision waits for the main loop.
void TPortJob::StateChanged(std::uint8_t, std::uint8_t) {
    platform::NotifyMain();
}

// The port's watcher thread.
void TPortJob::DeviceIdentified(std::uint8_t status, std::int32_t versionNumber) {
    std::lock_guard lock(FReplyLock);
    FStatus = status;
    FReportedVersion = versionNumber;
}

std::optional<int> TPortJob::Status() const {
    std::lock_guard lock(FReplyLock);
    return FStatus;
}

// Worker or main thread.
void TPortJob::LogLine(const std::string& line) {
    if (FLog)
        FLog->Write(line);
}

void TPortJob::Advance() {
    if (Done())
        return;
    const std::uint8_t state = FEngine->GetState();
    switch (FPhase) {
    case TPhase::Identifying:
        AdvanceIdentifying(state);
        break;
    case TPhase::Programming:
        AdvanceProgramming(state);
        break;
    case TPhase::Verifying:
        AdvanceVerifying(state);
        break;
    case TPhase::Asking:
    case TPhase::Finished:
        break;
    }
    if (!Done())
        FStep = StepOf(FEngine->GetState());
}

void TPortJob::AdvanceIdentifying(std::uint8_t state) {
    const bool versionState = state == stOlderFirmware || state == stSameFirmware ||
                              state == stNewerFirmware || state == stUnsupported;
    if (versionState)
        FVersionBefore = FEngine->DeviceVersionNumber();
    if (FSettings.IdentifyOnly) {
        if (FEngine->AnsweredFromLoader()) {
            FWasInLoader = true;
            Finish(TResult::InLoader);
        } else if (versionState) {
            Finish(TResult::Identified,
                   state == stUnsupported
                       ? "another generation of modules, which korvo-flash does not update"
                       : "");
        } else if (state == stFailure) {
            if (const auto status = Status(); status && *status != 0) {
                // It answered, with a status other than 0, which the update would not take.
                {
                    std::lock_guard lock(FReplyLock);
                    FVersionBefore = FReportedVersion;
                }
                Finish(TResult::Identified);
            } else {
                Finish(TResult::Failed, NoAnswerText());
            }
        }
        return;
    }

    switch (state) {
    case stNewerFirmware: // the image is newer than the module's firmware
        if (FSettings.Policy == TPolicy::Ask)
            FPhase = TPhase::Asking;
        else
            GoOn();
        break;
    case stSameFirmware:
    case stOlderFirmware:
        if (FSettings.Policy == TPolicy::Ask) {
            FPhase = TPhase::Asking;
        } else if (FSettings.Policy == TPolicy::Force) {
            GoOn();
        } else {
            const std::int32_t version = FEngine->DeviceVersionNumber();
            Finish(TResult::LeftAlone,
                   state == stSameFirmware
                       ? "runs the image's version already; --force updates it anyway"
                       : "runs " + VersionText(version) + ", newer than the image's " +
                             VersionText(FImage.VersionNumber) + "; --force updates it anyway");
        }
        break;
    case stUnsupported:
        Finish(TResult::Refused, "version " + VersionText(FEngine->DeviceVersionNumber()) +
                                     " belongs to another generation of modules, which "
                                     "korvo-flash does not support");
        break;
    case stFailure:
        Finish(TResult::Failed, NoAnswerText());
        break;
    default:
        // An answer from the loader goes straight on to the erase.
        if (state >= stEraseBegin && state <= stDone) {
            FWasInLoader = true;
            FPhase = TPhase::Programming;
            AdvanceProgramming(state);
        }
        break;
    }
}

void TPortJob::GoOn() {
    FPhase = TPhase::Programming;
    FEngine->AnswerPrompt(true);
}

void TPortJob::AdvanceProgramming(std::uint8_t state) {
    if (state == stFailure) {
        std::string text = FEngine->ErrorText();
        if (text == korvo::engine::texts::kNoDevice)
            text = "no answer from the module's loader";
        // An unanswered finish leaves it open whether the module restarted into its firmware.
        if (text != korvo::engine::texts::kFailedFinish) {
            FLeftMidProgramming = true;
            text += "; the module stays in its loader, where the next update finds it";
        }
        Finish(TResult::Failed, text);
        return;
    }
    if (state != stDone)
        return;
    if (!FSettings.Verify) {
        Finish(TResult::Updated);
        return;
    }
    FPhase = TPhase::Verifying;
    {
        std::lock_guard lock(FReplyLock);
        FStatus.reset();
    }
    FEngine->Verify();
}

void TPortJob::AdvanceVerifying(std::uint8_t state) {
    switch (state) {
    case stSameFirmware:
        FVersionAfter = FEngine->DeviceVersionNumber();
        Finish(TResult::Updated);
        break;
    case stOlderFirmware:
    case stNewerFirmware:
    case stUnsupported:
        FVersionAfter = FEngine->DeviceVersionNumber();
        Finish(TResult::Failed, "after its restart the module reports version " +
                                    VersionText(*FVersionAfter) + ", not the image's " +
                                    VersionText(FImage.VersionNumber));
        break;
    case stFailure: {
        const auto status = Status();
        Finish(TResult::Failed,
               status && *status != 0
                   ? "after its restart the module reports status " + std::to_string(*status) +
                         " instead of 0"
                   : std::string("the module did not answer after its restart, so the version "
                                 "it runs is not known"));
        break;
    }
    default:
        break;
    }
}

// The window's question, on one terminal line where the window's box starts a new line.
std::string TPortJob::Question() const {
    namespace texts = korvo::engine::texts;
    std::string question = FEngine->GetState() == stNewerFirmware
                               ? texts::AskNewer(FImage.VersionText)
                               : texts::AskOlderOrSame(FImage.VersionText);
    std::replace(question.begin(), question.end(), '\r', ' ');
    return question;
}

void TPortJob::Answer(bool goOn) {
    if (FPhase != TPhase::Asking)
        return;
    if (goOn) {
        GoOn();
        FStep = StepOf(FEngine->GetState());
    } else {
        Finish(TResult::LeftAlone, "left alone at the answer No");
    }
}

void TPortJob::Interrupt() {
    if (Done())
        return;
    const std::uint8_t state = FEngine->GetState();
    std::string detail = "stopped before anything was written";
    if (FPhase == TPhase::Verifying || state == stDone) {
        detail = "stopped after programming, before the version check";
    } else if (FPhase == TPhase::Programming) {
        FLeftMidProgramming = true;
        detail = "stopped mid-programming; the module stays in its loader, where the next "
                 "update finds it";
    }
    Finish(TResult::Stopped, detail);
}

void TPortJob::Finish(TResult result, std::string detail) {
    FEngine->Abort();
    FEngine->Stop();
    FPhase = TPhase::Finished;
    FStep = TStep::Finished;
    FResult = result;
    FDetail = std::move(detail);
    FEnd = Clock::now();
}

std::string TPortJob::NoAnswerText() {
    if (const auto status = Status(); status && *status != 0)
        return "the module answers with status " + std::to_string(*status) + " instead of 0";
    return "no module answers on this port";
}

TStep TPortJob::StepOf(std::uint8_t state) const {
    switch (FPhase) {
    case TPhase::Identifying:
        return TStep::Identifying;
    case TPhase::Asking:
        return TStep::Asking;
    case TPhase::Verifying:
        return TStep::Verifying;
    case TPhase::Finished:
        return TStep::Finished;
    case TPhase::Programming:
        break;
    }
    if (state == stEnterLoader)
        return TStep::EnteringLoader;
    if (state >= stEraseBegin && state <= stEraseDone)
        return TStep::Erasing;
    if (state >= stProgramStart && state <= stRecordDone)
        return TStep::Programming;
    return TStep::Finishing;
}

std::int32_t TPortJob::Record() const {
    return FEngine->RecordIndex();
}

std::int32_t TPortJob::Records() const {
    return FEngine->RecordCount();
}

double TPortJob::ElapsedSeconds() const {
    const Clock::time_point end = Done() ? FEnd : Clock::now();
    return std::chrono::duration<double>(end - FStart).count();
}

} // namespace korvo::flash
