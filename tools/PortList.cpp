/*
 * Orders port paths as a person counts and builds the line a port is shown by. NaturalLess walks
 * two strings side by side, digit runs by value and other characters by code. PortDisplayText
 * appends to the path whichever details are filled. Neither keeps any state.
 */
#include "tools/PortList.h"

#include <cstddef>
#include <string_view>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The file name after the last slash or backslash.
std::string LastPart(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && IsDigit(a[iEnd]))
                ++iEnd;
            while (jEnd < b.size() && IsDigit(b[jEnd]))
                ++jEnd;
            // Leading zeros do not count; then the longer run is the larger number.
            std::size_t iSkip = i, jSkip = j;
            // Stops before the run's last digit, so "000" still leaves "0" to compare.
            while (iSkip + 1 < iEnd && a[iSkip] == '0')
                ++iSkip;
            while (jSkip + 1 < jEnd && b[jSkip] == '0')
                ++jSkip;
            const std::string_view x(a.data() + iSkip, iEnd - iSkip);
            const std::string_view y(b.data() + jSkip, jEnd - jSkip);
            // Digits are compared as text, so no run is too long to fit a number: for ttyS2 and
            // ttyS10 the lengths 1 and 2 already decide.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // The string that ends first sorts first: "COM" before "COM1".
    if (i < a.size() || j < b.size())
        return j < b.size();
    return a < b; // equal but for leading zeros: any fixed order
}

std::string PortDisplayText(const SerialPortInfo& port) {
    std::string text = port.path;
    std::string about = port.description;
    // A maker equal to the description is not repeated; without a description it stands alone,
    // without brackets.
    if (!port.manufacturer.empty() && port.manufacturer != port.description)
        about += about.empty() ? port.manufacturer : " (" + port.manufacturer + ")";
    if (!about.empty())
        text += " — " + about;
    if (!port.byIdPath.empty())
        text += ", by-id: " + LastPart(port.byIdPath);
    return text;
}
