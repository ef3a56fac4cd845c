// The serial port listing against made-up sysfs trees, and the line a port is shown by.
#include "tools/PortList.h"

#include "tests/support/FakeSerialPorts.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using testsupport::FakeSerialPorts;

// The ports are added out of order and expected back in natural order, ttyS2 before ttyS10. Of
// nine entries five are listed: the two placeholders, the virtual terminal and the adapter without
// a node drop out.
TEST(PortList, DescribesAdaptersAndSkipsWhatIsNoPort) {
    testsupport::Pty pty;
    FakeSerialPorts tree;
    tree.AddUsb("ttyUSB0", {"FT232R USB UART", "FTDI", "A1B2C3"}, pty.DevicePath(),
                "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
    // No strings: the driver describes it. The device's control characters do not come along.
    tree.AddUsb("ttyACM0", {"", "Maker\x1b[31m\tInc", "", "cdc_acm", "1-3"});
    // Real ports carry 4 and placeholders 0, each with both values of the last argument, so the
    // layout alone cannot decide the outcome.
    tree.AddPlatform("ttyS0", 4, false);
    tree.AddPlatform("ttyS1", 0, true);  // placeholder without a UART, newer kernel layout
    tree.AddPlatform("ttyS3", 0, false); // the same, older layout
    tree.AddPlatform("ttyS10", 4, true);
    tree.AddPlatform("ttyS2", 4, true);
    tree.AddVirtual("tty1");
    tree.AddUsb("ttyUSB1", {"Gone", "", "", "pl2303", "1-4"});
    std::filesystem::remove(tree.Node("ttyUSB1")); // in sysfs, but no node

    const std::vector<SerialPortInfo> ports = ListSerialPortInfo(tree.Roots());
    // The escape and the tab in the manufacturer's text each become a space, while the printable
    // [31m stays. With an empty product string, ttyACM0 is described by its driver.
    const std::vector<SerialPortInfo> expected = {
        {tree.Node("ttyACM0"), "cdc_acm", "Maker [31m Inc", "", ""},
        {tree.Node("ttyS0"), "serial8250", "", "", ""},
        {tree.Node("ttyS2"), "serial8250", "", "", ""},
        {tree.Node("ttyS10"), "serial8250", "", "", ""},
        {tree.Node("ttyUSB0"), "FT232R USB UART", "FTDI", "A1B2C3",
         tree.Node("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0")},
    };
    // Stops the test on a mismatch, since the loop indexes both lists by the size of one.
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].path, expected[i].path) << i;
        EXPECT_EQ(ports[i].description, expected[i].description) << ports[i].path;
        EXPECT_EQ(ports[i].manufacturer, expected[i].manufacturer) << ports[i].path;
        EXPECT_EQ(ports[i].serialNumber, expected[i].serialNumber) << ports[i].path;
        EXPECT_EQ(ports[i].byIdPath, expected[i].byIdPath) << ports[i].path;
    }

    tree.Remove("ttyUSB0");
    const std::vector<SerialPortInfo> after = ListSerialPortInfo(tree.Roots());
    EXPECT_EQ(after.size(), expected.size() - 1);
    // The count alone would pass if the wrong port had vanished.
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const SerialPortInfo& port) {
        return port.path == tree.Node("ttyUSB0");
    }));
}

TEST(PortList, MissingRootsListNothing) {
    // Absent directories give an empty list, not an exception.
    EXPECT_TRUE(ListSerialPortInfo({"/nonexistent/sys", "/nonexistent/dev"}).empty());
}

TEST(PortList, DisplayTextStartsWithThePathAndSaysWhatIsKnown) {
    // The manufacturer follows the description in parentheses, takes its place when that is empty,
    // and is not repeated when both are the same. The by-id link is cut to its last part.
    const std::pair<SerialPortInfo, std::string> cases[] = {
        {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A1B2C3",
          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"},
         "/dev/ttyUSB0 — FT232R USB UART (FTDI), by-id: "
         "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"},
        {{"/dev/ttyS0", "serial", "", "", ""}, "/dev/ttyS0 — serial"},
        {{"/dev/ttyACM0", "", "Maker", "", ""}, "/dev/ttyACM0 — Maker"},
        {{"/dev/ttyACM1", "Maker", "Maker", "", ""}, "/dev/ttyACM1 — Maker"},
        {{"/dev/ttyS4", "", "", "", ""}, "/dev/ttyS4"},
        {{"COM3", "VCP0", "", "", ""}, "COM3 — VCP0"},
    };
    for (const auto& [port, text] : cases)
        EXPECT_EQ(PortDisplayText(port), text);
}

TEST(PortList, NaturalOrderComparesNumbersByValue) {
    std::vector<std::string> names = {"ttyS10", "ttyUSB0", "ttyS2", "ttyS02", "COM10",
                                      "COM9",   "ttyS",    "ttyS1", "ttyACM0"};
    std::sort(names.begin(), names.end(), NaturalLess);
    // Digits compare by value, so COM9 precedes COM10. ttyS02 and ttyS2 are equal in value;
    // std::sort is not stable, so NaturalLess itself must put ttyS02 first for a fixed result.
    EXPECT_EQ(names, (std::vector<std::string>{"COM9", "COM10", "ttyACM0", "ttyS", "ttyS1",
                                               "ttyS02", "ttyS2", "ttyS10", "ttyUSB0"}));
}

} // namespace
