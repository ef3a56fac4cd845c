#include "sim/Module.h"

#include "sim/SimConstants.h"
#include "tools/UTools.h"

#include <algorithm>

namespace sim {

ModuleTiming ModuleTiming::Real() {
    return {kWireByteTime, kRestartTime, kEraseTime, kRecordBaseTime, kRecordByteTime, kAnswerTime};
}

ModuleTiming ModuleTiming::Fast() {
    ModuleTiming timing;
    timing.erase = kFastEraseTime;
    return timing;
}

Module::Module(const ModuleConfig& config, Time powerOn) : FConfig(config), FBusyUntil(powerOn) {
    if (config.firmware)
        FFlash.LoadFirmware(config.version);
    FMode = FFlash.Version() ? Mode::Firmware : Mode::Loader;
}

int Module::ReportedVersion() const {
    if (FMode != Mode::Firmware)
        return -1;
    return FFlash.Version().value_or(-1);
}

bool Module::Hung() const {
    return FConfig.hangAfterRecords >= 0 && FRecords >= FConfig.hangAfterRecords;
}

void Module::Receive(std::uint8_t byte, Time t) {
    RunUntil(t);
    if (FMode == Mode::Restarting || Hung())
        return; // lost: nobody listens during a restart
    const auto mode = FMode == Mode::Firmware ? Parser::Mode::Firmware : Parser::Mode::Loader;
    if (auto request = FParser.Feed(mode, byte, t))
        FQueue.push_back(std::move(*request));
}

std::optional<Time> Module::NextEvent() const {
    if (Hung())
        return std::nullopt;
    if (FMode == Mode::Restarting)
        return FRestartEnd;
    std::optional<Time> next = FParser.Deadline();
    if (!FQueue.empty()) {
        const Time done = std::max(FQueue.front().last, FBusyUntil) + WorkTime(FQueue.front());
        next = next ? std::min(*next, done) : done;
    }
    return next;
}

void Module::RunUntil(Time now) {
    while (!Hung()) {
        if (FMode == Mode::Restarting) {
            if (FRestartEnd > now)
                return;
            FMode =
                FAfterRestart == Mode::Loader || !FFlash.Version() ? Mode::Loader : Mode::Firmware;
            FBusyUntil = std::max(FBusyUntil, FRestartEnd);
            continue;
        }
        if (FQueue.empty())
            break;
        // Requests wait in order behind the one in hand (an erase holds them all up).
        const Time done = std::max(FQueue.front().last, FBusyUntil) + WorkTime(FQueue.front());
        if (done > now)
            break;
        const Request request = std::move(FQueue.front());
        FQueue.pop_front();
        FBusyUntil = done;
        Execute(request, done);
    }
    FParser.Expire(now);
}

std::chrono::nanoseconds Module::WorkTime(const Request& request) const {
    const ModuleTiming& t = FConfig.timing;
    switch (request.kind) {
    case RequestKind::EnterLoader:
        return {};
    case RequestKind::Erase:
        return t.erase;
    case RequestKind::Record: {
        const auto dataBytes = static_cast<long>(request.plain.size() - kRecordHeadSize - 1);
        return t.recordBase + dataBytes * t.recordPerByte;
    }
    default:
        return t.answer;
    }
}

void Module::Execute(const Request& request, Time done) {
    const std::uint16_t key = request.continued;
    switch (request.kind) {
    case RequestKind::Probe: {
        const int v = ReportedVersion();
        std::vector<std::uint8_t> reply = IdentifyReply(static_cast<std::uint8_t>(FConfig.status),
                                                        {static_cast<std::uint8_t>(v / 100),
                                                         static_cast<std::uint8_t>(v / 10 % 10),
                                                         static_cast<std::uint8_t>(v % 10)});
        FAnswers.push_back({done, reply});
        FBusyUntil = done + static_cast<long>(reply.size()) * FConfig.timing.wireByte;
        break;
    }
    case RequestKind::EnterLoader:
        // Counted from the request's first byte on the wire, not its last: a client that writes
        // the request and then waits the restart time finds the loader ready.
        Restart(done - static_cast<long>(kEnterLoader.size()) * FConfig.timing.wireByte, true,
                FConfig.timing.restart);
        break;
    case RequestKind::Challenge:
        Send({kChallenge.rbegin(), kChallenge.rend()}, key, done);
        break;
    case RequestKind::Erase:
        FFlash.Erase(request.plain[0]);
        Send({request.plain[0], kEraseDone}, key, done);
        break;
    case RequestKind::ProgramStart:
    case RequestKind::ProgramEnd:
        Send(request.plain, key, done);
        break;
    case RequestKind::Record: {
        const std::size_t bank = request.plain[0] == kCmdRecordBank1 ? 0 : kBankSize;
        const std::size_t address =
            bank + static_cast<std::size_t>(request.plain[1] << 8 | request.plain[2]);
        FFlash.Write(address, request.plain.data() + kRecordHeadSize,
                     request.plain.size() - kRecordHeadSize - 1);
        const bool again = request.plain == FLastRecord;
        FLastRecord = request.plain;
        if (!again)
            ++FRecords;
        // The lost answer's record, sent again, is answered: the loss happens once.
        if (again || FRecords != FConfig.loseAnswerOfRecord) // else written all the same
            Send({kRecordAnswer.begin(), kRecordAnswer.end()}, request.key, done);
        // A power dip once the answer has left: a restart takes its real time even in fast
        // timing, since what it loses is the point.
        if (!again && FRecords == FConfig.restartAfterRecords)
            Restart(FBusyUntil, false, kRestartTime);
        break;
    }
    case RequestKind::Finish:
        Send(request.plain, key, done);
        ++FFinishes;
        Restart(FBusyUntil, false, FConfig.timing.restart); // once the answer has left
        break;
    }
}

// A scrambled answer: EE EE 00, the key of its first byte, the scrambled bytes.
void Module::Send(const std::vector<std::uint8_t>& plain, std::uint16_t key, Time due) {
    std::vector<std::uint8_t> frame = ScrambledFrame(key, plain);
    FBusyUntil = due + static_cast<long>(frame.size()) * FConfig.timing.wireByte;
    FAnswers.push_back({due, std::move(frame)});
}

// Into the loader, or as at power-on: into the firmware when the information block is intact.
void Module::Restart(Time at, bool intoLoader, std::chrono::nanoseconds length) {
    FMode = Mode::Restarting;
    FAfterRestart = intoLoader ? Mode::Loader : Mode::Firmware;
    FRestartEnd = at + length;
    FQueue.clear(); // whatever waited is lost with the restart
    FParser.Reset();
}

} // namespace sim
