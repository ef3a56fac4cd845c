#include "flash/PortNames.h"

#include "tools/Files.h"
#include "tools/PortList.h"

#include <map>
#include <optional>

#include <windows.h>

namespace korvo::flash {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

// The port's name as Windows compares it: without \\.\ in front, in capitals.
std::string Key(const std::string& port) {
    std::string key = port.rfind(kDevicePrefix, 0) == 0 ? port.substr(4) : port;
    for (char& c : key)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return key;
}

// The system's entry for the port, if the system lists it now (an adapter plugged in).
std::optional<SerialPortInfo> Listed(const std::string& port) {
    for (SerialPortInfo& info : ListSerialPortInfo())
        if (Key(info.path) == Key(port))
            return std::move(info);
    return std::nullopt;
}

} // namespace

// Windows gives no by-id names; the USB serial number comes from SetupAPI where it knows it.
TAdapter AdapterOf(const std::string& port) {
    const std::optional<SerialPortInfo> info = Listed(port);
    return info ? TAdapter{{}, info->serialNumber} : TAdapter{};
}

std::string CheckPortNames(const std::vector<std::string>& ports) {
    std::map<std::string, std::string> named; // the first name given for each port
    for (const std::string& port : ports) {
        // A device's name goes to CreateFileW whole; MAX_PATH bounds it without the long-path
        // prefix.
        if (port.size() >= MAX_PATH)
            return "the port name " + port.substr(0, 40) + "... is longer than " +
                   std::to_string(MAX_PATH - 1) + " characters, which the system does not take";
        if (port.rfind(kDevicePrefix, 0) != 0) {
            const files::TKind kind = files::KindOf(port);
            if (kind == files::TKind::File)
                return port + " is a regular file, not a serial port";
            if (kind == files::TKind::Folder)
                return port + " is a folder, not a serial port";
        }
        if (const auto [at, added] = named.emplace(Key(port), port); !added)
            return at->second == port
                       ? "the port " + port + " is named twice"
                       : "the ports " + at->second + " and " + port + " are the same device";
    }
    return {};
}

bool PortExists(const std::string& port) {
    return Listed(port).has_value();
}

// A COM name belongs to one port for as long as it is listed.
std::string PortDevice(const std::string& port) {
    return PortExists(port) ? Key(port) : std::string();
}

} // namespace korvo::flash
