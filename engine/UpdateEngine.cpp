#include "engine/UpdateEngine.h"

#include "engine/ProgramRecords.h"
#include "engine/UMyThr.h"
#include "wire/Wire.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <random>

namespace korvo::engine {

namespace texts {
std::string FailedRecord(int number, int count) {
    return "No answer from the device while programming record " + std::to_string(number) + " of " +
           std::to_string(count);
}

std::string FinishedWithVersion(std::int32_t deviceVersion, std::int32_t imageVersion) {
    return "After programming the device reports version " +
           wire::VersionNumberText(deviceVersion) + ", not the image's " +
           wire::VersionNumberText(imageVersion);
}

std::string LineDamaged(std::int32_t passes) {
    const std::string where = passes == 1 ? "in the one pass allowed"
                                          : "in each of " + std::to_string(passes) + " passes";
    return "The line damaged requests " + where +
           "; the module stays in its loader: use a shorter or shielded cable, or another adapter";
}

std::string NoAnswerReason(std::int32_t resends) {
    return "The module stopped answering, or the line damaged the requests (" +
           std::to_string(resends) +
           " sent again in this pass): check the module, the cable and the adapter";
}

std::string AskOlderOrSame(const std::string& version) {
    return "Firmware revision (" + version +
           ") is NOT a newer version for this device !\rContinue with programming ?";
}

std::string AskNewer(const std::string& version) {
    return "Firmware revision (" + version +
           ") is a newer version for this device !\rContinue with programming ?";
}
} // namespace texts

bool IsIdentifyingState(std::uint8_t state) {
    return state == stIdentify || state == stOlderFirmware || state == stSameFirmware ||
           state == stNewerFirmware || state == stEnterLoader;
}

namespace {

// The states whose sends belong to a programming pass, and whose sends again it counts.
bool CountsInPass(std::uint8_t state) {
    return state == stEraseBank1 || state == stEraseBank2 || state == stProgramRecord ||
           state == stProgramEnd;
}

std::string Requests(std::int32_t count) {
    return std::to_string(count) + (count == 1 ? " request" : " requests");
}

} // namespace

TUpdateEngine::TUpdateEngine(TUpdateObserver* observer, platform::TDispatcher& dispatcher)
    : FObserver(observer), FDispatcher(dispatcher) {
    FProtocol.Comm.SetDispatcher(dispatcher);
    FProtocol.SetSequencer(this);
    FProtocol.OnLogLine = [this](const std::string& line) {
        if (FObserver)
            FObserver->LogLine(line);
    };
    FProtocol.Comm.OnPortGone = [this](TComm64*) { PortWentAway(); };
}

TUpdateEngine::~TUpdateEngine() {
    Stop();
    FProtocol.Comm.Close();
}

void TUpdateEngine::SetImage(const TRecordList& records, std::int32_t imageVersionNumber) {
    // The keys only vary the frames of the records the engine makes; a time seed is all they need.
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<unsigned> draw(0, 0xFFFF);
    TProgramRecords program =
        BuildProgramRecords(records, [&] { return static_cast<std::uint16_t>(draw(random)); });
    FRecords = std::move(program.Records);
    FBlockIndex = RecordCount() - (program.BlockLast ? 1 : 0);
    FImageVersion = imageVersionNumber;
    FProtocol.SetRecords(&FRecords);
}

void TUpdateEngine::SetPassPolicy(const TPassPolicy& policy) {
    std::lock_guard lock(FLock);
    FPolicy = policy;
}

void TUpdateEngine::Start() {
    if (FWorker)
        return;
    {
        std::lock_guard lock(FLock);
        FStopWaits = false;
    }
    FWorker = std::make_unique<TMyThr>(*this);
}

void TUpdateEngine::Stop() {
    if (!FWorker)
        return;
    FWorker->Terminate();
    {
        std::lock_guard lock(FLock);
        FStopWaits = true;
    }
    FChanged.notify_all();
    FWorker.reset();
}

std::int32_t TUpdateEngine::RecordCount() const {
    return static_cast<std::int32_t>(FRecords.size());
}

// Under FLock. The failure text names the step that got no answer.
bool TUpdateEngine::SetStateLocked(std::uint8_t state) {
    bool closePort = false;
    if (state == stDone && FState == stFinish && FCheckAfterFinish && !FFinishConfirmed) {
        // The module took the finish; the worker now asks the restarted module for its version.
        FFinishAnswered = true;
        FTries = 0;
        ++FChangeCount;
        return false;
    }
    if (FIdentifyOnly && state == stEraseBegin && FState == stIdentify) {
        // Only the identification was asked for: a module in its loader is left as it is.
        FAnsweredFromLoader = true;
        state = stReset;
    }
    if (state == stEraseBegin && IsIdentifyingState(FState))
        FPassResends.assign(1, 0); // an update's first pass
    bool lineDamaged = false;
    if ((state == stProgramRecord && FRecordIndex == FBlockIndex &&
         (FState == stProgramPrepare || FState == stRecordDone)) ||
        (state == stFinish && FState == stProgramEnd)) {
        state = JudgePassLocked(state);
        lineDamaged = state == stFailure;
    }
    if (state == stFailure) {
        FLineDamaged = lineDamaged;
        if (lineDamaged) {
            FErrorText = std::string(texts::kFailedProgramming) + '\r' +
                         texts::LineDamaged(static_cast<std::int32_t>(FPassResends.size()));
        } else {
            FErrorText = FailureTextLocked(FState);
            // A request of the pass that went unanswered to its limit.
            if (CountsInPass(FState) && !FPassResends.empty() && FPassResends.back() > 0)
                FErrorText += '\r' + texts::NoAnswerReason(FPassResends.back());
        }
        FFailedIn = FState;
        closePort = true;
    }
    FCompletionPending = state == stDone && (FState == stFinish || FCompletionPending);
    FFinishAnswered = false;
    FFinishConfirmed = false;
    if (state != FState)
        ++FChangeCount;
    FState = state;
    FTries = 0;
    return closePort;
}

std::string TUpdateEngine::FailureTextLocked(std::uint8_t state) const {
    if (IsIdentifyingState(state))
        return texts::kNoDevice;
    if (state >= stEraseBegin && state <= stEraseDone)
        return texts::kFailedErase;
    if (state >= stProgramStart && state <= stRecordDone) {
        // Between two records, the one last under way.
        const std::int32_t last = std::max(RecordCount() - 1, 0);
        return texts::FailedRecord(std::clamp(FRecordIndex.load(), 0, last) + 1, RecordCount());
    }
    if (state == stProgramEnd)
        return texts::kFailedEnd;
    if (state == stFinish)
        return FFinishAnswered ? texts::kFailedRestart : texts::kFailedFinish;
    return texts::kFailedUpdate;
}

std::uint8_t TUpdateEngine::JudgePassLocked(std::uint8_t state) {
    if (FPassResends.empty())
        return state;
    const auto pass = static_cast<std::int32_t>(FPassResends.size());
    const std::int32_t resends = FPassResends.back();
    std::string line = "pass " + std::to_string(pass) + ": " + Requests(resends) + " sent again";
    if (resends <= FPolicy.MaxResends) {
        if (state == stFinish) // the pass ends with its programming end
            FPendingLog.push_back(line);
        return state;
    }
    line += ", more than the " + std::to_string(FPolicy.MaxResends) + " allowed: ";
    if (pass >= FPolicy.MaxPasses) {
        FPendingLog.push_back(line + "the update fails");
        return stFailure;
    }
    FPendingLog.push_back(line + "erasing and programming again");
    FPassResends.push_back(0);
    return stEraseBegin;
}

bool TUpdateEngine::SendsSpentLocked(std::int32_t sends) const {
    return FTries >= sends;
}

std::uint8_t TUpdateEngine::GetState() {
    std::lock_guard lock(FLock);
    return FState;
}

// Any thread. The change runs under FLock, only while the state is still expected (when one is
// given). Closing takes the port's own lock and may wait for its watcher, and the observer may
// call back in, so both happen once FLock is released.
bool TUpdateEngine::Apply(std::optional<std::uint8_t> expected,
                          const std::function<bool()>& change) {
    bool closePort;
    std::uint8_t before, after;
    bool changed;
    std::vector<std::string> log;
    {
        std::lock_guard lock(FLock);
        if (expected && FState != *expected)
            return false;
        before = FState;
        const std::uint64_t changes = FChangeCount;
        closePort = change();
        after = FState;
        changed = FChangeCount != changes;
        log.swap(FPendingLog);
    }
    if (changed)
        FChanged.notify_all();
    if (closePort)
        FProtocol.Comm.Close();
    if (FObserver)
        for (const std::string& line : log)
            FObserver->LogLine(line);
    if (before != after && FObserver)
        FObserver->StateChanged(before, after);
    return true;
}

void TUpdateEngine::SetState(std::uint8_t state) {
    Apply(std::nullopt, [&] { return SetStateLocked(state); });
}

bool TUpdateEngine::SetStateIf(std::uint8_t expected, std::uint8_t state) {
    return Apply(expected, [&] { return SetStateLocked(state); });
}

TUpdateEngine::TTry TUpdateEngine::TryIf(std::uint8_t expected, std::int32_t sends) {
    std::lock_guard lock(FLock);
    if (FState != expected)
        return TTry::Changed;
    if (SendsSpentLocked(sends)) {
        FTries = 0;
        return TTry::Exhausted;
    }
    if (FTries > 0 && CountsInPass(expected) && !FPassResends.empty())
        ++FPassResends.back();
    ++FTries;
    return TTry::Send;
}

void TUpdateEngine::ResetTries() {
    std::lock_guard lock(FLock);
    FTries = 0;
}

std::string TUpdateEngine::ErrorText() {
    std::lock_guard lock(FLock);
    return FErrorText;
}

std::vector<std::int32_t> TUpdateEngine::PassResends() {
    std::lock_guard lock(FLock);
    return FPassResends;
}

bool TUpdateEngine::LineDamagedEveryPass() {
    std::lock_guard lock(FLock);
    return FLineDamaged;
}

std::uint8_t TUpdateEngine::FailedIn() {
    std::lock_guard lock(FLock);
    return FFailedIn;
}

bool TUpdateEngine::LeftInLoader() {
    const std::uint8_t state = FailedIn();
    return state >= stEraseBank1 && state <= stProgramEnd;
}

// Main thread. The version of an identification reply with status 0; the observer hears of
// every reply that holds a status and a version.
std::optional<std::int32_t> TUpdateEngine::TakeIdentification(const std::uint8_t* reply,
                                                              std::int32_t count) {
    if (count < static_cast<std::int32_t>(wire::kReplyVersionPos) + 3)
        return std::nullopt;
    const std::uint8_t status = reply[wire::kReplyStatusPos];
    const std::uint8_t* v = reply + wire::kReplyVersionPos;
    const std::int32_t version = 100 * v[0] + 10 * v[1] + v[2];
    if (FObserver)
        FObserver->DeviceIdentified(status, version);
    if (status != 0)
        return std::nullopt;
    FDeviceVersionNumber = version;
    return version;
}

// Main thread. reply starts at the plain marker; the matcher hands over only replies that hold
// offsets 5 to 8. A reply whose status is not 0 changes nothing.
void TUpdateEngine::CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) {
    const auto version = TakeIdentification(reply, count);
    if (!version)
        return;
    if (*version >= wire::kFirstUnsupportedVersion)
        SetState(stUnsupported);
    else if (*version > FImageVersion)
        SetState(stOlderFirmware);
    else if (*version < FImageVersion)
        SetState(stNewerFirmware);
    else
        SetState(stSameFirmware);
}

