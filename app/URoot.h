// The main window Form1: the update wizard with its six step panels, the port box, the progress
// bar and the buttons, and the sequencer's state that every party of an update reads and moves
// on. Its creation handler FormCreate is the program's start-up.
#pragma once

#include "app/UStates.h"
#include "image/UDaneBina.h"

#include <QColor>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TImage;
class TMyThr;
namespace korvo::app {
class TPortBox;
}

// The texts the window shows. \r starts a new line in a box.
namespace korvo::texts {
inline constexpr char kCaption[] = "Korvo module firmware update utility";
inline constexpr char kAskAbort[] = "Are you sure to terminate programming ?\r"
                                    "Termintation of programming will make the device unusable !";
inline constexpr char kSelectPort[] = "Select COM port";
inline constexpr char kNoDevice[] = "brak urządzenia";
inline constexpr char kFailedErase[] = "No answer from the device while erasing memory";
inline constexpr char kFailedEnd[] = "No answer from the device at the end of programming";
inline constexpr char kCompleted[] = "Flash programming completed";
inline constexpr char kCompletedOk[] = "Flash programming completed successfully";
// "No answer from the device while programming record N of M", N counted from 1.
std::string FailedRecord(int number, int count);
// The version prompts; version is the image's version text.
std::string AskOlderOrSame(const std::string& version);
std::string AskNewer(const std::string& version);
// The message for a module of another generation; versionNumber 205 names v2.05.
std::string Unsupported(int versionNumber);
} // namespace korvo::texts

// The window's colours: lime marks the current step, red the step that failed.
inline const QColor kLime(0, 255, 0);
inline const QColor kRed(255, 0, 0);
// Every panel's normal colour: the system's colour of button surfaces.
QColor ButtonFace();

class TForm1 : public QWidget, public TSequencerLink {
    Q_OBJECT
  public:
    // Main thread. Builds the controls, points Form1 at the new window and runs FormCreate with
    // args, the command line without the program path.
    explicit TForm1(const std::vector<std::string>& args);
    // Main thread. Stops the worker and waits for it, serving its hand-offs, if nobody did yet.
    ~TForm1() override;

    // --- Sequencer state: any thread, serialised by one lock. ---------------------------------
    std::uint8_t GetState() override;
    void SetState(std::uint8_t state) override;
    void CheckTries(std::int32_t limit);
    // The worker's forms: they take effect only while FState still holds expected, the state the
    // worker read at the start of its cycle, so a change made meanwhile on the main thread is
    // never overwritten by a stale one. True when it took effect.
    bool SetStateIf(std::uint8_t expected, std::uint8_t state);
    bool CheckTriesIf(std::uint8_t expected, std::int32_t limit);
    // Main thread, from the reply matcher while FState is stIdentify.
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) override;
    std::int32_t Tries();
    std::string ErrorText();

    // --- Display steps of the worker: main thread (the worker hands them over and waits). -----
    void ShowReset();
    void ShowErasing();
    void ShowProgramming();
    void ShowCompleted();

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
    void StopWorker();
    bool HasWorker() const { return FWorker != nullptr; }
    // True once start-up has told the program to quit.
    bool QuitRequested() const { return FQuitRequested; }

    // Start-up's results.
    TImageHeader FHeader;
    std::string FPortName;
    std::string FImagePath;
    std::string FFileVersion;
    std::string FComPort; // the value text of the last accepted C= argument
    QLabel* FActivePanel = nullptr;
    // Position in RecordList of the record being programmed; -1 while none is. Written by the
    // worker (and by start-up and ShowReset), read by the idle handler.
    std::atomic<std::int32_t> FRecordIndex{-1};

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
    // Under FLock: the state change and whether the port must be closed once the lock is gone.
    bool SetStateLocked(std::uint8_t state);
    bool CheckTriesLocked(std::int32_t limit);
    bool Apply(std::optional<std::uint8_t> expected, const std::function<bool()>& change);
    static void ClosePort();
    static void Paint(QLabel* panel, const QColor& colour);

    std::mutex FLock;
    std::uint8_t FState = stReset; // under FLock
    std::int32_t FTries = 0;       // under FLock
    std::string FErrorText;        // under FLock

    std::unique_ptr<TMyThr> FWorker;
    bool FQuitRequested = false;
    bool FSizedToFrame = false;
};

// The program's main window; nullptr while none exists.
extern TForm1* Form1;
// The module's version as a number (1.23 is 123), set by the version check. Main thread only.
extern std::int32_t DeviceVersionNumber;
