// The main window Form1: the update wizard with its six step panels, the port box, the progress
// bar and the buttons. It runs one update engine, whose state every party of an update reads and
// moves on; the window's state operations forward to it. Its creation handler FormCreate is the
// program's start-up.
#pragma once

#include "engine/UpdateEngine.h"
#include "image/UDaneBina.h"
#include "protocol/UStates.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TImage;
namespace korvo::app {
class TPortBox;
}

// The texts the window shows. \r starts a new line in a box.
namespace korvo::texts {
inline constexpr char kCaption[] = "Korvo module firmware update utility";
inline constexpr char kAskAbort[] = "Are you sure to terminate programming ?\r"
                                    "Termintation of programming will make the device unusable !";
inline constexpr char kSelectPort[] = "Select COM port";
inline constexpr char kCompleted[] = "Flash programming completed";
inline constexpr char kCompletedOk[] = "Flash programming completed successfully";
// The version prompts; version is the image's version text.
using korvo::engine::texts::AskNewer;
using korvo::engine::texts::AskOlderOrSame;
// The message for a module of another generation; versionNumber 205 names v2.05.
std::string Unsupported(int versionNumber);
} // namespace korvo::texts

// The window's colours: lime marks the current step, red the step that failed.
inline const QColor kLime(0, 255, 0);
inline const QColor kRed(255, 0, 0);
// Every panel's normal colour: the system's colour of button surfaces.
QColor ButtonFace();

class TForm1 : public QWidget, private korvo::engine::TUpdateObserver {
    Q_OBJECT
  public:
    // Main thread. Builds the controls and the window's engine, points Form1 at the new window
    // and runs FormCreate with args, the command line without the program path.
    explicit TForm1(const std::vector<std::string>& args);
    // Main thread. Stops the worker and waits for it, serving its hand-offs, if nobody did yet.
    ~TForm1() override;

    // The window's one update engine: its port, protocol, state and worker.
    korvo::engine::TUpdateEngine& Engine() { return *FEngine; }

    // --- Sequencer state: any thread; the engine serialises it. ---------------------------------
    std::uint8_t GetState() { return FEngine->GetState(); }
    void SetState(std::uint8_t state) { FEngine->SetState(state); }
    void CheckTries(std::int32_t limit) { FEngine->CheckTries(limit); }
    // Main thread, from the reply matcher while FState is stIdentify.
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) {
        FEngine->CheckDeviceVersion(reply, count);
    }
    std::int32_t Tries() { return FEngine->Tries(); }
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
    void ComboBox1Change(int index);
    void Timer1Timer();
    void UpdateProgress();
    void RefreshPortList();
    void ApplyTexts();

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
    std::string FComPort; // the value text of the last accepted C= argument
    QLabel* FActivePanel = nullptr;

    // Controls, named as the window's form names them.
    QWidget* Panel1;
    QLabel* PanelDipSwitch;
    QLabel* PanelRS232;
    QLabel* PanelFndKorvo;
    QLabel* PanelClrMemory;
    QLabel* PanelProg;
    QLabel* PanelKoniecProg;
    QComboBox* ComboBox1;
    korvo::app::TPortBox* PortBox; // the port box's list, its entries and its polling
    QProgressBar* Bar;
    TImage* Image1;
    QWidget* PanelDolny;
    QPushButton* ButDalej;
    QPushButton* ButStop;
    QPushButton* Button1;
    QPushButton* ButInfo;
    QTimer* Timer1;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    void FormCreate(const std::vector<std::string>& args);
    void ReadCommandLine(const std::vector<std::string>& args);
    void Terminate();
    void ClosePort();
    static void Paint(QLabel* panel, const QColor& colour);
    // The engine's reports that the window acts on at once.
    void DeviceIdentified(std::uint8_t status, std::int32_t versionNumber) override;
    void LogLine(const std::string& line) override;

    std::unique_ptr<korvo::engine::TUpdateEngine> FEngine;
    bool FQuitRequested = false;
    bool FSizedToFrame = false;
};

// The program's main window; nullptr while none exists.
extern TForm1* Form1;
// The module's version as a number (1.23 is 123), set by the version check. Main thread only.
extern std::int32_t DeviceVersionNumber;
