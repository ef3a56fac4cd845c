/*
 * Carries out the update or identification of the module on each port and words its outcome. A
 * TPortJob owns one engine, whose threads only queue news under FQueueLock and wake the main loop.
 * Advance takes that news on the main thread and moves the job's phase from identifying, through a
 * question if the policy asks, to programming and verifying; every ending goes through Finish.
 * OpenPort has to come before Start, and BeginAll does this for many jobs, opening their ports in
 * parallel. Jobs can share one TTrafficLog, which has a lock of its own.
 */
#include "flash/PortJob.h"

#include "flash/Json.h"
#include "flash/RecordFiles.h"
#include "platform/Platform.h"
#include "protocol/UStates.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace korvo::flash {

using korvo::engine::TUpdateEngine;

namespace {

// The engine's sentences as parts of one of korvo-flash's lines.
std::string LowerFirst(std::string text, std::size_t at = 0) {
    // Only A to Z change, whatever the locale. An index past the end, as after a trailing line
    // break, leaves the text alone.
    if (at < text.size() && text[at] >= 'A' && text[at] <= 'Z')
        text[at] = static_cast<char>(text[at] - 'A' + 'a');
    return text;
}

// A text of the engine's on one line: a reason on a line of its own follows a semicolon.
std::string OneLine(std::string text) {
    for (std::size_t at; (at = text.find('\r')) != std::string::npos;) {
        // The break becomes two characters, so the next letter stands at at + 2: "Failed\rNo
        // answer" becomes "Failed; no answer".
        text.replace(at, 1, "; ");
        text = LowerFirst(std::move(text), at + 2);
    }
    return text;
}

} // namespace

std::optional<std::string> BeforeVersionText(const TPortJob& job) {
    if (job.WasInLoader())
        return std::string("loader");
    if (job.VersionBefore())
        return VersionText(*job.VersionBefore());
    return std::nullopt;
}

std::optional<std::string> AfterVersionText(const TPortJob& job) {
    if (job.VersionAfter())
        return VersionText(*job.VersionAfter());
    return std::nullopt;
}

namespace {

// What the modem lines tell of each presence line, in TPresenceLine's order after None.
struct TLineFields {
    const char* Name;
    // Pointers to members let LineOn and LineChanges read the chosen line without a switch of
    // their own.
    bool serial::ModemLines::*On;
    std::uint32_t serial::ModemLines::*Changes;
};
constexpr TLineFields kLineFields[] = {
    {"CTS", &serial::ModemLines::Cts, &serial::ModemLines::CtsChanges},
    {"DSR", &serial::ModemLines::Dsr, &serial::ModemLines::DsrChanges},
    {"DCD", &serial::ModemLines::Dcd, &serial::ModemLines::DcdChanges},
};

const TLineFields* FieldsOf(TPresenceLine line) {
    // The row is the enumerator's value minus 1, so a new presence line needs its row at the
    // matching place.
    return line == TPresenceLine::None ? nullptr : &kLineFields[static_cast<int>(line) - 1];
}

} // namespace

const char* PresenceLineName(TPresenceLine line) {
    const TLineFields* fields = FieldsOf(line);
    return fields ? fields->Name : "";
}

// None has no line to read and counts as off, so Start tests for None before it relies on this.
bool LineOn(const serial::ModemLines& lines, TPresenceLine line) {
    const TLineFields* fields = FieldsOf(line);
    return fields && lines.*(fields->On);
}

std::uint32_t LineChanges(const serial::ModemLines& lines, TPresenceLine line) {
    const TLineFields* fields = FieldsOf(line);
    return fields ? lines.*(fields->Changes) : 0;
}

std::string PassResendsText(const std::vector<std::int32_t>& resends) {
    std::string text;
    for (const std::int32_t count : resends) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(count);
    }
    return text;
}

const char* StepName(TStep step) {
    // There is no default, so that a compiler can point out a new step left without a name.
    switch (step) {
    case TStep::Identifying:
        return "identifying";
    case TStep::Asking:
        return "asking";
    case TStep::EnteringLoader:
        return "entering_loader";
    case TStep::Erasing:
        return "erasing";
    case TStep::Programming:
        return "programming";
    case TStep::Finishing:
        return "finishing";
    case TStep::Verifying:
        return "verifying";
    case TStep::Finished:
        return "finished";
    }
    return "";
}

