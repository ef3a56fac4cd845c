#include "engine/UMyThr.h"

#include "engine/UpdateEngine.h"
#include "platform/Platform.h"

#include <algorithm>
#include <utility>

using namespace korvo::sequencer;
using korvo::engine::TUpdateObserver;
using TTry = korvo::engine::TUpdateEngine::TTry;

TMyThr::TMyThr(korvo::engine::TUpdateEngine& engine) : FEngine(engine) {
    FThread = std::thread([this] { Execute(); });
}

TMyThr::~TMyThr() {
    Terminate();
    // The loop may be waiting for a display step on this thread: serve it until it ends.
    platform::TDispatcher& dispatcher = FEngine.Dispatcher();
    if (dispatcher.IsServingThread())
        dispatcher.WaitServing([this] { return FFinished.load(); });
    FThread.join();
}

void TMyThr::Execute() {
    FPeriod = kPeriodFast;
    do {
        FEngine.WaitForChange(std::max(FPeriod, FPacedWaitMs));
        do
            FPacedWaitMs = 0;
        while (Cycle() && !FStop);
    } while (!FStop);
    FFinished = true;
    FEngine.Dispatcher().Notify();
}

bool TMyThr::Due(std::uint32_t interval) const {
    return !FSentInState ||
           static_cast<std::uint32_t>(platform::GetTickCount() - FLastSend) >= interval;
}

void TMyThr::MarkSent() {
    FLastSend = platform::GetTickCount();
    FSentInState = true;
}

void TMyThr::PacedSend(std::uint8_t state, std::uint32_t interval, std::int32_t sends,
                       const std::function<void()>& send) {
    if (Due(interval) || std::exchange(FSendAgain, false)) {
        switch (FEngine.TryIf(state, sends)) {
        case TTry::Send:
            send();
            MarkSent();
            break;
        case TTry::Exhausted:
            FEngine.SetStateIf(state, stFailure);
            return;
        case TTry::Changed:
            return;
        }
    }
    // Until the next send is due only a change of state calls for anything: the cycles in
    // between are waited through at once (up to kPacedWaitMaxMs), and the send still goes out on
    // the first cycle that finds it due.
    const std::uint32_t since = platform::GetTickCount() - FLastSend;
    const auto period = static_cast<std::uint32_t>(FPeriod);
    if (since < interval && interval - since > period) {
        const std::uint32_t cycles = (interval - since + period - 1) / period;
        FPacedWaitMs = static_cast<int>(std::min(cycles * period, kPacedWaitMaxMs));
    }
}

// Worker thread.
bool TMyThr::Cycle() {
    const std::uint8_t state = FEngine.StateForCycle();
    // Taken in every cycle, so that a request in a state without a paced send is let go.
    FSendAgain = FEngine.TakeSendAgain();
    switch (state) {
    case stReset:
        FEngine.SetRecordIndex(-1);
        FEngine.RunDisplayStep(stReset, &TUpdateObserver::ShowReset);
        return FEngine.SetStateIf(stReset, stSwitches);
    case stIdentify:
    case stEnterLoader:
        return Identify(state);
    case stEraseBegin:
    case stEraseBank1:
    case stEraseBank2:
    case stEraseNext:
    case stEraseDone:
        return Erase(state);
    case stProgramStart:
    case stProgramPrepare:
    case stProgramRecord:
    case stRecordDone:
    case stProgramEnd:
        return Program(state);
    case stFinish:
        return Finish();
    case stDone:
        if (FEngine.TakeCompletionPending()) {
            FEngine.RunDisplayStep(stDone, &TUpdateObserver::ShowCompleted);
            FPeriod = kPeriodDone;
        }
        return false;
    default:
        return false;
    }
}

