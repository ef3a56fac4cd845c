/*
 * Checks a list of Windows port names by reducing each to one comparable spelling, after turning
 * away names that lead to files or folders.
 */
#include "flash/PortNames.h"

#include <filesystem>
#include <map>

namespace korvo::flash {

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

// The port's name as Windows compares it: without \\.\ in front, in capitals.
std::string Key(const std::string& port) {
    // Searching back from position 0 matches only at the very start, so "\\.\com3" loses four
    // characters and ends as "COM3".
    std::string key = port.rfind(kDevicePrefix, 0) == 0 ? port.substr(4) : port;
    for (char& c : key)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return key;
}

} // namespace

std::string CheckPortNames(const std::vector<std::string>& ports) {
    std::map<std::string, std::string> named; // the first name given for each port
    for (const std::string& port : ports) {
        if (port.rfind(kDevicePrefix, 0) != 0) {
            std::error_code error;
            // With the error code given, a name that is not found yields a status matching neither
            // test below, and passes.
            const auto status = std::filesystem::status(std::filesystem::u8path(port), error);
            if (std::filesystem::is_regular_file(status))
                return port + " is a regular file, not a serial port";
            if (std::filesystem::is_directory(status))
                return port + " is a folder, not a serial port";
        }
        // emplace keeps the first spelling: "COM3" then "com3" is reported as the same device,
        // "COM3" twice as named twice.
        if (const auto [at, added] = named.emplace(Key(port), port); !added)
            return at->second == port
                       ? "the port " + port + " is named twice"
                       : "the ports " + at->second + " and " + port + " are the same device";
    }
    return {};
}

} // namespace korvo::flash
