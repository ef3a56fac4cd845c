// The system's serial ports and what the system knows of each, read from sysfs and
// /dev/serial/by-id without opening any port. A stand-in with the interface that tools/PortList
// is getting (SerialPortInfo, ListSerialPortInfo): once that lands, korvo-flash includes it
// instead and this header and its source go. Any thread.
#pragma once

#include <string>
#include <vector>

namespace korvo::flash {

// One serial port. Everything but path may be empty.
struct SerialPortInfo {
    std::string path;         // what opens the port: /dev/ttyUSB0
    std::string description;  // the USB product string, else the driver's name
    std::string manufacturer; // the USB manufacturer string
    std::string serialNumber; // the USB serial number string
    std::string byIdPath;     // the /dev/serial/by-id/... link that leads to path
};

// Where the listing looks; a test lays out trees of its own.
struct SerialPortRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// Every entry of <sys>/class/tty that belongs to a device and has a node <dev>/<name>, less the
// UART placeholders that found no chip (port type 0), in natural order of their paths
// (ttyS2 before ttyS10).
std::vector<SerialPortInfo> ListSerialPortInfo(const SerialPortRoots& roots = {});

} // namespace korvo::flash
