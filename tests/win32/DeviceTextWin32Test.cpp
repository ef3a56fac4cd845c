// The texts the Win32 serial device gives a person, with the system's own message in them.
#include "serial/DeviceTextWin32.h"
#include "tools/WinText.h"

#include <gtest/gtest.h>

#include <windows.h>

// Each reason string ends with the opening parenthesis, so a known code must read as the reason,
// then the system's message, then the closing one.
TEST(DeviceTextWin32, OpenErrorsSayWhatToDoAndCarryTheSystemsMessage) {
    const struct {
        DWORD code;
        const char* reason;
        bool missing;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "there is no such port (", true},
        {ERROR_ACCESS_DENIED,
         "the port is in use by another program (Windows does not say which) (", false},
        {ERROR_SHARING_VIOLATION,
         "the port is in use by another program (Windows does not say which) (", false},
        {ERROR_GEN_FAILURE, "the device is not connected (", false},
        {ERROR_INVALID_FUNCTION, "this is not a serial port (", false},
    };
    for (const auto& c : cases) {
        const std::string text = serial::DescribeOpenError(c.code);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(text.rfind(c.reason, 0), 0u) << text;
        EXPECT_EQ(text.back(), ')') << text;
        EXPECT_NE(text.find(wintext::SystemMessage(c.code)), std::string::npos) << text;
        // Of these codes only ERROR_FILE_NOT_FOUND counts as a missing name; a port in use or
        // disconnected does not.
        EXPECT_EQ(serial::IsMissingName(c.code), c.missing) << c.code;
    }
    // Every other code is the system's message alone, without its closing period.
    const std::string other = serial::DescribeOpenError(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(other, wintext::SystemMessage(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other.back(), '.');
    EXPECT_NE(other.back(), '\n');
}

TEST(DeviceTextWin32, PortsOpenThroughTheDeviceNamespace) {
    EXPECT_EQ(serial::PortPath("COM3"), L"\\\\.\\COM3");
    EXPECT_EQ(serial::PortPath("COM10"), L"\\\\.\\COM10");
    // A path that already has the prefix comes back unchanged, not prefixed twice.
    EXPECT_EQ(serial::PortPath("\\\\.\\COM4"), L"\\\\.\\COM4");
}
