#include "flash/Presence.h"

#include "platform/Platform.h"
#include "wire/Wire.h"

#include <utility>

namespace korvo::flash {

namespace {

using namespace std::chrono_literals;

// The watch's own events only: no wake for the bytes sent, none for lines nobody asked about.
TC32EventType Monitored(TPresenceLine line) {
    TC32EventType events;
    switch (line) {
    case TPresenceLine::None:
        events.set(evRxChar);
        break;
    case TPresenceLine::Cts:
        events.set(evCTS);
        break;
    case TPresenceLine::Dsr:
        events.set(evDSR);
        break;
    case TPresenceLine::Dcd:
        events.set(evRlsd);
        break;
    }
    return events;
}

} // namespace

TPresenceWatch::TPresenceWatch(std::string port, TPresenceLine line,
                               std::optional<TModuleAnswer> known, bool garbledKnown,
                               std::optional<std::uint32_t> knownChanges)
    : FPort(std::move(port)), FLine(line), FGarbledKnown(garbledKnown), FKnownChanges(knownChanges),
      FKnown(known) {
    TComm64& comm = FProtocol.Comm;
    // Replies are matched where they arrive, on the port's watcher thread.
    comm.SetDispatcher(platform::CallingThreadDispatcher());
    comm.SetDeviceName(FPort);
    comm.MonitorEvents = Monitored(line);
    FProtocol.SetSequencer(this);
    comm.OnRxCharSignal = [this](TComm64* sender, std::int32_t count) {
        {
            std::lock_guard lock(FLock);
            FBytesCame = true;
        }
        FProtocol.CommRxCharSignal(sender, count);
    };
    comm.OnPortGone = [this](TComm64*) {
        std::lock_guard lock(FLock);
        if (FNews.Failed)
            return;
        FNews.Failed = true;
        FNews.Error = "the port went away";
        Tell();
    };
    comm.OnCTSSignal = [this](TComm64*, bool) { LineChanged(); };
    comm.OnDSRSignal = [this](TComm64*, bool) { LineChanged(); };
    comm.OnRLSDSignal = [this](TComm64*) { LineChanged(); };
}

TPresenceWatch::~TPresenceWatch() {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    if (FProber.joinable())
        FProber.join();
    FProtocol.Comm.Close();
}

bool TPresenceWatch::Start(std::string& error) {
    TComm64& comm = FProtocol.Comm;
    if (!comm.Open()) {
        error = "cannot open the port: " + comm.LastOpenError();
        return false;
    }
    if (FLine == TPresenceLine::None) {
        FProber = std::thread([this] { Probe(); });
        return true;
    }
    serial::ModemLines lines;
    if (!comm.ReadModemLines(lines)) {
        error = std::string("the port has no ") + PresenceLineName(FLine) +
                " line to tell whether a module is on the fixture";
        comm.Close();
        return false;
    }
    std::lock_guard lock(FLock);
    FLineChanges = LineChanges(lines, FLine);
    FLineOn = LineOn(lines, FLine);
    // The line moved since the module became known: it was taken off meanwhile.
    if (lines.Counted && FKnownChanges && *FKnownChanges != FLineChanges)
        FKnown.reset();
    if (!FLineOn) {
        FKnown.reset();
    } else if (!FKnown) {
        FNews.NewModule = true; // put on while nobody watched
        Tell();
    }
    return true;
}

TWatchNews TPresenceWatch::Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FNews, TWatchNews{});
}

bool TPresenceWatch::Present() const {
    std::lock_guard lock(FLock);
    return FLine == TPresenceLine::None ? FKnown.has_value() : FLineOn;
}

void TPresenceWatch::Tell() {
    platform::NotifyMain();
}

