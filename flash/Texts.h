// The window's version questions, word for word (app/URoot.cpp keeps the window's own copy), on
// one terminal line where the window's box starts a new line.
#pragma once

#include <string>

namespace korvo::flash::texts {

// version: the image's version text, as the window's caption shows it.
inline std::string AskOlderOrSame(const std::string& version) {
    return "Firmware revision (" + version +
           ") is NOT a newer version for this device ! Continue with programming ?";
}

inline std::string AskNewer(const std::string& version) {
    return "Firmware revision (" + version +
           ") is a newer version for this device ! Continue with programming ?";
}

} // namespace korvo::flash::texts
