// The system's serial ports, for the port box of the main window.
#pragma once

#include <QStringList>

// Clears list and fills it with the names of the system's serial ports: on Windows the port
// names under the registry key hardware\devicemap\serialcomm (COM1, ...), elsewhere the device
// paths that Qt's serial port information lists (/dev/ttyS0, /dev/ttyUSB0, ...). Nothing is
// opened. Main thread.
void ListSerialPorts(QStringList& list);