const char* ResultName(TResult result) {
    switch (result) {
    case TResult::None:
        return "";
    case TResult::Updated:
        return "updated";
    case TResult::LeftAlone:
        return "left_alone";
    case TResult::Refused:
        return "refused";
    case TResult::Failed:
        return "failed";
    case TResult::Stopped:
        return "stopped";
    case TResult::Identified:
        return "identified";
    case TResult::InLoader:
        return "in_loader";
    }
    return "";
}

TTrafficLog::TTrafficLog(const std::string& path) : FPath(path) {
    FFile.Open(path, FCreated, FError);
}

// A line at a time, each in one write, as it comes.
void TTrafficLog::Write(const std::string& line) {
    // Several ports' threads may write to the same log. The lock keeps their lines apart and
    // guards the count and reason that Lost and LostReason read.
    std::lock_guard lock(FLock);
    std::string error;
    // With no open file the line is dropped without counting as lost; only a failed append counts.
    if (!FFile.IsOpen() || FFile.Append(line + '\n', error))
        return;
    // The first failure's reason is kept; later ones only raise the count.
    if (FLost++ == 0)
        FLostReason = error;
}

int TTrafficLog::Lost() const {
    std::lock_guard lock(FLock);
    return FLost;
}

std::string TTrafficLog::LostReason() const {
    std::lock_guard lock(FLock);
    return FLostReason;
}

TPortJob::TPortJob(std::string port, const TJobSettings& settings, const TLoadedImage& image,
                   std::shared_ptr<TTrafficLog> log)
    : FPort(std::move(port)), FSettings(settings), FImage(image), FLog(std::move(log)),
      // Each port's events are handled where they arrive, on its own watcher thread, so that no
      // port waits for another's; the job's own state is looked at from the main loop only.
      FEngine(std::make_unique<TUpdateEngine>(static_cast<korvo::engine::TUpdateObserver*>(this),
                                              platform::CallingThreadDispatcher())),
      FLogHeld(settings.Quiet), FStart(Clock::now()), FEnd(FStart) {
    if (FImage.Records) // identification needs no image
        FEngine->SetImage(*FImage.Records, FImage.VersionNumber);
    FEngine->SetIdentifyOnly(FSettings.IdentifyOnly);
    TComm64& comm = FEngine->Comm();
    // Only the chosen line's signal is hooked up. The handlers hold this, as the engine does for
    // its observer, so the job must stay at its address while the engine lives.
    switch (FSettings.Presence) {
    case TPresenceLine::Cts:
        comm.OnCTSSignal = [this](TComm64*, bool) { PresenceChanged(); };
        break;
    case TPresenceLine::Dsr:
        comm.OnDSRSignal = [this](TComm64*, bool) { PresenceChanged(); };
        break;
    case TPresenceLine::Dcd:
        comm.OnRLSDSignal = [this](TComm64*) { PresenceChanged(); };
        break;
    case TPresenceLine::None:
        break;
    }
    FEngine->SetPassPolicy(FSettings.Passes);
}

TPortJob::~TPortJob() = default;

void TPortJob::Begin() {
    OpenPort();
    Start();
}

// Touches only this job, so BeginAll can run it on a thread of its own. The clock restarts here:
// opening the port counts towards the elapsed time, waiting since construction does not.
void TPortJob::OpenPort() {
    FStart = Clock::now();
    FOpened = FEngine->OpenPort(FPort);
}

void TPortJob::Start() {
    if (!FOpened) {
        Finish(TResult::Failed, "cannot open the port: " + FEngine->Comm().LastOpenError());
        return;
    }
    if (FSettings.Presence != TPresenceLine::None) {
        serial::ModemLines lines;
        if (!FEngine->Comm().ReadModemLines(lines)) {
            Finish(TResult::Failed, std::string("the port has no ") +
                                        PresenceLineName(FSettings.Presence) +
                                        " line to tell whether a module is on the fixture");
            return;
        }
        std::lock_guard lock(FQueueLock);
        // PresenceChanged compares later readings with this count on the watcher thread, hence the
        // lock.
        FLineChanges = LineChanges(lines, FSettings.Presence);
        FLineCounted = lines.Counted;
        // A line that is off from the beginning does not end the job here; the flag makes
        // CheckStation fail it when Advance next gets that far.
        if (!LineOn(lines, FSettings.Presence))
            FLineGone = true;
    }
    FStateSince = Clock::now();
    FEngine->Start();
}

