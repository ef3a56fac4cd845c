// A pseudo-terminal pair for tests: the device end has a path that the serial component opens,
// the controller end is held by the test (or by the simulator) as the far end of the line.
#pragma once

#include "tests/support/Patience.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Writes all of bytes to fd; throws when the line refuses them.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes);
// Reads from fd until want bytes have come, nothing comes before the deadline (now + timeout),
// or the line ends.
std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t want, std::chrono::milliseconds timeout);

class Pty {
  public:
    Pty(); // creates the pair; the device end is raw, and a spare descriptor of it stays open
           // so that the controller end does not see a hang-up while nobody holds the device
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& DevicePath() const { return FPath; }
    int ControllerFd() const { return FController; }

    void Send(const std::vector<std::uint8_t>& bytes); // far end writes to the line
    // Reads what the line delivered to the far end: stops at want bytes, or when nothing more
    // arrives within quiet after the last byte (or first byte, with timeout as the total bound).
    std::vector<std::uint8_t> Receive(std::size_t want,
                                      std::chrono::milliseconds timeout = kPatience);
    // Bytes sent that wait at the device end, not yet taken by its reader (0 once DropSpare ran).
    int DeviceQueued() const;
    // Waits until some sent bytes wait at the device end, at most timeout; false if none came.
    bool WaitDeviceQueued(std::chrono::milliseconds timeout = kPatience) const;
    void CloseController(); // the far end goes away: a pulled cable
    void DropSpare();       // let the device end close for real once the component closes it

  private:
    int FController = -1;
    int FSpare = -1;
    std::string FPath;
};

} // namespace testsupport
