// The window program's half of the platform layer: Qt's main loop serves the hand-offs, the
// boxes are Qt dialogs, the terminate request quits the application, and resources come from
// Qt's resource system.
#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::qt {

// Main thread, after the QApplication is made and before any other thread starts: everything
// platform::InitMainThread does, and Qt's loop serving hand-offs, Qt message boxes as the
// default and RequestTerminate quitting the application.
void InitMainThread();

// Main thread, after InitMainThread: the signals that ask a program to end (SIGINT, SIGTERM,
// SIGHUP) quit the application's loop, boxes open included, as closing the main window does.
void QuitOnTerminationSignals();

} // namespace platform::qt

namespace platform {
// The bytes of a Qt resource of the program, or nothing when the program carries no such
// resource.
std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& name);
} // namespace platform
