#include "flash/PortNames.h"

#include "image/FileIo.h"

#include <cstring>

namespace korvo::flash {

namespace {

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
    ByteString bytes;
    std::string reason;
    if (!image::ReadFileBytes(path, bytes, reason, kPortListLimit)) {
        error = "cannot read the port list " + path + ": " + reason;
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    if (text.starts_with(kByteOrderMark))
        text.erase(0, std::strlen(kByteOrderMark));
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // No system takes a NUL in a name: what follows it would be cut off unseen.
        if (line.find('\0') != std::string::npos) {
            error = "the port list " + path + " has a NUL byte on line " + std::to_string(number);
            return false;
        }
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