// Watcher thread. A line the device no longer reads counts as gone too.
void TPortJob::PresenceChanged() {
    serial::ModemLines lines;
    const bool read = FEngine->Comm().ReadModemLines(lines);
    bool gone;
    {
        std::lock_guard lock(FQueueLock);
        // The change count catches a module that was swapped quickly: with 2 changes at Start,
        // going off and on again makes 4, so it counts as gone although the line reads on.
        gone = !read || !LineOn(lines, FSettings.Presence) ||
               LineChanges(lines, FSettings.Presence) != FLineChanges;
    }
    // exchange lets only the first loss wake the main loop, however often the line changes
    // afterwards.
    if (gone && !FLineGone.exchange(true))
        platform::NotifyMain();
}

void BeginAll(const std::vector<TPortJob*>& jobs) {
    // One slow port does not hold up the opening of the others. All threads are joined before the
    // first Start, so each job's FOpened is settled by then and Start runs on the calling thread.
    std::vector<std::thread> openers;
    for (TPortJob* job : jobs) {
        try {
            openers.emplace_back([job] { job->OpenPort(); });
        } catch (const std::system_error&) {
            job->OpenPort(); // no thread to spare: this one opens it
        }
    }
    for (std::thread& opener : openers)
        opener.join();
    for (TPortJob* job : jobs)
        job->Start();
}

// Any thread; the decision waits for the main loop, which takes every state in turn.
void TPortJob::StateChanged(std::uint8_t from, std::uint8_t to) {
    bool wake;
    {
        std::lock_guard lock(FQueueLock);
        // Queued even when nobody is woken, so that Advance still sees each change in the order it
        // arrived.
        FNews.push_back(TNews{to, 0, 0});
        wake = WakesMainLoop(from, to);
    }
    if (wake)
        platform::NotifyMain();
}

// Under FQueueLock. The two states that take turns for every record wake the main loop only as
// often as it shows the progress; their news waits in the queue for the next wake.
bool TPortJob::WakesMainLoop(std::uint8_t from, std::uint8_t to) {
    // Both directions count, since the engine goes back and forth between these two states; any
    // other change wakes the main loop at once.
    const bool recordTurn = (from == stProgramRecord && to == stRecordDone) ||
                            (from == stRecordDone && to == stProgramRecord);
    if (!recordTurn || FSettings.ShowsEveryRecord)
        return true;
    const int tenth = Tenth();
    // Tested for equality, not for progress, so that a return to the first records in a new pass
    // wakes the main loop too.
    if (tenth == FWokenTenth)
        return false;
    FWokenTenth = tenth;
    return true;
}

// The port's watcher thread; taken in turn with the states that follow it.
void TPortJob::DeviceIdentified(std::uint8_t status, std::int32_t versionNumber) {
    {
        std::lock_guard lock(FQueueLock);
        // The empty state marks this news as an identification, which Advance handles apart from
        // state changes.
        FNews.push_back(TNews{std::nullopt, status, versionNumber});
    }
    platform::NotifyMain();
}

// Worker or main thread.
void TPortJob::LogLine(const std::string& line) {
    if (!FLog)
        return;
    {
        std::lock_guard lock(FQueueLock);
        // A quiet job keeps its lines back until a module has answered, so that a port without one
        // leaves nothing in the log.
        if (FLogHeld) {
            FHeldLog.push_back(line);
            return;
        }
    }
    FLog->Write(line);
}

// Main thread.
void TPortJob::NoteAnswered() {
    if (FAnswered)
        return;
    FAnswered = true;
    std::vector<std::string> held;
    {
        std::lock_guard lock(FQueueLock);
        // Collecting the lines and ending the hold happen under one lock, so no line can be added
        // to the held ones and then be forgotten. The file is written after the lock is released,
        // and StateChanged need not wait for it.
        held.swap(FHeldLog);
        FLogHeld = false;
    }
    if (FLog)
        for (const std::string& line : held)
            FLog->Write(line);
    LookUpAdapter();
}

void TPortJob::LookUpAdapter() {
    // The flag remembers the lookup itself, so AdapterOf is asked once even if it finds nothing;
    // NoteAnswered and Finish both come here.
    if (!FAdapterKnown) {
        FAdapterKnown = true;
        FAdapter = AdapterOf(FPort);
    }
}

