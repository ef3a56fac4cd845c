// The ports a run names: lists read from files, the checks made before anything is opened, and
// the file names derived from a port's name. Main thread.
#pragma once

#include <string>
#include <vector>

namespace korvo::flash {

// Appends the ports listed in path, one a line: UTF-16 text (little or big endian) by its
// byte-order mark, as Windows tools save it, else UTF-8 with or without a byte-order mark;
// '#' at the start of a line or after a blank starts a comment, blanks around a name are dropped,
// and empty lines are skipped. False, with error set (the system's reason included), when the
// file cannot be read or a line holds a NUL byte.
bool ReadPortsFile(const std::string& path, std::vector<std::string>& ports, std::string& error);

// What the system tells of the adapter behind a port: its /dev/serial/by-id name and its USB
// serial number; empty where it tells nothing (a pseudo-terminal, a built-in port).
struct TAdapter {
    std::string ById;
    std::string Serial;
};
TAdapter AdapterOf(const std::string& port);

// Refuses a list that would send to one device twice, that names something other than a device,
// or a name longer than the system takes (a path, or one of its parts), before any port is opened;
// returns why (one line), or an empty text when the list is good. A name is looked up as the serial
// port opens it: as given, then under /dev/. Names that lead to the same device (a by-id link and
// its target) count as the same port. A name that does not exist passes: its own update fails, and
// the others go on. On Windows a name is the port's (COM3), with or without the \\.\ in front and
// in any case; a name that leads to a file or a folder is refused.
std::string CheckPortNames(const std::vector<std::string>& ports);

// Whether a device answers to the name, as given or under /dev/ (an adapter that is plugged in).
bool PortExists(const std::string& port);

// Which device the name leads to now, as a text that changes when the name is given to another
// device (an adapter replugged where its /dev/serial/by-id link now leads elsewhere); empty when
// none answers to it.
std::string PortDevice(const std::string& port);

// A file name for port that holds no path separator and no character a shell would trip over:
// "/dev/serial/by-id/usb-FTDI_A1-if00" gives "dev_serial_by-id_usb-FTDI_A1-if00", "COM3" gives
// "COM3" (Windows opens "COM3.log" as a file: tools/Files.h).
std::string SafeFileName(const std::string& port);

} // namespace korvo::flash
