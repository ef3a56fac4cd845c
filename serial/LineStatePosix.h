// The termios side of the POSIX serial device: line-state translation and error reasons.
#pragma once

#include "serial/SerialDevice.h"

#include <string>
#include <termios.h>

namespace serial {

// The one place where an errno becomes words a person can act on. For a refused open, path
// names the device, so that the hint can name the group whose members may open it.
std::string DescribeError(int err, const std::string& path = std::string());

// Reads the line state out of a termios; the baud rate is 0 when it is not one of the table's.
bool LineStateFromTermios(const termios& tio, LineState& state);
// Puts the line state into tio's control flags and speeds, leaving every other flag as it is.
// False for a value or combination that a Win32 driver refuses too.
bool LineStateToTermios(const LineState& state, termios& tio);

} // namespace serial
