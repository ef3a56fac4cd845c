// What the korvo-flash tests share: small images, simulated modules on pseudo-terminals, a run
// in-process with its output caught, and its JSON Lines parsed by a parser of its own (Qt's).
#pragma once

#include "flash/CommandLine.h"
#include "flash/Program.h"
#include "image/ImageWriter.h"
#include "sim/ModuleSim.h"
#include "tests/support/SimModules.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace flashtest {

using testsupport::ExpectedFlash;
using testsupport::TempDir;

// A firmware of version v.vv (130 is 1.30): the information block, then `records` records of
// recordSize bytes in bank 1, and one record in bank 2.
inline korvo::image::TFirmwareMemory Firmware(int version, int records = 3, int recordSize = 48) {
    return testsupport::SmallFirmware(
        static_cast<std::uint8_t>(version / 100), static_cast<std::uint8_t>(version / 10 % 10),
        static_cast<std::uint8_t>(version % 10),
        std::vector<int>(static_cast<std::size_t>(records), recordSize));
}

// The image of memory with the version text "VVV EN".
inline ByteString Image(const korvo::image::TFirmwareMemory& memory, int version) {
    return testsupport::PackSmall(memory, std::to_string(version) + " EN");
}

using testsupport::Module;

struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
    std::vector<QJsonObject> Events; // the JSON Lines, when --json was given
    // Every event of port, in order.
    std::vector<QJsonObject> Of(const std::string& port) const {
        std::vector<QJsonObject> events;
        for (const QJsonObject& event : Events)
            if (event.value("port").toString().toStdString() == port)
                events.push_back(event);
        return events;
    }
    // The last event of port (its result once the run is over).
    QJsonObject Result(const std::string& port) const {
        const std::vector<QJsonObject> events = Of(port);
        return events.empty() ? QJsonObject() : events.back();
    }
    QJsonObject Summary() const { return Events.empty() ? QJsonObject() : Events.back(); }
};

// Parses args (without the program's name) and runs them in-process, on the test's main thread;
// terminal: the output is a terminal of that size. Every line of a --json run must parse as an
// object.
inline TRun RunFlash(const std::vector<std::string>& args, int answerFd = -1, int stopFd = -1,
                     std::optional<korvo::flash::TTerminalSize> terminal = std::nullopt) {
    std::vector<const char*> argv{"korvo-flash"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    const korvo::flash::TParseResult parsed =
        korvo::flash::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    TRun run;
    if (!parsed.Ok()) {
        run.Status = korvo::flash::kExitUsage;
        run.Err = parsed.Error;
        return run;
    }
    std::ostringstream out, err;
    const korvo::flash::TConsole console{
        .Out = out,
        .Err = err,
        .Terminal = terminal.has_value(),
        .Size = [terminal] { return terminal.value_or(korvo::flash::TTerminalSize{}); },
        .AnswerFd = answerFd,
        .StopFd = stopFd};
    run.Status = korvo::flash::Run(parsed.Options, console);
    run.Out = out.str();
    run.Err = err.str();
    if (parsed.Options.Json) {
        std::istringstream lines(run.Out);
        for (std::string line; std::getline(lines, line);) {
            QJsonParseError error;
            const QJsonDocument document =
                QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            EXPECT_TRUE(document.isObject()) << line << ": " << error.errorString().toStdString();
            run.Events.push_back(document.object());
        }
    }
    return run;
}

inline int LineCount(const std::string& path) {
    std::ifstream file(path);
    int lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

// Waits until the file holds lines lines; false when the time is up.
inline bool WaitForLines(const std::string& path, int lines, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (LineCount(path) < lines) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::string Text(const QJsonObject& event, const char* key) {
    return event.value(key).toString().toStdString();
}

} // namespace flashtest