void TPortJob::NoteStep(TStep step) {
    // Steps only move forward, except that the erase of a later pass begins the sequence again.
    // After Programming in pass 1, a late erase state of pass 1 changes nothing, while one with
    // FPass at 2 adds Erasing. The two vectors grow together and must never be empty, since back()
    // is read.
    const bool nextPass = step == TStep::Erasing && FPass > FStepPasses.back();
    if (step > FSteps.back() || nextPass) {
        FSteps.push_back(step);
        FStepPasses.push_back(FPass);
    }
    FStep = FSteps.back();
}

void TPortJob::Advance() {
    std::vector<TNews> news;
    {
        std::lock_guard lock(FQueueLock);
        // One swap empties the queue, and the handlers then run without the lock: they call the
        // engine, whose callbacks take the lock themselves.
        news.swap(FNews);
    }
    for (const TNews& item : news) {
        if (Done())
            return;
        if (!item.State) {
            FStatus = item.Status;
            FReportedVersion = item.Version;
            NoteAnswered();
            continue;
        }
        if (*item.State != FState) {
            // Only a real change restarts the quiet time that CheckStation measures; the same
            // state reported twice does not.
            FState = *item.State;
            FStateSince = Clock::now();
            FAskedAgain = false;
        }
        // Comes before StepOf because it may change the phase: stEraseBegin while identifying
        // switches an update to programming, and the step is then Erasing.
        AdvanceState(*item.State);
        if (Done())
            continue;
        const TStep step = StepOf(*item.State);
        // A pass starts with its erase. The engine counts it as the state changes, and news
        // from its two threads may come out of order (a bank's erase before the erase begins).
        if (step == TStep::Erasing)
            FPass = std::max(FPass, static_cast<int>(FEngine->PassResends().size()));
        NoteStep(step);
    }
    // Checked on every call, with or without news, because a silent module brings none.
    if (!Done())
        CheckStation();
}

namespace {

// The step as a sentence's end: "while erasing".
const char* StepWords(TStep step) {
    switch (step) {
    case TStep::Identifying:
        return "identifying it";
    case TStep::Asking:
        return "asking whether to update it";
    case TStep::EnteringLoader:
        return "starting its loader";
    case TStep::Erasing:
        return "erasing";
    case TStep::Programming:
        return "programming";
    case TStep::Finishing:
        return "finishing";
    case TStep::Verifying:
        return "checking its version after the restart";
    case TStep::Finished:
        break;
    }
    return "";
}

} // namespace

void TPortJob::CheckStation() {
    if (FLineGone) {
        FLineLost = true;
        FailTakenOff(std::string("taken off the fixture while ") + StepWords(FStep) + " (its " +
                     PresenceLineName(FSettings.Presence) + " line went off)");
        return;
    }
    const bool erasing = FState == stEraseBank1 || FState == stEraseBank2;
    // With QuickGone, silence is judged in the two bank erases only. After kEraseQuietMs without a
    // new state the erase is sent again, and after the same time once more the job fails, so a
    // lost module is noticed after twice that time at the earliest.
    if (!FSettings.QuickGone || FPhase != TPhase::Programming || !erasing ||
        Clock::now() - FStateSince < std::chrono::milliseconds(kEraseQuietMs))
        return;
    if (!FAskedAgain) {
        FAskedAgain = true;
        // Gives the repeated erase a full quiet time of its own.
        FStateSince = Clock::now();
        FEngine->SendAgainNow();
        return;
    }
    FailTakenOff("the module stopped answering while erasing and did not answer the erase sent "
                 "again: it was taken off the fixture, or lost its supply");
}

void TPortJob::FailTakenOff(const std::string& what) {
    // FState is the last state the main loop has taken. The range test below relies on the state
    // values rising in the order of the update.
    std::string text = what;
    // Between the erase and the information block the module is left in its loader.
    if (FPhase == TPhase::Programming && FState >= stEraseBank1 && FState <= stProgramEnd) {
        FLeftMidProgramming = true;
        text += "; the module stays in its loader, where the next update finds it";
    }
    Finish(TResult::Failed, text);
}

std::optional<std::uint32_t> TPortJob::LineChangesSeen() const {
    std::lock_guard lock(FQueueLock);
    // This is the count stored at Start, not a fresh reading, and there is none when the reading
    // was not marked as counted.
    return FLineCounted ? std::optional(FLineChanges) : std::nullopt;
}

