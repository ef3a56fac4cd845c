// What the korvo-flash tests share: small images, simulated modules on pseudo-terminals, a run
// in-process with its output caught, and its JSON Lines parsed by a parser of its own (Qt's).
#pragma once

#include "flash/CommandLine.h"
#include "flash/Program.h"
#include "image/ImageWriter.h"
#include "sim/ModuleSim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace flashtest {

// A folder of its own for a test's files, removed at the end.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/korvo-flash-test-XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }
    std::string Path(const std::string& name) const { return (FPath / name).string(); }
    std::string Write(const std::string& name, const ByteString& bytes) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string WriteText(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }

  private:
    std::filesystem::path FPath;
};

// A firmware of version v1.v2v3: the information block, then `records` records of recordSize
// bytes in bank 1 (each its own run, so one record each) and one in bank 2.
inline korvo::image::TFirmwareMemory Firmware(int version, int records = 3, int recordSize = 48) {
    korvo::image::TFirmwareMemory memory;
    const std::uint8_t info[] = {0x4B, 0x56, static_cast<std::uint8_t>(version / 100),
                                 static_cast<std::uint8_t>(version / 10 % 10),
                                 static_cast<std::uint8_t>(version % 10)};
    std::uint32_t address = 0;
    std::uint8_t value = 0x21;
    for (int r = 0; r < records; ++r) {
        for (int i = 0; i < recordSize; ++i, ++address)
            memory.Set(address, r == 0 && i < 5 ? info[i] : value++);
        address += 0x100; // a gap ends the run
    }
    for (std::uint32_t i = 0; i < 32; ++i)
        memory.Set(0x10000 + i, value++);
    return memory;
}

// The packed image of Firmware(version, ...), version text "VVV EN".
inline ByteString Image(const korvo::image::TFirmwareMemory& memory, int version) {
    korvo::image::TPackOptions options;
    options.Version = std::to_string(version) + " EN";
    options.BuildTime = 1765843200;
    options.Seed = 7;
    return korvo::image::PackImage(memory, options);
}

// Both banks as the module's flash holds them once programmed.
inline std::vector<std::uint8_t> ExpectedFlash(const korvo::image::TFirmwareMemory& memory) {
    std::vector<std::uint8_t> flash;
    for (const ByteString& bank : memory.Banks())
        flash.insert(flash.end(), bank.begin(), bank.end());
    return flash;
}

// A simulated module in fast timing, reproducible.
inline sim::Options Module(int version, bool noFirmware = false) {
    sim::Options options;
    options.version = version;
    options.noFirmware = noFirmware;
    options.seed = 1;
    return options;
}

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

inline std::string Text(const QJsonObject& event, const char* key) {
    return event.value(key).toString().toStdString();
}

} // namespace flashtest
