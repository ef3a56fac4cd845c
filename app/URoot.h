// The main window Form1: the update wizard with its six step panels, the port box, the progress
// bar and the buttons. Every decision of the window is made here, without a toolkit: which step
// is lit or red, which button is enabled, what the port box lists and shows, the boxes and their
// answers, the command line and the image loaded at start-up. A toolkit's widgets show it through
// a TFormView. The window runs one update engine, whose state every party of an update reads and
// moves on; the window's state operations forward to it. Its creation handler FormCreate is the
// program's start-up.
#pragma once

#include "app/UFormView.h"
#include "engine/UpdateEngine.h"
#include "image/UDaneBina.h"
#include "protocol/UStates.h"
#include "tools/PortList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TForm1 : private korvo::engine::TUpdateObserver {
  public:
    // Main thread. Makes the window's engine, attaches view (which must outlive the form), points
    // Form1 at the new form and runs FormCreate with args, the command line without the program
    // path.
    TForm1(TFormView& view, const std::vector<std::string>& args);
    // Main thread. Stops the worker and waits for it, serving its hand-offs, if nobody did yet.
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    TFormView& View() { return FView; }
    // The window's one update engine: its port, protocol, state and worker.
    korvo::engine::TUpdateEngine& Engine() { return *FEngine; }

    // --- Sequencer state: any thread; the engine serialises it. ---------------------------------
    std::uint8_t GetState() { return FEngine->GetState(); }
    void SetState(std::uint8_t state) { FEngine->SetState(state); }
    // Main thread, from the reply matcher while FState is stIdentify.
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) {
        FEngine->CheckDeviceVersion(reply, count);
    }
    std::string ErrorText() { return FEngine->ErrorText(); }

    // --- Display steps of the worker: main thread (the worker hands them over and waits). -----
    void ShowReset() override;
    void ShowErasing() override;
    void ShowProgramming() override;
    void ShowCompleted() override;

    // --- Handlers: main thread. ----------------------------------------------------------------
    void ButDalejClick();
    void ButStopClick();
    void Button1Click();
    void ButInfoClick();
    // An entry of the port list was picked; port is its path.
    void ComboBox1Change(const std::string& port);
    void Timer1Timer();
    // The idle event: the main thread's queue has run empty.
    void UpdateProgress();
    void RefreshPortList();
    // Timer1Timer's look at the system's ports: while the port step shows, the list follows
    // adapters being plugged in and pulled out, refilled only when the listing differs from the
    // one shown.
    void PollPortList();
    void ApplyTexts();
    // The main window is being closed: the program ends, in any state.
    void FormClose();

    // Where the port list looks for the system's ports (tests lay out trees of their own).
    void SetPortRoots(const SerialPortRoots& roots) { FPortRoots = roots; }
    // Main thread: sets the worker's stop flag and waits until its loop has ended, serving its
    // hand-offs meanwhile. Idempotent.
    void StopWorker() { FEngine->Stop(); }
    bool HasWorker() const { return FEngine->Running(); }
    // True once start-up has told the program to quit.
    bool QuitRequested() const { return FQuitRequested; }

    // Start-up's results.
    TImageHeader FHeader;
    std::string FPortName;
    std::string FImagePath;
    std::string FFileVersion;
    // The step panel that a failure paints red; none at start-up.
    std::optional<TPanel> FActivePanel;

  private:
    void FormCreate(const std::vector<std::string>& args);
    void ReadCommandLine(const std::vector<std::string>& args);
    void Terminate();
    void ShowPorts(std::vector<SerialPortInfo> ports);
    void LogLine(const std::string& line) override;

    TFormView& FView;
    std::unique_ptr<korvo::engine::TUpdateEngine> FEngine;
    SerialPortRoots FPortRoots;
    std::vector<SerialPortInfo> FShownPorts;
    // What Bar shows, as the idle handler last set it.
    bool FBarShown = false;
    int FBarPosition = 0;
    bool FQuitRequested = false;
};

// The program's main window; nullptr while none exists.
extern TForm1* Form1;
