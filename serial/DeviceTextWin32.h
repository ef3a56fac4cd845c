// Texts and names for the Win32 serial device: the reason an opening failed in words a person
// can act on, and the path that opens a port.
#pragma once

#include <cstdint>
#include <string>

namespace serial {

// Why an opening failed: what it means for the port, followed by the system's message in
// parentheses. Windows refuses a port in use without saying who holds it.
std::string DescribeOpenError(std::uint32_t code);

// True for the codes that mean no port answers to the name.
bool IsMissingName(std::uint32_t code);

// The path CreateFile opens a port by: "COM10" becomes "\\.\COM10" (ports above COM9 are reached
// only so); a name that already starts with a backslash is kept.
std::wstring PortPath(const std::string& name);

} // namespace serial
