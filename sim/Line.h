// The simulator's end of the serial line: a new pseudo-terminal, or an existing serial device.
// Used on the simulator's thread only, after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class Line {
  public:
    // A new pseudo-terminal whose device end the utility opens. Throws std::runtime_error.
    static std::unique_ptr<Line> CreatePty();
    // An existing serial device at 9600 bit/s, 8N1. Throws std::runtime_error.
    static std::unique_ptr<Line> OpenDevice(const std::string& path);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& Path() const { return FPath; }
    int Fd() const { return FFd; }         // -1 once cut
    int WatchFd() const { return FWatch; } // opens and closes of the device end; -1 if none
    // Reads the pending open and close notices; when the last holder has gone, discards what it
    // left unread, since that was lost on a real line.
    void OnWatchEvent();
    // Whether anybody but the simulator holds the device end open (a real device: always).
    bool Held() const { return FWatch < 0 || FHolders > 0; }
    // Closes the line at once, unread bytes and all: a pulled cable.
    void Cut();

  private:
    Line() = default;

    std::string FPath;
    int FFd = -1;
    int FSpare = -1; // keeps the device end open so that FFd does not report a hang-up
    int FWatch = -1;
    int FHolders = 0;
};

} // namespace sim
