/*
 * Opens the serial line and sets it to raw 9600 8N1, then keeps count of who holds the
 * pseudo-terminal's device end. Both factories build a Line step by step and throw when a needed
 * step fails; the unique_ptr then closes whatever was already open. The count starts at zero and
 * changes only in OnWatchEvent, which has to run for Held to follow opens and closes.
 */
#include "sim/Line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeRaw(int fd, const std::string& what) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        Fail(what);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw sets eight data bits but leaves CSTOPB and CRTSCTS as they were, so two stop bits
    // or hardware flow control could linger from earlier settings.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        Fail(what);
}

} // namespace

std::unique_ptr<Line> Line::CreatePty() {
    std::unique_ptr<Line> line(new Line);
    line->FFd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->FFd < 0 || grantpt(line->FFd) != 0 || unlockpt(line->FFd) != 0)
        Fail("cannot create a pseudo-terminal");
    char name[128];
    if (ptsname_r(line->FFd, name, sizeof name) != 0)
        Fail("cannot name the pseudo-terminal");
    line->FPath = name;
    line->FSpare = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->FSpare < 0)
        Fail("cannot open " + line->FPath);
    MakeRaw(line->FSpare, "cannot set up " + line->FPath);
    MakeRaw(line->FFd, "cannot set up the pseudo-terminal");
    // Watched after the spare is open, so only other holders count. Without a watch the line
    // counts as always held.
    line->FWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (line->FWatch >= 0 && inotify_add_watch(line->FWatch, name, IN_OPEN | IN_CLOSE) < 0) {
        close(line->FWatch);
        line->FWatch = -1;
    }
    return line;
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& path) {
    std::unique_ptr<Line> line(new Line);
    line->FPath = path;
    line->FFd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->FFd < 0)
        Fail("cannot open " + path);
    MakeRaw(line->FFd, "cannot set " + path + " to 9600 8N1");
    tcflush(line->FFd, TCIOFLUSH);
    return line;
}

Line::~Line() {
    Cut();
    if (FWatch >= 0)
        close(FWatch);
}

void Line::OnWatchEvent() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    // The descriptor does not block, so the loop ends with a failed read once no notices are left.
    while ((n = read(FWatch, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->mask & IN_Q_OVERFLOW)
                FHolders = 1; // lost count: better to answer than to go silent
            else if (event->mask & IN_OPEN)
                ++FHolders;
            else if ((event->mask & IN_CLOSE) && FHolders > 0 && --FHolders == 0 && FSpare >= 0)
                tcflush(FSpare, TCIFLUSH);
            // Records vary in length: len counts the name bytes that follow the fixed part.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

void Line::Cut() {
    if (FFd >= 0)
        close(FFd);
    if (FSpare >= 0)
        close(FSpare);
    // Marks both as closed, so that the destructor's Cut after an earlier one does not close a
    // number that may belong to another file by then.
    FFd = FSpare = -1;
}

} // namespace sim
