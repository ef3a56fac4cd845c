/*
 * Answers questions about port names from the file system, and asks the system's port list only
 * for adapter details. The list check, the existence test and the device text share one stat
 * lookup, so they agree on which node a name means. Nothing here opens a port or keeps state
 * between calls, so an answer holds only for the moment of the call.
 */
#include "flash/PortNames.h"

#include "flash/Json.h"
#include "tools/PortList.h"

#include <algorithm>
#include <climits>

#include <cstdlib>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace korvo::flash {

namespace {

// Where the serial port looks for a name that is not found as given.
constexpr char kDeviceFolder[] = "/dev/";

// What stat says of the name the serial port would open; nothing when neither name exists.
std::optional<struct stat> Look(const std::string& port) {
    struct stat info {};
    // The name as given wins: "ttyS0" means an entry of that name in the working directory before
    // it means /dev/ttyS0. stat follows links, so a by-id link yields its target's data.
    if (stat(port.c_str(), &info) == 0)
        return info;
    if (stat((kDeviceFolder + port).c_str(), &info) == 0)
        return info;
    return std::nullopt;
}

std::string Kind(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    // What remains once the caller has ruled out character devices, as stat never reports a link
    // itself.
    return "a block device";
}

} // namespace

TAdapter AdapterOf(const std::string& port) {
    const auto real = [](const std::string& path) {
        char* resolved = realpath(path.c_str(), nullptr);
        std::string text = resolved ? resolved : "";
        // realpath allocates the text, or returns null when the path does not resolve; free
        // accepts both.
        std::free(resolved);
        return text;
    };
    const std::string device = real(port);
    if (device.empty())
        return {};
    for (const SerialPortInfo& info : ListSerialPortInfo())
        if (real(info.path) == device)
            return {info.byIdPath, info.serialNumber};
    return {};
}

std::string CheckPortNames(const std::vector<std::string>& ports) {
    // The first name given for each device, and for each missing name.
    std::map<dev_t, std::string> devices;
    std::map<std::string, std::string> missing;
    for (const std::string& port : ports) {
        if (port.size() >= PATH_MAX)
            return "the port name " + VisibleText(port.substr(0, 40)) + "... is longer than " +
                   std::to_string(PATH_MAX - 1) + " bytes, which the system does not take";
        // The last part has no slash after it, so min turns npos into the size: "/dev/ttyS0" gives
        // parts of 0, 3 and 5 bytes.
        for (std::size_t start = 0, end; start < port.size(); start = end + 1) {
            end = std::min(port.find('/', start), port.size());
            if (end - start > NAME_MAX)
                return "a part of the port name " + VisibleText(port.substr(0, 40)) +
                       "... is longer than " + std::to_string(NAME_MAX) +
                       " bytes, which the system does not take";
        }
        const std::optional<struct stat> info = Look(port);
        if (!info) {
            // A missing name has no device number to compare, so "ttyS9" is keyed as "/dev/ttyS9"
            // and clashes with that spelling.
            const std::string key =
                port.find('/') == std::string::npos ? kDeviceFolder + port : port;
            if (const auto [at, added] = missing.emplace(key, port); !added)
                return "the port " + port + " is named twice";
            continue;
        }
        if (!S_ISCHR(info->st_mode))
            return port + " is " + Kind(info->st_mode) + ", not a serial port";
        // st_rdev is the device the node stands for; st_dev would be the file system holding it,
        // alike for unrelated ports.
        if (const auto [at, added] = devices.emplace(info->st_rdev, port); !added)
            return at->second == port
                       ? "the port " + port + " is named twice"
                       : "the ports " + at->second + " and " + port + " are the same device";
    }
    return {};
}

bool PortExists(const std::string& port) {
    return Look(port).has_value();
}

std::string PortDevice(const std::string& port) {
    const std::optional<struct stat> info = Look(port);
    // The inode can tell a node made anew from an earlier one with the same device number.
    return info ? std::to_string(info->st_rdev) + ":" + std::to_string(info->st_ino) : "";
}

} // namespace korvo::flash
