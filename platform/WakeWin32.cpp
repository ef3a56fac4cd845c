#include "Wake.h"

#include "platform/Platform.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// A manual-reset event: it stays set from Wake until the main thread's DrainWake.
HANDLE gWakeEvent = nullptr;
// The window that a wake posts to, and whether a posted wake waits for ServeHandOffs.
std::atomic<HWND> gWakeWindow{nullptr};
UINT gWakeMessage = 0;
std::atomic<bool> gWakePosted{false};

} // namespace

void MakeWake() {
    if (!gWakeEvent)
        gWakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void Wake() {
    if (gWakeEvent)
        SetEvent(gWakeEvent);
    if (const HWND window = gWakeWindow.load(); window && !gWakePosted.exchange(true))
        PostMessageW(window, gWakeMessage, 0, 0);
}

void DrainWake() {
    if (gWakeEvent)
        ResetEvent(gWakeEvent);
    gWakePosted = false;
}

void PostWakeTo(void* window, unsigned message) {
    gWakeMessage = message;
    gWakePosted = false;
    gWakeWindow = static_cast<HWND>(window);
}

void WaitWake(int ms) {
    if (!gWakeEvent) {
        Sleep(ms);
        return;
    }
    WaitForSingleObject(gWakeEvent, static_cast<DWORD>(ms));
}

void* WakeEvent() {
    return gWakeEvent;
}

} // namespace platform
