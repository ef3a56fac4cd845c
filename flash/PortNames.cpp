#include "flash/PortNames.h"

#include "tools/PortList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::flash {

namespace {

// Where the serial port looks for a name that is not found as given.
constexpr char kDeviceFolder[] = "/dev/";
// A port list is a few lines; anything far larger is not one.
constexpr std::size_t kPortListLimit = 1 << 20;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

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
    const auto fail = [&](int err) {
        error = "cannot read the port list " + path + ": " + std::strerror(err);
        return false;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int err = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(fd);
        return fail(err);
    }
    std::string text;
    char bytes[4096];
    ssize_t n;
    while ((n = read(fd, bytes, sizeof bytes)) > 0 && text.size() < kPortListLimit)
        text.append(bytes, static_cast<std::size_t>(n));
    const int err = errno;
    close(fd);
    if (n < 0)
        return fail(err);
    if (text.size() >= kPortListLimit)
        return fail(EFBIG);
    if (text.starts_with(kByteOrderMark))
        text.erase(0, std::strlen(kByteOrderMark));
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        for (std::size_t hash = line.find('#'); hash != std::string::npos;
             hash = line.find('#', hash + 1)) {
            if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
                line.resize(hash);
                break;
            }
        }
        line = Trim(line);
        if (!line.empty())
            ports.push_back(line);
    }
    return true;
}

TAdapter AdapterOf(const std::string& port) {
    const auto real = [](const std::string& path) {
        char* resolved = realpath(path.c_str(), nullptr);
        std::string text = resolved ? resolved : "";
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

bool PortExists(const std::string& port) {
    return Look(port).has_value();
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
