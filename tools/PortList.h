// The system's serial ports and what the system knows of each, for the port box of the main
// window and for the command line. Nothing is opened: the listing reads what the system
// publishes (sysfs and /dev/serial/by-id on Linux, the registry on Windows). Any thread.
#pragma once

#include <string>
#include <vector>

// One serial port. Everything but path may be empty.
struct SerialPortInfo {
    std::string path;         // what opens the port: /dev/ttyUSB0, COM3
    std::string description;  // the USB product string, else the driver's name
    std::string manufacturer; // the USB manufacturer string
    std::string serialNumber; // the USB serial number string
    std::string byIdPath;     // the /dev/serial/by-id/... link that leads to path
    bool operator==(const SerialPortInfo&) const = default;
};

// Where the Linux listing looks; a test lays out trees of its own. Windows ignores them.
struct SerialPortRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

// The serial ports in natural order of their paths (ttyS2 before ttyS10). On Linux: every
// entry of <sys>/class/tty that belongs to a device and has a node <dev>/<name>, less the 8250
// driver's placeholders that found no UART (type 0). On Windows: the port names under the
// registry key HARDWARE\DEVICEMAP\SERIALCOMM, each described by its friendly name, maker and USB
// serial number where SetupAPI knows them, else by its driver's device name.
std::vector<SerialPortInfo> ListSerialPortInfo(const SerialPortRoots& roots = {});

// One line a person recognises the port by, starting with its path:
// "/dev/ttyUSB0 — FT232R USB UART (FTDI), by-id: usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0".
std::string PortDisplayText(const SerialPortInfo& port);

// Natural order: runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b);
