// What the utility's tests share: the program started in-process and ended again, the boxes
// answered without a person, waits that keep the main loop running, small image files, and a
// module played by the test itself on a pseudo-terminal.
#pragma once

#include "app/UProgram.h"
#include "app/URoot.h"
#include "image/ImageWriter.h"
#include "platform/Platform.h"
#include "protocol/UDataMod.h"
#include "sim/ModuleSim.h"
#include "tests/support/MainLoop.h"
#include "windows/ULog.h"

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

// Answers the boxes: every text is kept; a question is answered by Answer (No when unset).
class Boxes : public platform::MessageHandler {
  public:
    Boxes() { platform::SetMessageHandler(this); }
    ~Boxes() override { platform::SetMessageHandler(nullptr); }

    void Message(const std::string& text) override { Messages.push_back(text); }
    bool Ask(const std::string& text) override {
        Questions.push_back(text);
        return Answer ? Answer(text) : false;
    }

    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::function<bool(const std::string&)> Answer;
};

// Main thread: runs the main loop until done() or timeout; returns done().
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s,
                    const std::function<void()>& each = {}) {
    return testsupport::PumpUntil(done, timeout, each);
}

inline void Pump(std::chrono::milliseconds time) {
    WaitFor([] { return false; }, time);
}

// The program from its entry's creation steps to its shutdown.
class Program {
  public:
    explicit Program(const std::vector<std::string>& args = {}) {
        Outcome = korvo::app::StartProgram(args);
    }
    ~Program() { korvo::app::EndProgram(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    TForm1& Form() { return *Form1; }
    std::uint8_t State() { return Form1->GetState(); }
    bool WaitState(std::uint8_t state, std::chrono::milliseconds timeout = 10s) {
        return WaitFor([&] { return Form1->GetState() == state; }, timeout);
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Next in stSwitches, the port typed into the box, Next again.
    void ChoosePort(const std::string& path) {
        ASSERT_TRUE(WaitState(stSwitches));
        Click(Form1->ButDalej);
        ASSERT_EQ(State(), stPort);
        Form1->ComboBox1->lineEdit()->clear();
        QTest::keyClicks(Form1->ComboBox1->lineEdit(), QString::fromStdString(path));
        Click(Form1->ButDalej);
    }

    korvo::app::TStartOutcome Outcome;
};

inline QColor PanelColour(QLabel* panel) {
    return panel->palette().color(QPalette::Window);
}

// A folder of its own for a test's files, removed at the end.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/korvo-app-XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }
    std::string Write(const std::string& name, const ByteString& bytes) const {
        const std::string path = (FPath / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

  private:
    std::filesystem::path FPath;
};

// A small firmware of the given version: the information block and then data in both banks,
// recordSizes[i] bytes for record i (each within 256 and within a bank).
inline korvo::image::TFirmwareMemory SmallFirmware(std::uint8_t v1, std::uint8_t v2,
                                                   std::uint8_t v3,
                                                   std::vector<int> bank1Runs = {64, 40},
                                                   std::vector<int> bank2Runs = {32}) {
    korvo::image::TFirmwareMemory memory;
    std::uint32_t address = 0;
    std::uint8_t value = 0x11;
    const std::uint8_t info[] = {0x4B, 0x56, v1, v2, v3};
    bool first = true;
    for (int run : bank1Runs) {
        for (int i = 0; i < run; ++i, ++address)
            memory.Set(address, first && i < 5 ? info[i] : value++);
        first = false;
        address += 0x100; // a gap ends the run: one record per run
    }
    address = 0x10000;
    for (int run : bank2Runs) {
        for (int i = 0; i < run; ++i, ++address)
            memory.Set(address, value++);
        address += 0x100;
    }
    return memory;
}

inline ByteString PackSmall(const korvo::image::TFirmwareMemory& memory, const std::string& version,
                            const std::string& format = "00") {
    if (format == "00") {
        korvo::image::TPackOptions options;
        options.Version = version;
        options.BuildTime = 1765843200;
        options.Seed = 7;
        return korvo::image::PackImage(memory, options);
    }
    // Another format code: the same records behind a header that carries it.
    ByteString image = korvo::image::EncodeHeader(0x1234, version, "1765843200", format);
    const ByteString packed = PackSmall(memory, version);
    image.insert(image.end(), packed.begin() + 60, packed.end());
    return image;
}

// Both banks as the module's flash must hold them after programming memory.
inline ByteString ExpectedFlash(const korvo::image::TFirmwareMemory& memory) {
    ByteString flash;
    for (const ByteString& bank : memory.Banks())
        flash.insert(flash.end(), bank.begin(), bank.end());
    return flash;
}

} // namespace apptest

namespace apptest {

// The progress bar as the user saw it while the main loop ran: the positions it showed.
struct BarWatch {
    std::vector<int> Values;
    void Look() {
        if (Form1 && !Form1->Bar->isHidden() &&
            (Values.empty() || Values.back() != Form1->Bar->value()))
            Values.push_back(Form1->Bar->value());
    }
};

// The lines that the traffic log holds.
inline std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    const QString text = Form2->Memo1->toPlainText();
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.push_back(line.toStdString());
    return lines;
}

// A simulated module of the given version, reproducible.
inline sim::Options Module(int version, bool noFirmware = false) {
    sim::Options options;
    options.version = version;
    options.noFirmware = noFirmware;
    options.seed = 1;
    return options;
}

// From the switches step to stDone and the completed view (the module's answer to the finish
// may set stDone before the worker has shown it); the bar's positions are collected on the way.
inline void RunUpdate(Program& program, const std::string& port, BarWatch* bar = nullptr,
                      std::chrono::milliseconds timeout = 20s) {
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
