#include "flash/PortNames.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvo::flash {

namespace {

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The names Windows keeps for its devices, whatever extension follows: a file "COM3.log" cannot
// be made there.
bool IsReservedOnWindows(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
           stem[3] >= '0' && stem[3] <= '9';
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
    if (name.empty())
        return "port";
    return IsReservedOnWindows(name) ? "port-" + name : name;
}

} // namespace korvo::flash
