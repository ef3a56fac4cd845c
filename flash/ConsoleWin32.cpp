#include "flash/Console.h"

#include "platform/Platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <io.h>

namespace korvo::flash {

namespace {

// Set by the console control handler, which Windows runs on a thread of its own.
std::atomic<bool> gStopRequested{false};

// Standard input as a reader thread collects it: neither a pipe nor a console can be waited on
// for whole bytes, so the thread reads and wakes the main loop.
std::mutex gInputLock;
std::string gInput;
bool gInputEnded = false;

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    gStopRequested = true;
    platform::NotifyMain();
    return TRUE;
}

void ReadInput(HANDLE input) {
    char bytes[256];
    for (;;) {
        DWORD got = 0;
        const bool read = ReadFile(input, bytes, sizeof bytes, &got, nullptr) != 0;
        {
            std::lock_guard lock(gInputLock);
            if (read && got > 0)
                gInput.append(bytes, got);
            else
                gInputEnded = true;
        }
        platform::NotifyMain();
        if (!read || got == 0)
            return;
    }
}

bool InputWaiting() {
    std::lock_guard lock(gInputLock);
    return !gInput.empty() || gInputEnded;
}

} // namespace

TWoken WaitForConsole(const TConsole&, bool answers, int timeoutMs) {
    TWoken woken{gStopRequested, answers && InputWaiting()};
    if (!woken.Stop && !woken.Answer) {
        platform::WaitWake(timeoutMs);
        woken = {gStopRequested, answers && InputWaiting()};
    }
    return woken;
}

void TakeStop(const TConsole&) {
    gStopRequested = false;
}

int ReadAnswerBytes(const TConsole&, char* bytes, int size) {
    std::lock_guard lock(gInputLock);
    if (gInput.empty())
        return gInputEnded ? 0 : -1;
    const std::size_t taken = std::min(gInput.size(), static_cast<std::size_t>(size));
    std::memcpy(bytes, gInput.data(), taken);
    gInput.erase(0, taken);
    return static_cast<int>(taken);
}

std::optional<TConsole> StandardConsole() {
    if (!SetConsoleCtrlHandler(OnControl, TRUE))
        return std::nullopt;
    // Progress is redrawn in place with the terminal's sequences, which a console takes once
    // virtual-terminal processing is on; a console that refuses it (before Windows 10) gets plain
    // lines. The standard streams write UTF-16 to a console (tools/Entry.h).
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const bool terminal = _isatty(_fileno(stdout)) && GetConsoleMode(out, &mode) &&
                          SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input != nullptr && input != INVALID_HANDLE_VALUE)
        std::thread(ReadInput, input).detach();
    else
        gInputEnded = true;
    return TConsole{
        .Out = std::cout,
        .Err = std::cerr,
        .Terminal = terminal,
        .Size =
            [out] {
                CONSOLE_SCREEN_BUFFER_INFO info{};
                if (!GetConsoleScreenBufferInfo(out, &info))
                    return TTerminalSize{};
                return TTerminalSize{info.srWindow.Right - info.srWindow.Left + 1,
                                     info.srWindow.Bottom - info.srWindow.Top + 1};
            },
        .AnswerFd = 0,
        .StopFd = -1,
    };
}

} // namespace korvo::flash
