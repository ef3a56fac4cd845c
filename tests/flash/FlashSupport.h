// What the korvo-flash tests share: small images, simulated modules on pseudo-terminals, a run
// in-process with its output caught, and its JSON Lines parsed by a parser of its own (Qt's).
#pragma once

#include "flash/CommandLine.h"
#include "flash/Program.h"
#include "image/ImageWriter.h"
#include "sim/ModuleSim.h"
#include "tests/support/Patience.h"
#include "tests/support/SimModules.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A free port on the loopback address, for the server to take.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

inline int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends request whole and reads the answer until the server closes (at most a minute).
inline std::string Ask(int port, const std::string& request) {
    const int fd = Connect(port);
    if (fd < 0)
        return {};
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char bytes[4096];
    for (pollfd poll_{fd, POLLIN, 0}; poll(&poll_, 1, 60000) > 0;) {
        const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
        if (n <= 0)
            break;
        answer.append(bytes, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

inline std::string Get(int port, const std::string& path) {
    return Ask(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

inline std::string Body(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The station's count of modules updated so far, from its status server (-1: no answer).
inline int UpdatedSoFar(int port) {
    const QJsonDocument json =
        QJsonDocument::fromJson(QByteArray::fromStdString(Body(Get(port, "/status.json"))));
    if (!json.isObject())
        return -1;
    return json.object().value("counts").toObject().value("updated").toInt();
}

inline std::string Text(const QJsonObject& event, const char* key) {
    return event.value(key).toString().toStdString();
}

} // namespace flashtest
