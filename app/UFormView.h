// What the main window's decisions (TForm1) ask of a toolkit's widgets: the Qt window on Linux,
// the Win32 window on Windows, a recording view in the tests. The view only shows what it is told
// and hands the user's actions to the form it is attached to. Main thread.
#pragma once

#include "tools/PortList.h"

#include <string>
#include <vector>

class TForm1;
class TFAbout;

// The step panels of Panel1, top to bottom, named as the form names them.
enum class TPanel {
    PanelDipSwitch,
    PanelRS232,
    PanelFndKorvo,
    PanelClrMemory,
    PanelProg,
    PanelKoniecProg
};
inline constexpr int kPanelCount = 6;
// The buttons of PanelDolny, left to right: Next, Abort, Log, Info.
enum class TButton { ButDalej, ButStop, Button1, ButInfo };
inline constexpr int kButtonCount = 4;
// A step panel's colour: the system's colour of button faces, lime for the current step, red for
// the step that failed.
enum class TLight { ButtonFace, Lime, Red };

class TFormView {
  public:
    virtual ~TFormView() = default;

    // The form whose handlers the user's actions call: the Next, Abort, Log and Info buttons, a
    // port picked from ComboBox1's list, Timer1's ticks, the idle event (UpdateProgress) and the
    // window's closing (FormClose). None while no form is attached: then they do nothing.
    void Attach(TForm1* form) { FForm = form; }

    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetPanelText(TPanel panel, const std::string& text) = 0;
    virtual void Paint(TPanel panel, TLight light) = 0;
    virtual void SetButtonText(TButton button, const std::string& text) = 0;
    virtual void EnableButton(TButton button, bool enabled) = 0;

    // ComboBox1, the port box: whether it takes input, and its edit text.
    virtual void EnablePortBox(bool enabled) = 0;
    virtual std::string PortBoxText() const = 0;
    virtual void SetPortBoxText(const std::string& text) = 0;
    // Replaces its entries, one per port in the order given, each shown as PortDisplayText and
    // handing on the port's path when picked. The edit text, its cursor and its selection stay,
    // and no entry becomes current: a refill is no choice of the user's.
    virtual void SetPortList(const std::vector<SerialPortInfo>& ports) = 0;

    // Bar: its range from 0, its position, and whether it shows.
    virtual void SetBarRange(int maximum) = 0;
    virtual void SetBarPosition(int position) = 0;
    virtual void ShowBar(bool shown) = 0;

    // Timer1: running from creation, a tick every 300 ms calls TForm1::Timer1Timer.
    virtual void StartTimer1() = 0;
    virtual void StopTimer1() = 0;

    // A modal message with an OK button.
    virtual void Tell(const std::string& text) = 0;
    // A modal question captioned "Warning", with Yes and No, No the default, and the information
    // icon; true for Yes.
    virtual bool Ask(const std::string& text) = 0;

    // A new About box, not yet shown; it destroys itself when closed.
    virtual TFAbout* CreateAbout() = 0;

  protected:
    TForm1* FForm = nullptr;
};
