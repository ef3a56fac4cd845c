// The Windows listing: each value under HARDWARE\DEVICEMAP\SERIALCOMM maps a driver's device
// name (\Device\Serial0, \Device\VCP0) to the port's name (COM1). A missing key gives no ports.
// SetupAPI adds what the system knows of the device behind a port: its friendly name, its maker
// and, for a USB adapter, the serial number in its instance ID.
#include "tools/PortList.h"
#include "tools/WinText.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

namespace {

using wintext::Utf8;

std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t text[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, &type,
                                           reinterpret_cast<BYTE*>(text), sizeof text - 2,
                                           nullptr) ||
        type != REG_SZ)
        return {};
    text[sizeof text / sizeof text[0] - 1] = L'\0';
    return Utf8(text, static_cast<int>(wcslen(text)));
}

// A USB device's instance ID ends with its serial number (USB\VID_0403&PID_6001\A1B2C3); Windows
// makes one up with '&' in it when the device has none.
std::string UsbSerialNumber(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    wchar_t id[512];
    if (!SetupDiGetDeviceInstanceIdW(devices, &device, id, sizeof id / sizeof id[0], nullptr))
        return {};
    const std::wstring text(id);
    const auto last = text.rfind(L'\\');
    if (text.rfind(L"USB\\", 0) != 0 || last == std::wstring::npos ||
        text.find(L'&', last) != std::wstring::npos)
        return {};
    return Utf8(text.c_str() + last + 1, static_cast<int>(text.size() - last - 1));
}

// What SetupAPI knows of the devices in the ports class, by port name.
std::map<std::string, SerialPortInfo> DescribedPorts() {
    std::map<std::string, SerialPortInfo> described;
    const HDEVINFO devices =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return described;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key =
            SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64];
        DWORD bytes = sizeof name - sizeof name[0];
        DWORD type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                             &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        name[bytes / sizeof name[0]] = L'\0';
        SerialPortInfo port;
        port.path = Utf8(name, static_cast<int>(wcslen(name)));
        // "USB Serial Port (COM3)": the port's own name in the friendly name says nothing new.
        port.description = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        const std::string suffix = " (" + port.path + ")";
        if (port.description.size() > suffix.size() &&
            port.description.compare(port.description.size() - suffix.size(), suffix.size(),
                                     suffix) == 0)
            port.description.erase(port.description.size() - suffix.size());
        port.manufacturer = DeviceProperty(devices, device, SPDRP_MFG);
        port.serialNumber = UsbSerialNumber(devices, device);
        described[port.path] = port;
    }
    SetupDiDestroyDeviceInfoList(devices);
    return described;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPortInfo(const SerialPortRoots&) {
    std::vector<SerialPortInfo> ports;
    const std::map<std::string, SerialPortInfo> described = DescribedPorts();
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
        if (const auto found = described.find(port.path); found != described.end()) {
            if (!found->second.description.empty())
                port.description = found->second.description;
            port.manufacturer = found->second.manufacturer;
            port.serialNumber = found->second.serialNumber;
        }
        if (!port.path.empty())
            ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(a.path, b.path);
    });
    return ports;
}