// Main thread. The module took the finish and restarted into its firmware: the update is done
// when that firmware is the image's version (the answer to the finish may have been lost); where
// the engine checks what it finished, another version fails it at once.
void TUpdateEngine::FinishIdentified(const std::uint8_t* reply, std::int32_t count) {
    const auto version = TakeIdentification(reply, count);
    if (!version)
        return;
    Apply(stFinish, [&] {
        if (*version == FImageVersion) {
            FFinishConfirmed = true;
            return SetStateLocked(stDone);
        }
        if (!FCheckAfterFinish)
            return false; // asked again until the limit; silence and this end alike
        const bool closePort = SetStateLocked(stFailure);
        FErrorText = texts::FinishedWithVersion(*version, FImageVersion);
        return closePort;
    });
}

// Main thread. The request sent again was whole, as was its answer, which came late: a pass counts
// only the sends that drew no answer.
void TUpdateEngine::AnswerCameAgain() {
    {
        std::lock_guard lock(FLock);
        if (FPassResends.empty() || FPassResends.back() == 0)
            return;
        --FPassResends.back();
    }
    if (FObserver)
        FObserver->LogLine("an answer came late: a request sent again is not counted");
}

// Any thread: the watcher's dispatch, or a transfer that failed. Ends an update under way at
// once; the retry limits are for a line that is still there.
void TUpdateEngine::PortWentAway() {
    FPortGone = true;
    Apply(std::nullopt, [&] {
        // A version prompt leaves the next step to the user's answer, whose first send fails.
        if (FState < stIdentify || FState > stFinish ||
            (FState >= stOlderFirmware && FState <= stUnsupported))
            return false;
        const std::string step = FailureTextLocked(FState);
        const bool closePort = SetStateLocked(stFailure);
        FErrorText = step + '\r' + texts::kPortGone;
        return closePort;
    });
}

