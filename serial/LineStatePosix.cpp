// Translation between the component's line state and termios, and of errno into words.
#include "serial/LineStatePosix.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace serial {
namespace {

// Pairs a rate in bits per second with its termios code, as the two need not be the same number.
// Both directions of the translation search this table, so a rate missing here can be neither read
// nor set.
struct BaudCode {
    std::uint32_t Rate;
    speed_t Code;
};
constexpr BaudCode kBaudCodes[] = {
    {110, B110},       {300, B300},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600},
};

// What lets this user open the device at path: membership of its group, where the group may
// read and write it.
std::string PermissionHint(const std::string& path) {
    struct stat device {};
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    // Group 0 is passed over, so the hint never suggests joining it. The group needs both read and
    // write permission, or joining it would not help.
    if (!path.empty() && stat(path.c_str(), &device) == 0 && device.st_gid != 0 &&
        (device.st_mode & kGroupReadWrite) == kGroupReadWrite) {
        // getgrgid_r keeps the strings of entry in this buffer, so it must live until the name has
        // been copied. When the lookup fails, the group's number stands in for its name.
        std::vector<char> buffer(16384);
        group entry{};
        group* found = nullptr;
        const bool named =
            getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
        const std::string name = named ? found->gr_name : std::to_string(device.st_gid);
        return "add the user to the " + name + " group and log in again";
    }
    if (path.empty())
        return "add the user to the group of the port and log in again";
    return "its permissions let no group open it; ask the administrator";
}

} // namespace

std::string DescribeError(int err, const std::string& path) {
    std::string reason;
    switch (err) {
    case ENOENT:
        reason = "there is no such port";
        break;
    case EACCES:
    case EPERM:
        reason = "permission denied; " + PermissionHint(path);
        break;
    case EBUSY:
        reason = "the port is in use by another program";
        break;
    case ENXIO:
    case ENODEV:
        reason = "the device is not connected";
        break;
    case ENOTTY:
        reason = "this is not a serial port";
        break;
    case EIO:
        reason = "the device has gone away";
        break;
    default:
        return std::strerror(err);
    }
    return reason + " (" + std::strerror(err) + ")";
}

// Never fails: a speed outside the table leaves BaudRate at 0, which LineStateToTermios refuses.
// Only the output speed is looked at.
bool LineStateFromTermios(const termios& tio, LineState& state) {
    const speed_t speed = cfgetospeed(&tio);
    state.BaudRate = 0;
    for (const BaudCode& baud : kBaudCodes)
        if (baud.Code == speed)
            state.BaudRate = baud.Rate;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        state.ByteSize = 5;
        break;
    case CS6:
        state.ByteSize = 6;
        break;
    case CS7:
        state.ByteSize = 7;
        break;
    default:
        state.ByteSize = 8;
        break;
    }
    // Parity counts 0 none, 1 odd, 2 even, 3 mark, 4 space. CMSPAR turns odd into mark and even
    // into space, so PARODD has to be read together with it.
    if (!(tio.c_cflag & PARENB))
        state.Parity = 0;
    else if (tio.c_cflag & CMSPAR)
        state.Parity = (tio.c_cflag & PARODD) ? 3 : 4;
    else
        state.Parity = (tio.c_cflag & PARODD) ? 1 : 2;
    // A UART sends one and a half stop bits when asked for two with five data bits.
    if (!(tio.c_cflag & CSTOPB))
        state.StopBits = 0;
    else
        state.StopBits = state.ByteSize == 5 ? 1 : 2;
    return true;
}

// Returns false for a state it cannot express, and all checks come before the first write, so tio
// is then unchanged. On success only the size, parity, stop bits and speeds change; the other
// flags stay as the caller had them.
bool LineStateToTermios(const LineState& state, termios& tio) {
    const BaudCode* baud = nullptr;
    for (const BaudCode& entry : kBaudCodes)
        if (entry.Rate == state.BaudRate)
            baud = &entry;
    // These limits also keep the table lookups below in range: ByteSize 5 to 8 gives index 0 to 3,
    // Parity 0 to 4 is used directly.
    if (!baud || state.ByteSize < 5 || state.ByteSize > 8 || state.Parity > 4 || state.StopBits > 2)
        return false;
    // One and a half stop bits go with five data bits only; two never do.
    const bool fiveBits = state.ByteSize == 5;
    if ((state.StopBits == 1 && !fiveBits) || (state.StopBits == 2 && fiveBits))
        return false;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // The old bits must go first, because the sizes share one field: CS7 laid over a remaining CS8
    // would still read as CS8.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    tio.c_cflag |= kSizes[state.ByteSize - 5];
    static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                             PARENB | CMSPAR};
    tio.c_cflag |= kParities[state.Parity];
    // One flag serves both longer settings: StopBits 1 with five data bits and StopBits 2 with six
    // to eight both set CSTOPB, and LineStateFromTermios tells them apart by the byte size.
    if (state.StopBits != 0)
        tio.c_cflag |= CSTOPB;
    cfsetispeed(&tio, baud->Code);
    cfsetospeed(&tio, baud->Code);
    return true;
}

} // namespace serial
