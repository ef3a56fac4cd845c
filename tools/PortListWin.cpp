// The Windows listing: each value under HARDWARE\DEVICEMAP\SERIALCOMM maps a driver's device
// name (\Device\Serial0, \Device\VCP0) to the port's name (COM1). A missing key gives no ports.
#include "tools/PortList.h"

#include <windows.h>

#include <algorithm>

namespace {

std::string Utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPortInfo(const SerialPortRoots&) {
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return ports;
    // Value names are at most 16,383 characters; the data are port names.
    wchar_t name[16384];
    wchar_t data[256];
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = sizeof name / sizeof name[0];
        DWORD dataBytes = sizeof data - sizeof data[0]; // room for a terminator
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        int dataLength = static_cast<int>(dataBytes / sizeof data[0]);
        data[dataLength] = L'\0';
        while (dataLength > 0 && data[dataLength - 1] == L'\0')
            --dataLength;
        SerialPortInfo port;
        port.path = Utf8(data, dataLength);
        std::string device = Utf8(name, static_cast<int>(nameLength));
        if (device.rfind("\\Device\\", 0) == 0)
            device.erase(0, 8);
        port.description = device;
        if (!port.path.empty())
            ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(a.path, b.path);
    });
    return ports;
}
