// The worker's display steps: the engine's worker hands each to the main thread and waits while
// it runs. The step that is lit is the one a failure paints red.
#include "app/URoot.h"

#include "windows/UTexts.h"

void TForm1::ShowReset() {
    FView.SetPanelText(TPanel::PanelKoniecProg, korvo::texts::kCompleted);
    FView.Paint(TPanel::PanelDipSwitch, TLight::Lime);
    for (TPanel panel : {TPanel::PanelRS232, TPanel::PanelClrMemory, TPanel::PanelFndKorvo,
                         TPanel::PanelKoniecProg, TPanel::PanelProg})
        FView.Paint(panel, TLight::ButtonFace);
    FView.EnableButton(TButton::ButDalej, true);
    FView.EnableButton(TButton::ButStop, false);
}

// Another pass erases after programming: the programming step goes dark again.
void TForm1::ShowErasing() {
    FView.Paint(TPanel::PanelFndKorvo, TLight::ButtonFace);
    FView.Paint(TPanel::PanelProg, TLight::ButtonFace);
    FView.Paint(TPanel::PanelClrMemory, TLight::Lime);
    FActivePanel = TPanel::PanelClrMemory;
}

void TForm1::ShowProgramming() {
    FView.Paint(TPanel::PanelClrMemory, TLight::ButtonFace);
    FView.Paint(TPanel::PanelProg, TLight::Lime);
    FActivePanel = TPanel::PanelProg;
}

void TForm1::ShowCompleted() {
    FView.Paint(TPanel::PanelProg, TLight::ButtonFace);
    FView.Paint(TPanel::PanelKoniecProg, TLight::Lime);
    FView.EnableButton(TButton::ButDalej, true);
    FView.EnableButton(TButton::ButStop, false);
    FView.SetPanelText(TPanel::PanelKoniecProg, korvo::texts::kCompletedOk);
}
