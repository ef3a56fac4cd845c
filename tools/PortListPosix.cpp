// The Linux listing: the tty class of sysfs, the USB device above each port, and the links of
// /dev/serial/by-id. Only attributes and links are read; no device is opened.
#include "tools/PortList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace {

// An attribute's first line without surrounding blanks. Control characters become spaces: the
// strings come from the device and end up on a terminal or in a window.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

bool Contains(const fs::path& file, const std::string& line) {
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);)
        if (text == line)
            return true;
    return false;
}

// The folders from device up to, not including, top.
template <typename Visit> void WalkUp(fs::path device, const fs::path& top, Visit visit) {
    while (device != top && device.has_relative_path()) {
        if (visit(device))
            return;
        device = device.parent_path();
    }
}

// The driver that serves the port. Since Linux 6.5 the serial core puts a port device and a
// controller device (both on the serial-base bus) between the tty and the hardware's device.
std::string DriverName(const fs::path& device, const fs::path& top) {
    std::string name;
    WalkUp(device, top, [&](const fs::path& folder) {
        std::error_code error;
        const fs::path driver = fs::read_symlink(folder / "driver", error);
        if (error || driver.parent_path().parent_path().filename() == "serial-base")
            return false;
        name = driver.filename().string();
        return true;
    });
    return name;
}

std::optional<fs::path> UsbDevice(const fs::path& device, const fs::path& top) {
    std::optional<fs::path> usb;
    WalkUp(device, top, [&](const fs::path& folder) {
        if (Contains(folder / "uevent", "DEVTYPE=usb_device"))
            usb = folder;
        return usb.has_value();
    });
    return usb;
}

// Each device the by-id links lead to, with the first link in name order.
std::map<fs::path, std::string> ByIdLinks(const fs::path& folder) {
    std::map<fs::path, std::string> links;
    std::error_code error;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path());
    std::sort(names.begin(), names.end());
    for (const fs::path& link : names) {
        const fs::path target = fs::canonical(link, error);
        if (!error)
            links.emplace(target, link.string());
    }
    return links;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPortInfo(const SerialPortRoots& roots) {
    const fs::path sys(roots.sys);
    const fs::path dev(roots.dev);
    std::error_code error;
    const fs::path top = fs::canonical(sys, error);
    if (error)
        return {};
    const std::map<fs::path, std::string> byId = ByIdLinks(dev / "serial" / "by-id");

    std::vector<SerialPortInfo> ports;
    for (fs::directory_iterator it(sys / "class" / "tty", error), end; !error && it != end;
         it.increment(error)) {
        const fs::path tty = it->path();
        std::error_code missing;
        // Virtual terminals and the console have no device. One look at the link settles that
        // for most entries; resolving it costs a system call per folder on the way.
        if (!fs::is_symlink(fs::symlink_status(tty / "device", missing)))
            continue;
        const fs::path node = dev / tty.filename();
        if (!fs::exists(node, missing))
            continue;
        const fs::path device = fs::canonical(tty / "device", missing);
        if (missing)
            continue;
        const std::string driver = DriverName(device, top);
        // The 8250 driver registers placeholder ports (ttyS1 to ttyS31 on a PC) whether or not
        // a UART answers; those without one carry type 0, "unknown".
        if (driver == "serial8250" && Attribute(tty / "type") == "0")
            continue;

        SerialPortInfo port;
        port.path = node.string();
        if (const std::optional<fs::path> usb = UsbDevice(device, top)) {
            port.description = Attribute(*usb / "product");
            port.manufacturer = Attribute(*usb / "manufacturer");
            port.serialNumber = Attribute(*usb / "serial");
        }
        if (port.description.empty())
            port.description = driver;
        if (const auto link = byId.find(fs::canonical(node, missing));
            !missing && link != byId.end())
            port.byIdPath = link->second;
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(a.path, b.path);
    });
    return ports;
}
