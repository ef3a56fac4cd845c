// The window's side of the update: the display steps that the engine's worker runs on the main
// thread, and the engine's reports that the window takes up.
#include "app/URoot.h"
#include "windows/ULog.h"

#include <QLabel>
#include <QPushButton>

std::int32_t DeviceVersionNumber = 0;

// Main thread. A reply whose status is not 0 changes nothing.
void TForm1::DeviceIdentified(std::uint8_t status, std::int32_t versionNumber) {
    if (status == 0)
        DeviceVersionNumber = versionNumber;
}

void TForm1::LogLine(const std::string& line) {
    ::LogLine(line);
}

// Any thread. Closing takes the port's own lock and may wait for its watcher.
void TForm1::ClosePort() {
    FEngine->Comm().Close();
}

void TForm1::ShowReset() {
    PanelKoniecProg->setText(korvo::texts::kCompleted);
    Paint(PanelDipSwitch, kLime);
    const QColor face = ButtonFace();
    for (QLabel* panel : {PanelRS232, PanelClrMemory, PanelFndKorvo, PanelKoniecProg, PanelProg})
        Paint(panel, face);
    ButDalej->setEnabled(true);
    ButStop->setEnabled(false);
}

// The step that is lit is the one a failure paints red. Another pass erases after programming.
void TForm1::ShowErasing() {
    Paint(PanelFndKorvo, ButtonFace());
    Paint(PanelProg, ButtonFace());
    Paint(PanelClrMemory, kLime);
    FActivePanel = PanelClrMemory;
}

void TForm1::ShowProgramming() {
    Paint(PanelClrMemory, ButtonFace());
    Paint(PanelProg, kLime);
    FActivePanel = PanelProg;
}

void TForm1::ShowCompleted() {
    Paint(PanelProg, ButtonFace());
    Paint(PanelKoniecProg, kLime);
    ButDalej->setEnabled(true);
    ButStop->setEnabled(false);
    PanelKoniecProg->setText(korvo::texts::kCompletedOk);
}
