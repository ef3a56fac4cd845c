// A main window without a toolkit for the tests of the window's decisions: it records what the
// form tells it, in order, keeps what each control shows, and answers the boxes from the test.
// Its Timer1 ticks and idle events come when the test runs the main thread (RecordingView::Run),
// so the tests run the same on Linux and, as Windows programs, under Wine.
#pragma once

#include "app/URoot.h"
#include "platform/Platform.h"
#include "tests/support/Patience.h"
#include "tests/support/WaitFor.h"
#include "windows/UAbout.h"
#include "windows/ULog.h"

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace formtest {

inline const char* Name(TPanel panel) {
    static const char* const names[] = {"PanelDipSwitch", "PanelRS232", "PanelFndKorvo",
                                        "PanelClrMemory", "PanelProg",  "PanelKoniecProg"};
    return names[static_cast<int>(panel)];
}

inline const char* Name(TLight light) {
    switch (light) {
    case TLight::Lime:
        return "lime";
    case TLight::Red:
        return "red";
    case TLight::ButtonFace:
        break;
    }
    return "face";
}

// An About box that keeps its lines; "closing" it deletes it, as a click in the list does.
class RecordingAbout : public TFAbout {
  public:
    void Show() override {
        ++Shows;
        FormShow();
    }
    std::vector<std::string> Lines;
    int Shows = 0;

  protected:
    void SetLines(const std::vector<std::string>& lines) override { Lines = lines; }
    std::string ShortDate(std::int64_t day) const override { return "day " + std::to_string(day); }
};

// A log window that keeps its lines while it shows.
class RecordingLog : public TForm2 {
  public:
    void Show() override { Shown = true; }
    bool Showing() const override { return Shown; }
    void AppendLine(const std::string& line) override { Lines.push_back(line); }
    bool Shown = false;
    std::vector<std::string> Lines;
};

class RecordingView : public TFormView {
  public:
    RecordingView() { Lights.fill(TLight::ButtonFace); }

    void SetCaption(const std::string& text) override {
        Caption = text;
        Note("caption " + text);
    }
    void SetPanelText(TPanel panel, const std::string& text) override {
        PanelTexts[static_cast<int>(panel)] = text;
        Note(std::string("text ") + Name(panel) + " " + text);
    }
    void Paint(TPanel panel, TLight light) override {
        Lights[static_cast<int>(panel)] = light;
        Note(std::string("paint ") + Name(panel) + " " + Name(light));
    }
    void SetButtonText(TButton button, const std::string& text) override {
        ButtonTexts[static_cast<int>(button)] = text;
    }
    void EnableButton(TButton button, bool enabled) override {
        Enabled[static_cast<int>(button)] = enabled;
    }
    void EnablePortBox(bool enabled) override { PortBoxEnabled = enabled; }
    std::string PortBoxText() const override { return PortText; }
    void SetPortBoxText(const std::string& text) override { PortText = text; }
    void SetPortList(const std::vector<SerialPortInfo>& ports) override {
        Ports = ports;
        ++PortListFills;
    }
    void SetBarRange(int maximum) override { BarMaximum = maximum; }
    void SetBarPosition(int position) override {
        BarPosition = position;
        if (BarShown)
            BarPositions.push_back(position);
    }
    void ShowBar(bool shown) override { BarShown = shown; }
    void StartTimer1() override { TimerRunning = true; }
    void StopTimer1() override { TimerRunning = false; }
    void Tell(const std::string& text) override {
        Note("tell " + text);
        Messages.push_back(text);
        if (OnTell)
            OnTell(text);
    }
    bool Ask(const std::string& text) override {
        Note("ask " + text);
        Questions.push_back(text);
        return Answer && Answer(text);
    }
    TFAbout* CreateAbout() override { return new RecordingAbout(); }

    TLight Light(TPanel panel) const { return Lights[static_cast<int>(panel)]; }
    const std::string& Text(TPanel panel) const { return PanelTexts[static_cast<int>(panel)]; }
    bool IsEnabled(TButton button) const { return Enabled[static_cast<int>(button)]; }

    // Main thread: serves hand-offs, with the idle event after each batch and a tick of Timer1
    // every 20 ms while it runs, until done() or timeout; returns done().
    bool Run(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = testsupport::kPatience) {
        auto next = std::chrono::steady_clock::now();
        return testsupport::WaitFor(
            [&] {
                if (done() || !FForm)
                    return done();
                FForm->UpdateProgress();
                if (TimerRunning && std::chrono::steady_clock::now() >= next) {
                    next += std::chrono::milliseconds(20);
                    FForm->Timer1Timer();
                }
                return done();
            },
            timeout);
    }

    std::string Caption;
    std::array<std::string, kPanelCount> PanelTexts;
    std::array<TLight, kPanelCount> Lights;
    std::array<std::string, kButtonCount> ButtonTexts;
    std::array<bool, kButtonCount> Enabled{true, true, true, true};
    bool PortBoxEnabled = false;
    std::string PortText;
    std::vector<SerialPortInfo> Ports;
    int PortListFills = 0;
    int BarMaximum = 0;
    int BarPosition = 0;
    bool BarShown = false;
    std::vector<int> BarPositions; // the positions set while the bar showed
    bool TimerRunning = true;      // running from creation
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::function<bool(const std::string&)> Answer; // No when unset
    std::function<void(const std::string&)> OnTell;
    std::vector<std::string> Calls; // the texts and paints, in order

  private:
    void Note(std::string call) { Calls.push_back(std::move(call)); }
};

} // namespace formtest