bool TUpdateEngine::OpenPort(const std::string& name) {
    FProtocol.Comm.SetDeviceName(name);
    FPortGone = false;
    if (!FProtocol.Comm.Open())
        return false;
    FProbeOnly = false;
    FAnsweredFromLoader = false;
    SetState(stIdentify);
    return true;
}

void TUpdateEngine::AnswerPrompt(bool goOn) {
    SetState(goOn ? stEnterLoader : stReset);
}

void TUpdateEngine::Abort() {
    FProtocol.Comm.Close();
    FProbeOnly = false;
    SetState(stReset);
}

void TUpdateEngine::Verify() {
    FProbeOnly = true;
    SetState(stIdentify);
}

void TUpdateEngine::WaitForChange(int periodMs) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(periodMs),
                      [&] { return FChangeCount != FSeenCount || FStopWaits || FSendAgain; });
}

void TUpdateEngine::SendAgainNow() {
    {
        std::lock_guard lock(FLock);
        FSendAgain = true;
    }
    FChanged.notify_all();
}

bool TUpdateEngine::TakeSendAgain() {
    std::lock_guard lock(FLock);
    return std::exchange(FSendAgain, false);
}

std::uint8_t TUpdateEngine::StateForCycle() {
    std::lock_guard lock(FLock);
    FSeenCount = FChangeCount;
    return FState;
}

void TUpdateEngine::NotifyRecordStarted(std::int32_t index) {
    if (FObserver)
        FObserver->RecordStarted(index, RecordCount());
}

void TUpdateEngine::RunDisplayStep(std::uint8_t expected, void (TUpdateObserver::*step)()) {
    if (!FObserver)
        return;
    FDispatcher.Synchronize([&] {
        if (GetState() == expected)
            (FObserver->*step)();
    });
}

bool TUpdateEngine::FinishAnswered() {
    std::lock_guard lock(FLock);
    return FFinishAnswered;
}

bool TUpdateEngine::TakeCompletionPending() {
    std::lock_guard lock(FLock);
    const bool pending = FCompletionPending && FState == stDone;
    FCompletionPending = false;
    return pending;
}

} // namespace korvo::engine
