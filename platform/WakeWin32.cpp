#include "Wake.h"

#include "platform/Platform.h"

#include <windows.h>

namespace platform {
namespace {

// A manual-reset event: it stays set from Wake until the main thread's DrainWake.
HANDLE gWakeEvent = nullptr;

} // namespace

void MakeWake() {
    if (!gWakeEvent)
        gWakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void Wake() {
    if (gWakeEvent)
        SetEvent(gWakeEvent);
}

void DrainWake() {
    if (gWakeEvent)
        ResetEvent(gWakeEvent);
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
