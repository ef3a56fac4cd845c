// The module simulator as an object: a simulated Korvo module on a line of its own, for the
// program korvo-sim and for tests that need a module on the far end of a serial port.
#pragma once

#include "sim/Frames.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Timing {
    Fast, // no waiting at all, except a short erase
    Real  // the wire rate and the processing times of a real module
};

struct Options {
    int version = 125;       // the firmware's version as X.YZ without the dot (1.25 -> 125)
    bool noFirmware = false; // erased flash: the module starts in its loader
    Timing timing = Timing::Fast;
    int status = 0;                    // status byte of the identification reply
    std::optional<std::uint64_t> seed; // for the fault injection; none: drawn at random
    std::string dumpFlash;             // 128 KiB image of both banks, at exit and after a finish
    std::string logFile;               // one line per frame received and sent
    bool silent = false;               // the module acts but its answers never reach the line
    double drop = 0.0;                 // probability that an answer is lost
    double corrupt = 0.0;              // probability that one bit of an answer is flipped
    double noise = 0.0;                // probability of a random byte ahead of an answer
    int stallAfter = -1;               // the module hangs after this many records; -1: never
    int hangupAfter = -1;              // the line is cut as the Nth record is written; -1: never
    int eraseMs = -1;                  // erase time per bank; -1: as the timing gives
    std::string device;                // an existing serial device; empty: a new pseudo-terminal
    std::string link;                  // a symbolic link to the device, removed at the end
    // Probability of one to three FF bytes, at times with a random byte after them, ahead of an
    // answer: a glitch on the idle line.
    double ffNoise = 0.0;
    // Probability that the line damages a chunk on its way, in either direction: a piece of
    // request bytes as one read takes them, before the module sees them, or an answer. One bit of
    // it is flipped. The module handles what arrives as a real loader does: it drops a request
    // whose sum is wrong, and writes a record whose damaged bytes pass the sum.
    double lineDamage = 0.0;
    // The answer to the Nth record the module writes is lost on the line, once; -1: never.
    int loseAnswer = -1;
    // Once its Nth record is answered the module restarts as at power-on, for 200 ms in either
    // timing; -1: never.
    int restartAfter = -1;
};

// What is wrong with the options, in one line; empty when nothing is.
std::string CheckOptions(const Options& options);

class Engine;

class Simulator {
  public:
    // Creates the line (a pseudo-terminal unless options.device names a device) and starts the
    // module on a thread of its own. Throws std::invalid_argument when CheckOptions finds fault,
    // std::runtime_error when the line, the link or the log cannot be made.
    explicit Simulator(const Options& options);
    ~Simulator(); // Stop()s
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Path of the device that the utility opens (the pseudo-terminal's device end). An answer
    // that falls due while nobody holds it open is lost, and what a holder left unread when it
    // closed is discarded, as on a real line.
    const std::string& DevicePath() const;
    // Ends the thread, writes the flash dump if asked for, closes the line; idempotent.
    void Stop();

    // The accessors below are thread-safe.
    std::vector<std::uint8_t> Flash() const; // 128 KiB snapshot of both banks
    int ReportedVersion() const;             // the version the firmware reports; -1 otherwise
    bool InLoader() const;
    int RecordsWritten() const;
    int FramesReceived() const; // accepted and dropped frames alike
    std::vector<ReceivedFrame> Received() const;
    bool LineCut() const; // hangupAfter has struck, or the device failed

  private:
    std::unique_ptr<Engine> FEngine;
};

} // namespace sim