// Watcher thread. A module is new when the line comes on, or went off and on between two looks.
void TPresenceWatch::LineChanged() {
    serial::ModemLines lines;
    const bool read = FProtocol.Comm.ReadModemLines(lines);
    std::lock_guard lock(FLock);
    if (!read) {
        if (!FNews.Failed) {
            FNews.Failed = true;
            FNews.Error = std::string("the ") + PresenceLineName(FLine) + " line cannot be read";
            Tell();
        }
        return;
    }
    const bool on = LineOn(lines, FLine);
    const std::uint32_t changes = LineChanges(lines, FLine);
    const bool wentOff = !FLineOn || (lines.Counted && changes - FLineChanges >= 2);
    FLineChanges = changes;
    FLineOn = on;
    if (!on) {
        FKnown.reset();
        return;
    }
    if (wentOff || !FKnown) {
        FKnown = TModuleAnswer{};
        FNews.NewModule = true;
        Tell();
    }
}

// Watcher thread, from the reply matcher: a plain identification reply.
void TPresenceWatch::CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) {
    if (count < static_cast<std::int32_t>(wire::kReplyVersionPos) + 3)
        return;
    const std::uint8_t* v = reply + wire::kReplyVersionPos;
    Answered(TModuleAnswer{false, 100 * v[0] + 10 * v[1] + v[2], reply[wire::kReplyStatusPos]});
}

// Watcher thread, from the reply matcher: the loader answered the challenge.
void TPresenceWatch::SetState(std::uint8_t state) {
    if (state == stEraseBegin)
        Answered(TModuleAnswer{true, 0, 0});
}

void TPresenceWatch::Answered(const TModuleAnswer& answer) {
    {
        std::lock_guard lock(FLock);
        FLastAnswer = answer;
    }
    FChanged.notify_all();
}

// Prober thread. Each probe asks for the module's answer and waits for it; the next follows
// kProbePeriodMs after it, at once after one that went unanswered. An answer unlike the known
// module's, or any answer after the fixture was found empty, is a new module; the main loop then
// takes the port over for its update.
void TPresenceWatch::Probe() {
    int misses = 0;
    // The probes since the last answer, and those of them that drew bytes.
    int unanswered = 0;
    int withBytes = 0;
    Clock::time_point since = Clock::now(); // of the last answer, or of the first probe
    bool garbledTold = FGarbledKnown;
    // A module that has just been updated may still be starting its firmware: it is given time
    // to answer before the fixture counts as empty.
    bool answered = false;
    const Clock::time_point settled = since + std::chrono::milliseconds(kSettleMs);
    std::unique_lock lock(FLock);
    while (!FStop) {
        const Clock::time_point start = Clock::now();
        FLastAnswer.reset();
        FBytesCame = false;
        // A module known to run firmware is asked with the firmware's probe alone; an empty
        // fixture, or a module in its loader, both ways.
        const bool firmware = FKnown && !FKnown->Loader;
        lock.unlock();
        if (firmware)
            FProtocol.SendProbe();
        else
            FProtocol.SendIdentify();
        lock.lock();
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kProbeAnswerMs);
        FChanged.wait_until(lock, until, [&] { return FStop || FLastAnswer.has_value(); });
        if (FStop)
            break;
        if (FLastAnswer) {
            answered = true;
            misses = unanswered = withBytes = 0;
            since = Clock::now();
            garbledTold = false;
            if (FKnown != FLastAnswer) {
                FKnown = FLastAnswer;
                FNews.NewModule = true;
                FNews.Answer = FLastAnswer;
                Tell();
            }
            FChanged.wait_until(lock, start + std::chrono::milliseconds(kProbePeriodMs),
                                [&] { return FStop; });
            continue;
        }
        ++unanswered;
        withBytes += FBytesCame;
        if (++misses >= kMissesForGone && (answered || Clock::now() >= settled))
            FKnown.reset();
        if (!FBytesCame && misses >= kMissesForGone) {
            // A quiet line: whatever garbled it has gone.
            unanswered = withBytes = 0;
            since = Clock::now();
            garbledTold = false;
        }
        const bool garbled = Clock::now() - since >= std::chrono::milliseconds(kGarbledAfterMs) &&
                             2 * withBytes >= unanswered;
        if (garbled && !garbledTold) {
            garbledTold = true;
            FNews.Garbled = true;
            Tell();
        }
    }
}

} // namespace korvo::flash
