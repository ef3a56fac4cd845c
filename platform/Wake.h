// The signal that wakes the main thread for a hand-off or a NotifyMain: an eventfd on POSIX
// (WakePosix.cpp), an event object on Windows (WakeWin32.cpp). Other threads only set it, so they
// never call into whatever serves the main loop. Private to korvo_platform.
#pragma once

namespace platform {

// Makes the signal once; later calls do nothing.
void MakeWake();
// Any thread: sets the signal. Nothing happens before MakeWake.
void Wake();
// Main thread: clears the signal. WaitWake (Platform.h) waits for it and leaves it as it is.
void DrainWake();

} // namespace platform
