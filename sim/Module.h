// The simulated module without a line: firmware and loader, the flash, and the times a real
// module takes. Pure logic on times that the caller passes in, so tests drive it with their own
// clock; not thread-safe (the simulator's thread owns it).
#pragma once

#include "sim/Flash.h"
#include "sim/Frames.h"
#include "sim/Parser.h"

#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

struct ModuleTiming {
    std::chrono::nanoseconds wireByte{0}; // an answer byte's time on the wire
    std::chrono::nanoseconds restart{0};
    std::chrono::nanoseconds erase{0};
    std::chrono::nanoseconds recordBase{0};
    std::chrono::nanoseconds recordPerByte{0};
    std::chrono::nanoseconds answer{0};

    static ModuleTiming Real();
    static ModuleTiming Fast();
};

struct ModuleConfig {
    int version = 125;
    bool firmware = true; // false: erased flash
    int status = 0;
    ModuleTiming timing = ModuleTiming::Fast();
    int hangAfterRecords = -1; // the module hangs once it has written this many; -1: never
    // The module restarts as at power-on once it has answered this many records; -1: never.
    int restartAfterRecords = -1;
    // The answer to this record (counted from 1) is lost on the line, once; -1: none.
    int loseAnswerOfRecord = -1;
};

class Module {
  public:
    enum class Mode { Firmware, Loader, Restarting };

    Module(const ModuleConfig& config, Time powerOn);

    // One byte that had fully arrived at t; t never goes back.
    void Receive(std::uint8_t byte, Time t);
    // Carries out everything due by now.
    void RunUntil(Time now);
    // When RunUntil next has something to do.
    std::optional<Time> NextEvent() const;

    std::vector<Answer> TakeAnswers() { return std::exchange(FAnswers, {}); }
    std::vector<ReceivedFrame> TakeFrames() { return FParser.TakeFrames(); }

    Mode CurrentMode() const { return FMode; }
    int ReportedVersion() const; // -1 unless the firmware runs
    const Flash& Memory() const { return FFlash; }
    // Records written, each counted once: one sent again (its answer was lost or late) is the same
    // record, so that a fault after a count of records comes at the same record of the image
    // however often the host had to repeat one.
    int RecordsWritten() const { return FRecords; }
    int Finishes() const { return FFinishes; }
    bool Hung() const;

  private:
    std::chrono::nanoseconds WorkTime(const Request& request) const;
    void Execute(const Request& request, Time done);
    void Send(const std::vector<std::uint8_t>& plain, std::uint16_t key, Time due);
    void Restart(Time at, bool intoLoader, std::chrono::nanoseconds length);

    ModuleConfig FConfig;
    Flash FFlash;
    Parser FParser;
    Mode FMode = Mode::Loader;
    Mode FAfterRestart = Mode::Loader;
    Time FRestartEnd{};
    Time FBusyUntil{};          // the end of the last answer on the wire
    std::deque<Request> FQueue; // complete requests not yet carried out
    std::vector<Answer> FAnswers;
    int FRecords = 0;
    std::vector<std::uint8_t> FLastRecord; // the plain body of the last record written
    int FFinishes = 0;
};

} // namespace sim