std::optional<TModuleAnswer> TPortJob::AnswerAfter() const {
    switch (FResult) {
    case TResult::Updated:
        // Without Verify no version was read back, so the image's own is given.
        return TModuleAnswer{false, FVersionAfter.value_or(FImage.VersionNumber), 0};
    case TResult::LeftAlone:
    case TResult::Refused:
    case TResult::Identified:
    case TResult::InLoader:
        if (FWasInLoader)
            return TModuleAnswer{true, 0, 0};
        return TModuleAnswer{false, FReportedVersion.value_or(0), FStatus.value_or(0)};
    case TResult::Failed:
        // A module that answered last, with another version or status than the update wanted.
        if (FVersionAfter)
            return TModuleAnswer{false, *FVersionAfter, FStatus.value_or(0)};
        // A status of 0 from before a failed programming says nothing of the module now, so it
        // gives no answer.
        if (FStatus && *FStatus != 0 && FReportedVersion)
            return TModuleAnswer{false, *FReportedVersion, *FStatus};
        return std::nullopt;
    case TResult::None:
    case TResult::Stopped:
        break;
    }
    return std::nullopt;
}

void TPortJob::AdvanceState(std::uint8_t state) {
    // The same state means different things in different phases: stSameFirmware can leave a module
    // alone while identifying, but completes the update while verifying. States that arrive during
    // the question change nothing; Answer moves the job on.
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
}

