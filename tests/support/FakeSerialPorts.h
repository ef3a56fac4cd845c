// A made-up sysfs tree and device folder for the serial port listing: USB adapters with their
// strings, 8250 ports with or without a UART, virtual terminals, and /dev/serial/by-id links.
// Header-only; the folder is removed at the end.
#pragma once

#include "tools/PortList.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class FakeSerialPorts {
  public:
    struct Usb {
        std::string product, manufacturer, serial; // an empty string leaves the file out
        std::string driver = "ftdi_sio";
        std::string busPath = "1-2"; // the USB device's name under usb1
    };

    FakeSerialPorts() {
        char pattern[] = "/tmp/korvo-ports-XXXXXX";
        FRoot = mkdtemp(pattern);
        std::filesystem::create_directories(FRoot / "sys/class/tty");
        std::filesystem::create_directories(FRoot / "dev/serial/by-id");
    }
    ~FakeSerialPorts() {
        std::error_code error;
        std::filesystem::remove_all(FRoot, error);
    }
    FakeSerialPorts(const FakeSerialPorts&) = delete;
    FakeSerialPorts& operator=(const FakeSerialPorts&) = delete;

    SerialPortRoots Roots() const { return {(FRoot / "sys").string(), (FRoot / "dev").string()}; }
    std::string Node(const std::string& name) const { return (FRoot / "dev" / name).string(); }

    // A USB serial adapter: usb1/<bus>/<bus>:1.0/<name>/tty/<name>. The node links to
    // nodeTarget (a pseudo-terminal, say), or is a plain file when that is empty; byId names a
    // link in /dev/serial/by-id.
    void AddUsb(const std::string& name, const Usb& usb, const std::string& nodeTarget = {},
                const std::string& byId = {}) {
        const std::filesystem::path device = FRoot / "sys/devices/pci0000:00/usb1" / usb.busPath;
        Write(device / "uevent", "MAJOR=189\nDEVTYPE=usb_device\nDRIVER=usb\n");
        for (const auto& [file, text] : {std::pair{"product", usb.product},
                                         {"manufacturer", usb.manufacturer},
                                         {"serial", usb.serial}})
            if (!text.empty())
                Write(device / file, text + "\n");
        const std::filesystem::path interface = device / (usb.busPath + ":1.0");
        Write(interface / "uevent", "DEVTYPE=usb_interface\nDRIVER=" + usb.driver + "\n");
        const std::filesystem::path port = interface / name;
        Driver(port, "usb-serial", usb.driver);
        AddTty(port, name, "");
        MakeNode(name, nodeTarget);
        if (!byId.empty())
            std::filesystem::create_directory_symlink("../../" + name,
                                                      FRoot / "dev/serial/by-id" / byId);
    }

    // A port of the 8250 driver, a UART of the given type (0: none found). serialBase puts the
    // serial core's controller and port devices between the platform device and the tty, as
    // Linux 6.5 and later do.
    void AddPlatform(const std::string& name, int type, bool serialBase) {
        std::filesystem::path device = FRoot / "sys/devices/platform/serial8250";
        Driver(device, "platform", "serial8250");
        if (serialBase) {
            device /= "serial8250:0";
            Driver(device, "serial-base", "ctrl");
            device /= "serial8250:0." + name.substr(4);
            Driver(device, "serial-base", "port");
        }
        AddTty(device, name, std::to_string(type));
        MakeNode(name, {});
    }

    // A virtual terminal: in the tty class without a device.
    void AddVirtual(const std::string& name) {
        const std::filesystem::path tty = FRoot / "sys/devices/virtual/tty" / name;
        Write(tty / "dev", "4:1\n");
        std::filesystem::create_directory_symlink(tty, FRoot / "sys/class/tty" / name);
        MakeNode(name, {});
    }

    // The adapter is pulled out: its tty, its node and its by-id links go.
    void Remove(const std::string& name) {
        std::filesystem::remove(FRoot / "sys/class/tty" / name);
        std::filesystem::remove(FRoot / "dev" / name);
        for (const auto& link : std::filesystem::directory_iterator(FRoot / "dev/serial/by-id"))
            if (std::filesystem::read_symlink(link.path()).filename() == name)
                std::filesystem::remove(link.path());
    }

  private:
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void Driver(const std::filesystem::path& device, const std::string& bus,
                const std::string& driver) {
        const std::filesystem::path folder = FRoot / "sys/bus" / bus / "drivers" / driver;
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(device);
        if (!std::filesystem::is_symlink(device / "driver"))
            std::filesystem::create_directory_symlink(folder, device / "driver");
    }
    // <device>/tty/<name>, its device link, its type and its entry in the class.
    void AddTty(const std::filesystem::path& device, const std::string& name,
                const std::string& type) {
        const std::filesystem::path tty = device / "tty" / name;
        Write(tty / "dev", "188:0\n");
        if (!type.empty())
            Write(tty / "type", type + "\n");
        std::filesystem::create_directory_symlink("../../../" + device.filename().string(),
                                                  tty / "device");
        std::filesystem::create_directory_symlink(tty, FRoot / "sys/class/tty" / name);
    }
    void MakeNode(const std::string& name, const std::string& target) {
        const std::filesystem::path node = FRoot / "dev" / name;
        if (target.empty())
            std::ofstream{node};
        else
            std::filesystem::create_symlink(target, node);
    }

    std::filesystem::path FRoot;
};

} // namespace testsupport
