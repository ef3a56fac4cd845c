// Splits the bytes that reach the module into requests, byte by byte, as the module does: plain
// requests while the firmware runs, scrambled ones while the loader runs. Damaged frames are
// dropped and journalled; the loader then hunts for the next EE EE 00.
#pragma once

#include "sim/Frames.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

enum class RequestKind {
    Probe,
    EnterLoader,
    Challenge,
    Erase, // bank in plain[0]
    ProgramStart,
    Record,
    ProgramEnd,
    Finish
};

struct Request {
    RequestKind kind;
    std::uint16_t key = 0;           // the key in the frame's header
    std::uint16_t continued = 0;     // the key after the last payload byte
    std::vector<std::uint8_t> plain; // the descrambled payload
    Time last;                       // when its last byte arrived
};

class Parser {
  public:
    enum class Mode { Firmware, Loader };

    void Reset(); // forgets any partial frame (a restart)
    // Takes one byte that arrived at t; returns the request it completes, if any.
    std::optional<Request> Feed(Mode mode, std::uint8_t byte, Time t);
    // Drops a partial frame whose next byte is overdue at now.
    void Expire(Time now);
    // When a partial frame becomes overdue, if one is being read.
    std::optional<Time> Deadline() const;
    // The frames ended since the last call, accepted or dropped, in order.
    std::vector<ReceivedFrame> TakeFrames();

  private:
    std::optional<Request> FeedPlain(std::uint8_t byte, Time t);
    std::optional<Request> FeedScrambled(std::uint8_t byte, Time t);
    std::optional<Request> Complete(Time t);
    void Hunt(std::uint8_t byte, Time t, Time previous); // previous: the last byte's arrival
    void End(Time t, bool accepted, const char* note);

    Mode FMode = Mode::Firmware;
    std::vector<std::uint8_t> FRaw; // the frame so far: a partial marker, or EE EE 00 on
    std::vector<Time> FTimes;       // arrival of each byte in the firmware's window
    std::vector<std::uint8_t> FPlain;
    std::uint16_t FKey = 0;
    std::uint16_t FRunKey = 0;
    Time FFirst{};
    Time FLast{};
    std::vector<ReceivedFrame> FFrames;
};

} // namespace sim
