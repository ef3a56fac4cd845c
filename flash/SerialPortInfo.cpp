/*
 * Lists serial ports by walking the tty class in sysfs and gathering what is known of each device.
 * ListSerialPortInfo makes the map of by-id links once, drops entries without a device, a node or
 * a chip, and fills in the rest from the USB device above the port or its driver. Lookups that
 * fail leave a field empty, or the list itself when the tty folder cannot be read.
 */
#include "flash/SerialPortInfo.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

namespace korvo::flash {

namespace {

namespace fs = std::filesystem;

// Gives an empty text when the file cannot be opened, so callers need not check that an attribute
// exists.
std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// Runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros do not count, so "007" and "7" are equal here and a run of zeros
            // becomes empty, the smallest value.
            const auto za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
            const std::string va = za == std::string::npos ? "" : na.substr(za);
            const std::string vb = zb == std::string::npos ? "" : nb.substr(zb);
            // Without leading zeros the longer number is the larger: "2" comes before "10".
            // Comparing as text also lets runs of any length through without overflow.
            if (va.size() != vb.size())
                return va.size() < vb.size();
            if (va != vb)
                return va < vb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One text has ended: the one with nothing left comes first, and two with nothing left are
    // equal.
    return a.size() - i < b.size() - j;
}

// The by-id links under dev, by the name of the node each leads to.
std::map<std::string, std::string> ByIdLinks(const fs::path& dev) {
    std::map<std::string, std::string> links;
    std::error_code error;
    const fs::path folder = dev / "serial" / "by-id";
    // A missing folder sets error and gives an empty range, and so an empty map.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code readError;
        const fs::path target = fs::read_symlink(entry.path(), readError);
        // A link such as "../../ttyUSB0" is filed under "ttyUSB0". When several lead to one node,
        // emplace keeps the first met.
        if (!readError)
            links.emplace(target.filename().string(), entry.path().string());
    }
    return links;
}

// The USB strings of the nearest USB device above the port's device, if it hangs off one.
void ReadUsbStrings(const fs::path& device, SerialPortInfo& info) {
    std::error_code error;
    // The class entry is a link; only the resolved path has the parent devices as its parent
    // folders. The walk ends at the root, or never starts when the path cannot be resolved.
    for (fs::path at = fs::canonical(device, error); !error && at.has_relative_path();
         at = at.parent_path()) {
        // A USB device's folder has idVendor, the folders of its interfaces do not.
        if (fs::exists(at / "idVendor", error)) {
            info.description = ReadLine(at / "product");
            info.manufacturer = ReadLine(at / "manufacturer");
            info.serialNumber = ReadLine(at / "serial");
            return;
        }
    }
}

} // namespace

std::vector<SerialPortInfo> ListSerialPortInfo(const SerialPortRoots& roots) {
    std::vector<SerialPortInfo> ports;
    const fs::path dev = roots.dev;
    const std::map<std::string, std::string> byId = ByIdLinks(dev);
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(roots.sys) / "class" / "tty", error)) {
        const std::string name = entry.path().filename().string();
        const fs::path device = entry.path() / "device";
        std::error_code lookError;
        if (!fs::exists(device, lookError) || !fs::exists(dev / name, lookError))
            continue;
        // A UART placeholder that found no chip reports the port type 0.
        if (ReadLine(entry.path() / "type") == "0")
            continue;
        // The link's target ends in the driver's name; it describes ports without a USB product
        // string.
        const fs::path driver = fs::read_symlink(device / "driver", lookError);
        const std::string driverName = lookError ? std::string() : driver.filename().string();
        SerialPortInfo info;
        info.path = (dev / name).string();
        ReadUsbStrings(device, info);
        if (info.description.empty())
            info.description = driverName;
        if (const auto link = byId.find(name); link != byId.end())
            info.byIdPath = link->second;
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(a.path, b.path);
    });
    return ports;
}

} // namespace korvo::flash
