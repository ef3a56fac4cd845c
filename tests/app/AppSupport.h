// What the utility's tests share: the program started in-process and ended again, the boxes
// answered without a person, waits that keep the main loop running, small image files, and a
// module played by the test itself on a pseudo-terminal.
#pragma once

#include "app/URoot.h"
#include "app/qt/UForm1Qt.h"
#include "app/qt/UProgramQt.h"
#include "image/ImageWriter.h"
#include "platform/Platform.h"
#include "protocol/UDataMod.h"
#include "sim/ModuleSim.h"
#include "tests/support/Boxes.h"
#include "tests/support/MainLoop.h"
#include "tests/support/Patience.h"
#include "tests/support/SimModules.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"
#include "windows/ULog.h"
#include "windows/qt/ULogQt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;

using testsupport::Boxes;
using testsupport::TempDir;

// Main thread: runs the main loop until done() or timeout; returns done().
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = testsupport::kPatience,
                    const std::function<void()>& each = {}) {
    return testsupport::PumpUntil(done, timeout, each);
}

inline void Pump(std::chrono::milliseconds time) {
    WaitFor([] { return false; }, time);
}

// The Qt widgets of the main window and of the log window.
inline TForm1Qt& Window() {
    return static_cast<TForm1Qt&>(Form1->View());
}
inline TForm2Qt& LogWindow() {
    return static_cast<TForm2Qt&>(*Form2);
}

// The colours of the step panels.
inline const QColor kLime(0, 255, 0);
inline const QColor kRed(255, 0, 0);

// The program from its entry's creation steps to its shutdown.
class Program {
  public:
    explicit Program(const std::vector<std::string>& args = {}) {
        Outcome = korvo::app::StartProgram(args);
    }
    ~Program() { korvo::app::EndProgram(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The main window's widgets, and its form.
    TForm1Qt& Form() { return Window(); }
    TForm1& Core() { return *Form1; }
    std::uint8_t State() { return Form1->GetState(); }
    bool WaitState(std::uint8_t state, std::chrono::milliseconds timeout = testsupport::kPatience) {
        return WaitFor([&] { return Form1->GetState() == state; }, timeout);
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Next in stSwitches, the port typed into the box, Next again.
    void ChoosePort(const std::string& path) {
        ASSERT_TRUE(WaitState(stSwitches));
        Click(Form().ButDalej);
        ASSERT_EQ(State(), stPort);
        Form().ComboBox1->lineEdit()->clear();
        QTest::keyClicks(Form().ComboBox1->lineEdit(), QString::fromStdString(path));
        Click(Form().ButDalej);
    }

    korvo::app::TStartOutcome Outcome;
};

inline QColor PanelColour(QLabel* panel) {
    return panel->palette().color(QPalette::Window);
}

using testsupport::ExpectedFlash;
using testsupport::PackSmall;
using testsupport::SmallFirmware;

} // namespace apptest

namespace apptest {

// The progress bar as the user saw it while the main loop ran: the positions it showed.
struct BarWatch {
    std::vector<int> Values;
    void Look() {
        if (Form1 && !Window().Bar->isHidden() &&
            (Values.empty() || Values.back() != Window().Bar->value()))
            Values.push_back(Window().Bar->value());
    }
};

// A failure found by the worker is shown while that thread may still be closing the port.
inline bool PortClosesSoon() {
    return WaitFor([] { return !DataMod->Comm.IsOpen(); });
}

// The lines that the traffic log holds.
inline std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const QString text = LogWindow().Memo1->toPlainText();
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(line.toStdString());
    return lines;
}

using testsupport::Module;

// From the switches step to stDone and the completed view (the module's answer to the finish
// may set stDone before the worker has shown it); the bar's positions are collected on the way.
inline void RunUpdate(Program& program, const std::string& port, BarWatch* bar = nullptr,
                      std::chrono::milliseconds timeout = testsupport::kPatience) {
    program.ChoosePort(port);
    ASSERT_TRUE(WaitFor(
        [&] { return program.State() == stDone && !program.Form().ButStop->isEnabled(); }, timeout,
        [&] {
            if (bar)
                bar->Look();
        }))
        << "state " << int(program.State());
}

} // namespace apptest
