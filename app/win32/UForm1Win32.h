// The main window's widgets in Win32: the system's own controls at the form's designed places,
// scaled for the monitor's dots per inch, showing what its TForm1 tells them and handing the
// user's actions to it. The step panels are static controls whose text is the step's text,
// painted lime, red or the button face; the buttons are buttons, the port box an editable combo
// box, the bar the system's progress bar. Every control is a child of the form window. Main
// thread.
#pragma once

#include "app/UFormView.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

class TForm1Win32 : public TFormView {
  public:
    // Main thread. Creates the form and its controls, hidden; Timer1 runs, and the hand-offs of
    // other threads reach the main thread through the form's messages.
    TForm1Win32();
    ~TForm1Win32() override;
    TForm1Win32(const TForm1Win32&) = delete;
    TForm1Win32& operator=(const TForm1Win32&) = delete;

    void SetCaption(const std::string& text) override;
    void SetPanelText(TPanel panel, const std::string& text) override;
    void Paint(TPanel panel, TLight light) override;
    void SetButtonText(TButton button, const std::string& text) override;
    void EnableButton(TButton button, bool enabled) override;
    void EnablePortBox(bool enabled) override;
    std::string PortBoxText() const override;
    void SetPortBoxText(const std::string& text) override;
    void SetPortList(const std::vector<SerialPortInfo>& ports) override;
    void SetBarRange(int maximum) override;
    void SetBarPosition(int position) override;
    void ShowBar(bool shown) override;
    void StartTimer1() override;
    void StopTimer1() override;
    void Tell(const std::string& text) override;
    bool Ask(const std::string& text) override;
    TFAbout* CreateAbout() override;

    HWND Handle() const { return FWindow; }
    // The idle event: the message loop found its queue empty.
    void Idle();

    // Controls, named as the window's form names them.
    HWND PanelDipSwitch = nullptr;
    HWND PanelRS232 = nullptr;
    HWND PanelFndKorvo = nullptr;
    HWND PanelClrMemory = nullptr;
    HWND PanelProg = nullptr;
    HWND PanelKoniecProg = nullptr;
    HWND ComboBox1 = nullptr;
    HWND Bar = nullptr;
    HWND Image1 = nullptr;
    HWND ButDalej = nullptr;
    HWND ButStop = nullptr;
    HWND Button1 = nullptr;
    HWND ButInfo = nullptr;

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Receive(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // Places every control and makes the fonts for dpi.
    void Layout(UINT dpi);
    void Command(int id, int code);
    void DrawPanel(const DRAWITEMSTRUCT& item);
    void DrawImage(const DRAWITEMSTRUCT& item);
    // An entry of the list was picked: its path into the edit text, and the form told.
    void PortPicked();
    // The edit text shows its end: the cursor there.
    void ShowTextEnd();
    HWND Panel(TPanel panel) const { return FPanels[static_cast<int>(panel)]; }
    HWND Button(TButton button) const { return FButtons[static_cast<int>(button)]; }

    HWND FWindow = nullptr;
    std::array<HWND, kPanelCount> FPanels{};
    std::array<TLight, kPanelCount> FLights{};
    std::array<HWND, kButtonCount> FButtons{};
    std::vector<SerialPortInfo> FPorts; // the port box's entries, in their order
    bool FPickPosted = false;
    UINT FDpi = USER_DEFAULT_SCREEN_DPI;
    HFONT FFont = nullptr;
    HFONT FBoldFont = nullptr;
    HBITMAP FPhoto = nullptr;
    SIZE FPhotoSize{};
};
