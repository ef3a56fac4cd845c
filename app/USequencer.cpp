// The sequencer's state, its retry guard, the version check and the worker's display steps.
#include "app/UMyThr.h"
#include "app/URoot.h"
#include "protocol/UDataMod.h"

#include <QLabel>
#include <QPushButton>

std::int32_t DeviceVersionNumber = 0;

namespace {

// The version numbers at and above which a module belongs to another hardware generation.
constexpr std::int32_t kFirstUnsupportedVersion = 200;

bool IsIdentifyingState(std::uint8_t state) {
    return state == stIdentify || state == stOlderFirmware || state == stSameFirmware ||
           state == stNewerFirmware || state == stEnterLoader;
}

int DigitValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

} // namespace

// Under FLock. The failure text names the step that got no answer.
bool TForm1::SetStateLocked(std::uint8_t state) {
    bool closePort = false;
    if (state == stFailure) {
        if (IsIdentifyingState(FState)) {
            FErrorText = korvo::texts::kNoDevice;
        } else if (FState == stEraseBank1 || FState == stEraseBank2) {
            FErrorText = korvo::texts::kFailedErase;
        } else if (FState == stProgramRecord) {
            const auto count = static_cast<int>(RecordList ? RecordList->size() : 0);
            FErrorText = korvo::texts::FailedRecord(FRecordIndex + 1, count);
        } else if (FState == stProgramEnd) {
            FErrorText = korvo::texts::kFailedEnd;
        }
        closePort = true;
    }
    FState = state;
    FTries = 0;
    return closePort;
}

bool TForm1::CheckTriesLocked(std::int32_t limit) {
    bool closePort = false;
    if (FTries > limit)
        closePort = SetStateLocked(stFailure);
    ++FTries;
    return closePort;
}

// Any thread. Closing takes the port's own lock and may wait for its watcher, so it happens
// once FLock is released.
void TForm1::ClosePort() {
    if (DataMod)
        DataMod->Comm.Close();
}

std::uint8_t TForm1::GetState() {
    std::lock_guard lock(FLock);
    return FState;
}

// Any thread. The change runs under FLock, only while the state is still expected (when one is
// given); the port is closed after the lock has been released.
bool TForm1::Apply(std::optional<std::uint8_t> expected, const std::function<bool()>& change) {
    bool closePort;
    {
        std::lock_guard lock(FLock);
        if (expected && FState != *expected)
            return false;
        closePort = change();
    }
    if (closePort)
        ClosePort();
    return true;
}

void TForm1::SetState(std::uint8_t state) {
    Apply(std::nullopt, [&] { return SetStateLocked(state); });
}

void TForm1::CheckTries(std::int32_t limit) {
    Apply(std::nullopt, [&] { return CheckTriesLocked(limit); });
}

bool TForm1::SetStateIf(std::uint8_t expected, std::uint8_t state) {
    return Apply(expected, [&] { return SetStateLocked(state); });
}

bool TForm1::CheckTriesIf(std::uint8_t expected, std::int32_t limit) {
    return Apply(expected, [&] { return CheckTriesLocked(limit); });
}

std::int32_t TForm1::Tries() {
    std::lock_guard lock(FLock);
    return FTries;
}

std::string TForm1::ErrorText() {
    std::lock_guard lock(FLock);
    return FErrorText;
}

// Main thread. reply starts at the plain marker; the matcher hands over only replies that hold
// offsets 5 to 8.
void TForm1::CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) {
    if (count < 9 || reply[5] != 0)
        return;
    DeviceVersionNumber = 100 * reply[6] + 10 * reply[7] + reply[8];
    const std::int32_t imageNumber = 100 * DigitValue(FHeader.FVersion.At(1)) +
                                     10 * DigitValue(FHeader.FVersion.At(2)) +
                                     DigitValue(FHeader.FVersion.At(3));
    if (DeviceVersionNumber >= kFirstUnsupportedVersion)
        SetState(stUnsupported);
    else if (DeviceVersionNumber > imageNumber)
        SetState(stOlderFirmware);
    else if (DeviceVersionNumber < imageNumber)
        SetState(stNewerFirmware);
    else
        SetState(stSameFirmware);
}

void TForm1::ShowReset() {
    PanelKoniecProg->setText(korvo::texts::kCompleted);
    Paint(PanelDipSwitch, kLime);
    const QColor face = ButtonFace();
    for (QLabel* panel : {PanelRS232, PanelClrMemory, PanelFndKorvo, PanelKoniecProg, PanelProg})
        Paint(panel, face);
    ButDalej->setEnabled(true);
    ButStop->setEnabled(false);
    FRecordIndex = -1;
}

void TForm1::ShowErasing() {
    Paint(PanelFndKorvo, ButtonFace());
    Paint(PanelClrMemory, kLime);
}

void TForm1::ShowProgramming() {
    Paint(PanelClrMemory, ButtonFace());
    Paint(PanelProg, kLime);
}

void TForm1::ShowCompleted() {
    Paint(PanelProg, ButtonFace());
    Paint(PanelKoniecProg, kLime);
    ButDalej->setEnabled(true);
    ButStop->setEnabled(false);
    PanelKoniecProg->setText(korvo::texts::kCompletedOk);
}

void TForm1::StopWorker() {
    FWorker.reset();
}