void TPortJob::AdvanceIdentifying(std::uint8_t state) {
    const bool versionState = state == stOlderFirmware || state == stSameFirmware ||
                              state == stNewerFirmware || state == stUnsupported;
    if (versionState)
        FVersionBefore = FEngine->DeviceVersionNumber();
    // It answered, with a status other than 0, which the update would not take.
    if (state == stFailure && FStatus && *FStatus != 0)
        FVersionBefore = FReportedVersion;
    if (FSettings.IdentifyOnly) {
        if (FEngine->AnsweredFromLoader()) {
            FWasInLoader = true;
            // Has to come before Finish, which writes no result line for a quiet job that got no
            // answer.
            NoteAnswered();
            Finish(TResult::InLoader);
        } else if (versionState) {
            Finish(TResult::Identified,
                   state == stUnsupported
                       ? "another generation of modules, which korvo-flash does not update"
                       : "");
        } else if (state == stFailure) {
            // Any status is still an answer, so the module counts as identified here, while an
            // update fails on the same status.
            if (FStatus && *FStatus != 0) {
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
        // An image that is not newer goes in only after a Yes or with Force; any other policy
        // leaves the module alone.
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
            NoteAnswered();
            FPhase = TPhase::Programming;
            // This state has already left the queue, so it is handed on here or the programming
            // phase would miss it.
            AdvanceProgramming(state);
        }
        break;
    }
}

// Reached by a policy that needs no question and by a Yes in Answer. From here on, states are read
// as programming.
void TPortJob::GoOn() {
    FPhase = TPhase::Programming;
    FEngine->AnswerPrompt(true);
}

void TPortJob::AdvanceProgramming(std::uint8_t state) {
    if (state == stFailure) {
        // If the engine failed in an identifying state, it was the loader that stayed silent. Then
        // the text up to the first '\r' is replaced and the reason after it kept; without a '\r'
        // the whole text is replaced.
        std::string text = FEngine->ErrorText();
        if (korvo::engine::IsIdentifyingState(FEngine->FailedIn()))
            text.replace(0, text.find('\r'), "no answer from the module's loader");
        text = OneLine(text);
        // Only a module whose information block was not yet written starts in its loader; the
        // line's damage to every pass says so itself.
        if (FEngine->LeftInLoader()) {
            FLeftMidProgramming = true;
            if (!FEngine->LineDamagedEveryPass())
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
    // Forgets the status from before the update, so that an empty one in AdvanceVerifying means
    // the module stayed silent after its restart.
    FStatus.reset();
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
        // Kept although the job fails, so that AnswerAfter can tell which version the module now
        // reports.
        FVersionAfter = FEngine->DeviceVersionNumber();
        Finish(TResult::Failed, "after its restart the module reports version " +
                                    VersionText(*FVersionAfter) + ", not the image's " +
                                    VersionText(FImage.VersionNumber));
        break;
    case stFailure:
        Finish(TResult::Failed,
               FStatus && *FStatus != 0
                   ? "after its restart the module reports status " + std::to_string(*FStatus) +
                         " instead of 0"
                   : std::string("the module did not answer after its restart, so the version "
                                 "it runs is not known"));
        break;
    default:
        break;
    }
}

// The module's version and the window's question, on one terminal line where the window's box
// starts a new line.
std::string TPortJob::Question() const {
    namespace texts = korvo::engine::texts;
    // Reads the engine's current state, so it has to be called while the engine still waits for
    // the answer. An equal version shares the text for an older one.
    std::string question = FEngine->GetState() == stNewerFirmware
                               ? texts::AskNewer(FImage.VersionText)
                               : texts::AskOlderOrSame(FImage.VersionText);
    std::replace(question.begin(), question.end(), '\r', ' ');
    return "runs " + VersionText(FVersionBefore.value_or(0)) + ". " + question;
}

void TPortJob::Answer(bool goOn) {
    // A late or repeated answer is ignored, since the first one has already moved the job out of
    // this phase.
    if (FPhase != TPhase::Asking)
        return;
    if (goOn)
        GoOn();
    else
        Finish(TResult::LeftAlone, "the answer was No");
}

void TPortJob::Interrupt() {
    if (Done())
        return;
    // Taken from the engine, because FState lags behind while news waits in the queue.
    const std::uint8_t state = FEngine->GetState();
    std::string detail = "stopped before anything was written";
    // Once the finish has gone out the module may already run its new firmware.
    if (FPhase == TPhase::Verifying || state == stDone || state == stFinish) {
        detail = "stopped after programming, before the version check";
    } else if (FPhase == TPhase::Programming) {
        // Tested second, since the phase is still Programming when the engine is at stFinish or
        // stDone.
        FLeftMidProgramming = true;
        detail = "stopped mid-programming; the module stays in its loader, where the next "
                 "update finds it";
    }
    Finish(TResult::Stopped, detail);
}

void TPortJob::Finish(TResult result, std::string detail) {
    // News that still arrives while the engine stops only joins the queue, and Advance drops it
    // once the job is done.
    FEngine->Abort();
    FEngine->Stop();
    FPhase = TPhase::Finished;
    NoteStep(TStep::Finished);
    FResult = result;
    FDetail = std::move(detail);
    // FEnd fixes the duration that ElapsedSeconds reports from now on; FEndTime is the time of day
    // for the log.
    FEnd = Clock::now();
    FEndTime = std::chrono::system_clock::now();
    if (FSettings.Quiet && !FAnswered)
        return;
    LookUpAdapter();
    if (FLog) {
        std::string line = "# " + UtcTimeText(FEndTime) + " result: " + ResultName(FResult);
        if (const auto before = BeforeVersionText(*this))
            line += ", before " + *before;
        if (const auto after = AfterVersionText(*this))
            line += ", after " + *after;
        // Three passes with 0, 2 and 1 resends give "passes 3 (requests sent again 0 2 1)".
        if (const std::vector<std::int32_t> resends = PassResends(); !resends.empty())
            line += ", passes " + std::to_string(resends.size()) + " (requests sent again " +
                    PassResendsText(resends) + ")";
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, ", %.3f s", ElapsedSeconds());
        FLog->Write(line + seconds + (FDetail.empty() ? "" : "; " + FDetail));
    }
}

std::string TPortJob::NoAnswerText() {
    // The most definite cause comes first: a port that is gone, then a status that proves a module
    // is there. The NoAnswer setting replaces only the general sentence.
    if (FEngine->PortGone())
        return LowerFirst(korvo::engine::texts::kPortGone);
    if (FStatus && *FStatus != 0)
        return "the module answers with status " + std::to_string(*FStatus) + " instead of 0";
    if (!FSettings.NoAnswer.empty())
        return FSettings.NoAnswer;
    return "no module answers on this port";
}

TStep TPortJob::StepOf(std::uint8_t state) const {
    // Outside programming the phase alone gives the step. Within it the state is matched against
    // ranges, which again rely on the order of the state values.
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
    if (state >= stProgramEnd && state <= stDone)
        return TStep::Finishing;
    return FStep; // the answer that led here
}

std::int32_t TPortJob::Record() const {
    return FEngine->RecordIndex();
}

std::int32_t TPortJob::Records() const {
    return FEngine->RecordCount();
}

int TPortJob::Tenth() const {
    const int records = Records();
    // Multiplying before dividing keeps the fraction: record 50 of 200 gives a quarter of kTenths,
    // rounded down. The index is held between 0 and the record count, and without records the
    // result is 0.
    return records > 0 ? std::min(records, std::max(0, Record())) * kTenths / records : 0;
}

double TPortJob::ElapsedSeconds() const {
    const Clock::time_point end = Done() ? FEnd : Clock::now();
    return std::chrono::duration<double>(end - FStart).count();
}

} // namespace korvo::flash
