/*
 * Puts a Win32 error code from a failed open into words and turns a port name into the path to
 * open. DescribeOpenError leaves the missing-port codes to IsMissingName, so both agree on them.
 */
#include "serial/DeviceTextWin32.h"
#include "tools/WinText.h"

#include <windows.h>

namespace serial {
bool IsMissingName(std::uint32_t code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

std::string DescribeOpenError(std::uint32_t code) {
    std::string reason;
    // A code that fits none of these groups returns the system's message alone, without
    // parentheses.
    if (IsMissingName(code))
        reason = "there is no such port";
    else if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
        reason = "the port is in use by another program (Windows does not say which)";
    else if (code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_GEN_FAILURE ||
             code == ERROR_BAD_COMMAND || code == ERROR_DEVICE_REMOVED)
        reason = "the device is not connected";
    else if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
             code == ERROR_INVALID_HANDLE)
        reason = "this is not a serial port";
    else
        return wintext::SystemMessage(code);
    return reason + " (" + wintext::SystemMessage(code) + ")";
}

// A leading forward slash also keeps the name as it is; an empty name yields the bare prefix.
std::wstring PortPath(const std::string& name) {
    std::wstring wide = wintext::Wide(name);
    if (!wide.empty() && (wide[0] == L'\\' || wide[0] == L'/'))
        return wide;
    return L"\\\\.\\" + wide;
}

} // namespace serial