bool TMyThr::Identify(std::uint8_t state) {
    TDataMod& protocol = FEngine.Protocol();
    if (state == stEnterLoader) {
        protocol.SendEnterLoader();
        return false;
    }
    FPeriod = kPeriodIdentify;
    PacedSend(stIdentify, 0, kIdentifySends, [&] {
        if (FEngine.ProbeOnly())
            protocol.SendProbe();
        else
            protocol.SendIdentify();
    });
    return false;
}

bool TMyThr::Erase(std::uint8_t state) {
    switch (state) {
    case stEraseBegin:
        // Another pass starts its progress from the beginning.
        FEngine.SetRecordIndex(-1);
        FSentInState = false;
        FEngine.RunDisplayStep(stEraseBegin, &TUpdateObserver::ShowErasing);
        return FEngine.SetStateIf(stEraseBegin, stEraseBank1);
    case stEraseNext:
        FSentInState = false;
        return FEngine.SetStateIf(stEraseNext, stEraseBank2);
    case stEraseDone:
        FEngine.RunDisplayStep(stEraseDone, &TUpdateObserver::ShowProgramming);
        return FEngine.SetStateIf(stEraseDone, stProgramStart);
    default: // a bank
        PacedSend(state, kErasePacingMs, kEraseSends,
                  [&] { FEngine.Protocol().SendErase(state == stEraseBank1 ? 1 : 2); });
        return false;
    }
}

bool TMyThr::Program(std::uint8_t state) {
    TDataMod& protocol = FEngine.Protocol();
    switch (state) {
    case stProgramStart:
        protocol.SendProgramStart();
        // Its answer is not awaited. Were it still expected once the records' state begins, a
        // late answer would acknowledge the first record before it went out, and it would be
        // skipped.
        protocol.ForgetExpected();
        return FEngine.SetStateIf(stProgramStart, stProgramPrepare);
    case stProgramPrepare:
        FEngine.SetRecordIndex(0);
        FSentInState = false;
        if (!FEngine.SetStateIf(stProgramPrepare, stProgramRecord))
            return false;
        FPeriod = kPeriodFast;
        return true;
    case stProgramRecord: {
        const std::int32_t index = FEngine.RecordIndex();
        if (index < FEngine.RecordCount()) {
            PacedSend(stProgramRecord, kRecordPacingMs, kRecordSends, [&] {
                if (!FSentInState)
                    FEngine.NotifyRecordStarted(index);
                protocol.SendRecord(index);
            });
            return false;
        }
        if (!FEngine.SetStateIf(stProgramRecord, stProgramEnd))
            return false;
        FPeriod = kPeriodFast;
        return true;
    }
    case stRecordDone:
        // Only this thread writes the index; a dropped transition leaves it to stReset.
        FEngine.SetRecordIndex(FEngine.RecordIndex() + 1);
        FSentInState = false;
        return FEngine.SetStateIf(stRecordDone, stProgramRecord);
    default: // stProgramEnd
        FPeriod = kPeriodAnswer;
        FProbingAfterFinish = false;
        PacedSend(stProgramEnd, 0, kProgramEndSends, [&] { protocol.SendProgramEnd(); });
        return false;
    }
}

// Done only once the module has answered, or once its firmware reports the image's version (it
// took the finish, its answer was lost). Where the engine checks what it finished, an answered
// finish is followed by the same question to the restarted module.
bool TMyThr::Finish() {
    TDataMod& protocol = FEngine.Protocol();
    if (!FProbingAfterFinish && FEngine.FinishAnswered()) {
        FProbingAfterFinish = true;
        FSentInState = false;
    }
    if (FProbingAfterFinish) {
        PacedSend(stFinish, 0, kFinishProbeSends, [&] { protocol.SendProbe(); });
        return false;
    }
    const TTry finish = FEngine.TryIf(stFinish, kFinishSends);
    if (finish == TTry::Send)
        protocol.SendFinish();
    if (finish != TTry::Exhausted)
        return false;
    FProbingAfterFinish = true; // the module is asked for its version from now on
    return true;
}
