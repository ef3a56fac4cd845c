#include "flash/PortNames.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace korvo::flash {

namespace {

// Where the serial port looks for a name that is not found as given.
constexpr char kDeviceFolder[] = "/dev/";

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// What stat says of the name the serial port would open; nothing when neither name exists.
std::optional<struct stat> Look(const std::string& port) {
    struct stat info {};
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
    return "a block device";
}

} // namespace

bool ReadPortsFile(const std::string& path, std::vector<std::string>& ports, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the port list " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        if (!line.empty() && line[0] != '#')
            ports.push_back(line);
    }
    if (file.bad()) {
        error = "cannot read the port list " + path;
        return false;
    }
    return true;
}

std::string CheckPortNames(const std::vector<std::string>& ports) {
    // The first name given for each device, and for each missing name.
    std::map<dev_t, std::string> devices;
    std::map<std::string, std::string> missing;
    for (const std::string& port : ports) {
        const std::optional<struct stat> info = Look(port);
        if (!info) {
            const std::string key =
                port.find('/') == std::string::npos ? kDeviceFolder + port : port;
            if (const auto [at, added] = missing.emplace(key, port); !added)
                return "the port " + port + " is named twice";
            continue;
        }
        if (!S_ISCHR(info->st_mode))
            return port + " is " + Kind(info->st_mode) + ", not a serial port";
        if (const auto [at, added] = devices.emplace(info->st_rdev, port); !added)
            return at->second == port
                       ? "the port " + port + " is named twice"
                       : "the ports " + at->second + " and " + port + " are the same device";
    }
    return {};
}

std::string SafeFileName(const std::string& port) {
    std::string name;
    for (const char c : port) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        name += plain ? c : '_';
    }
    // No leading separator's stand-in, and never a name that starts with a dot (hidden, "..").
    while (!name.empty() && (name[0] == '_' || name[0] == '.'))
        name.erase(0, 1);
    return name.empty() ? "port" : name;
}

} // namespace korvo::flash
