/*
 * Runs the update on a thread of its own. Each cycle sleeps, reads the state once and does what
 * that state asks: a command through DataMod, a display step on the main thread, or a step to the
 * next state. The main thread may change the state in between, so a transition names the state it
 * started from and is dropped if that no longer holds.
 */
#include "app/UMyThr.h"

#include "app/URoot.h"
#include "image/UDaneBina.h"
#include "platform/Platform.h"
#include "protocol/UDataMod.h"

using namespace korvo::sequencer;

TMyThr::TMyThr(TForm1* form) : FForm(form) {
    // Started in the body, when every member is initialised, because Execute reads them at once.
    FThread = std::thread([this] { Execute(); });
}

TMyThr::~TMyThr() {
    Terminate();
    // The loop may be waiting for a display step on the main thread: serve it until it ends.
    if (platform::IsMainThread())
        platform::WaitServing([this] { return FFinished.load(); });
    FThread.join();
}

void TMyThr::Execute() {
    FPeriod = kPeriodFast;
    do {
        // The stop flag is tested after the cycle, so a stop set during this sleep still lets one
        // cycle run.
        platform::Sleep(FPeriod);
        Cycle();
    } while (!FStop);
    // The flag goes before the wake-up, so that the destructor's wait finds it set when woken.
    FFinished = true;
    platform::NotifyMain();
}

// Last sent at 4294967290 and now at 94, the difference wraps to 100, so a record is due.
bool TMyThr::Due(std::uint32_t interval) const {
    return !FSentInState ||
           static_cast<std::uint32_t>(platform::GetTickCount() - FLastSend) >= interval;
}

void TMyThr::MarkSent() {
    FLastSend = platform::GetTickCount();
    FSentInState = true;
}

// Worker thread: one read of the state and what the state asks for. Every transition is made
// only if the state is still the one read here.
void TMyThr::Cycle() {
    const std::uint8_t state = FForm->GetState();
    switch (state) {
    case stReset:
        platform::Synchronize([this] { FForm->ShowReset(); });
        FForm->SetStateIf(stReset, stSwitches);
        break;
    case stIdentify:
        // This period also stays in force through the loader and erase states, until the records
        // begin.
        FPeriod = kPeriodIdentify;
        DataMod->SendIdentify();
        FForm->CheckTriesIf(stIdentify, kIdentifyTriesLimit);
        break;
    case stEnterLoader:
        DataMod->SendEnterLoader();
        break;
    case stEraseBegin:
        FSentInState = false;
        platform::Synchronize([this] { FForm->ShowErasing(); });
        FForm->SetStateIf(stEraseBegin, stEraseBank1);
        break;
    case stEraseBank1:
    case stEraseBank2:
        // Tries are counted per send, not per cycle: the cycles in between neither send nor count.
        if (Due(kErasePacingMs)) {
            DataMod->SendErase(state == stEraseBank1 ? 1 : 2);
            FForm->CheckTriesIf(state, kEraseTriesLimit);
            MarkSent();
        }
        break;
    case stEraseNext:
        // Without this, bank 2 would wait out what is left of bank 1's 20 seconds.
        FSentInState = false;
        FForm->SetStateIf(stEraseNext, stEraseBank2);
        break;
    case stEraseDone:
        platform::Synchronize([this] { FForm->ShowProgramming(); });
        FForm->SetStateIf(stEraseDone, stProgramStart);
        break;
    case stProgramStart:
        DataMod->SendProgramStart();
        FForm->SetStateIf(stProgramStart, stProgramPrepare);
        break;
    case stProgramPrepare:
        FForm->FRecordIndex = 0;
        FSentInState = false;
        if (FForm->SetStateIf(stProgramPrepare, stProgramRecord))
            FPeriod = kPeriodFast;
        break;
    case stProgramRecord: {
        const std::int32_t index = FForm->FRecordIndex;
        const auto count = static_cast<std::int32_t>(RecordList ? RecordList->size() : 0);
        // With 3 records, indexes 0 to 2 are sent and index 3 ends the programming; no list counts
        // as 0 records.
        if (index < count) {
            if (Due(kRecordPacingMs)) {
                DataMod->SendRecord(index);
                FForm->CheckTriesIf(stProgramRecord, kRecordTriesLimit);
                MarkSent();
            }
        } else if (FForm->SetStateIf(stProgramRecord, stProgramEnd)) {
            FPeriod = kPeriodFast;
        }
        break;
    }
    case stRecordDone:
        // Only this thread writes the index; a dropped transition leaves it to ShowReset.
        FForm->FRecordIndex = FForm->FRecordIndex + 1;
        FSentInState = false;
        FForm->SetStateIf(stRecordDone, stProgramRecord);
        break;
    case stProgramEnd:
        DataMod->SendProgramEnd();
        FForm->CheckTriesIf(stProgramEnd, kProgramEndTriesLimit);
        break;
    case stFinish:
        DataMod->SendFinish();
        platform::Synchronize([this] { FForm->ShowCompleted(); });
        FForm->SetStateIf(stFinish, stDone);
        FPeriod = kPeriodDone;
        break;
    default:
        break;
    }
}
