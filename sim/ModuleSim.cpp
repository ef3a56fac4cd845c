/*
 * Joins a serial line to the module's pure logic on a thread of its own. Bytes read from the line
 * are queued with the times they have arrived; each Step hands the due ones to the module,
 * journals the frames that ended, passes the answers through the fault injection and queues what
 * is left to be written when due. Between steps the thread sleeps until a descriptor stirs or the
 * next queued time comes. FMutex guards what the accessors read from other threads; the two byte
 * queues, the faults and the log belong to the simulator's thread. Stop ends that thread before it
 * dumps the flash and closes the line.
 */
#include "sim/ModuleSim.h"

#include "sim/Faults.h"
#include "sim/Line.h"
#include "sim/Module.h"
#include "sim/SimConstants.h"
#include "tools/UTools.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

// The most that one read takes, and so the largest chunk that gets a single draw of line damage.
constexpr std::size_t kReadChunk = 256;
constexpr int kMaxVersion = 999;
constexpr int kMaxStatus = 255;

// NaN fails both comparisons and so is refused as well.
bool IsProbability(double p) {
    return p >= 0.0 && p <= 1.0;
}

// Written beside the target and renamed over it, so a reader never sees half a dump.
void WriteFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // In the target's own directory, so that the rename stays within one file system.
    const std::string temporary = path + ".part";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the test below.
    out.close();
    if (!out || std::rename(temporary.c_str(), path.c_str()) != 0)
        std::fprintf(stderr, "korvo-sim: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
}

} // namespace

std::string CheckOptions(const Options& o) {
    if (o.version < 0 || o.version > kMaxVersion)
        return "the version must lie between 0.00 and 9.99";
    if (o.status < 0 || o.status > kMaxStatus)
        return "the status must lie between 0 and 255";
    if (!IsProbability(o.drop) || !IsProbability(o.corrupt) || !IsProbability(o.noise) ||
        !IsProbability(o.ffNoise) || !IsProbability(o.lineDamage))
        return "a probability must lie between 0 and 1";
    // -1 switches each of these off, so it passes; only what lies below it is refused.
    if (o.stallAfter < -1 || o.hangupAfter < -1 || o.restartAfter < -1 || o.eraseMs < -1 ||
        o.loseAnswer < -1)
        return "a count or a time must not be negative";
    // Records are counted from 1, so 0 would name none. hangupAfter may be 0: the count of 0
    // records then reaches it in the first Step.
    if (o.restartAfter == 0 || o.loseAnswer == 0)
        return "a record's count starts at 1";
    return {};
}

// The public members are there for Simulator, which reads the guarded ones under FMutex. FThread
// comes last because Run uses everything declared before it.
class Engine {
  public:
    explicit Engine(const Options& options);
    ~Engine() { Stop(); }
    void Stop();

    Options FOptions;
    std::unique_ptr<Line> FLine;
    // A copy, so that DevicePath still works after Stop has destroyed the line.
    std::string FPath;
    mutable std::mutex FMutex; // guards the members below it up to FCut
    std::unique_ptr<Module> FModule;
    std::vector<ReceivedFrame> FReceived;
    bool FCut = false;

  private:
    static ModuleConfig ConfigFor(const Options& options);
    void Run(); // the simulator's thread from here on
    void Read(Time now);
    void Step(Time now);
    void Journal(const ReceivedFrame& frame);
    void Queue(const Answer& answer);
    void WriteDue(Time now);
    void CutLine();
    std::string Stamp(Time t) const;
    std::optional<Time> NextWake() const;

    Faults FFaults;
    std::chrono::nanoseconds FPace{0}; // wire time of a byte that the line itself does not pace
    Time FStart;
    std::ofstream FLog;
    bool FLinked = false;
    int FWake = -1;
    std::atomic<bool> FStopping{false};
    // Used by the owner's thread alone, to make a second Stop do nothing; FStopping is the flag
    // that the two threads share.
    bool FStopped = false;
    std::deque<std::pair<std::uint8_t, Time>> FIncoming; // bytes and when they have arrived
    std::deque<std::pair<std::uint8_t, Time>> FOutgoing; // bytes and when they have left
    // The time given to the last byte queued in this direction; the next one cannot be earlier,
    // which keeps each queue in order of time.
    Time FLastIn{};
    Time FLastOut{};
    int FFinishesSeen = 0;
    std::thread FThread;
};

ModuleConfig Engine::ConfigFor(const Options& options) {
    ModuleConfig config;
    config.version = options.version;
    config.firmware = !options.noFirmware;
    config.status = options.status;
    config.timing = options.timing == Timing::Real ? ModuleTiming::Real() : ModuleTiming::Fast();
    config.hangAfterRecords = options.stallAfter;
    config.restartAfterRecords = options.restartAfter;
    config.loseAnswerOfRecord = options.loseAnswer;
    // Overrides the erase time of either timing; 0 means no wait at all, -1 keeps what the timing
    // gives.
    if (options.eraseMs >= 0)
        config.timing.erase = milliseconds(options.eraseMs);
    return config;
}

Engine::Engine(const Options& options)
    : FOptions(options), FFaults(FaultRates{options.silent, options.drop, options.corrupt,
                                            options.noise, options.ffNoise, options.lineDamage},
                                 options.seed),
      FStart(Clock::now()) {
    if (const std::string problem = CheckOptions(options); !problem.empty())
        throw std::invalid_argument(problem);
    FLine = options.device.empty() ? Line::CreatePty() : Line::OpenDevice(options.device);
    FPath = FLine->Path();
    // A real device is paced by its own wire; a pseudo-terminal passes bytes on at once.
    if (options.timing == Timing::Real && options.device.empty())
        FPace = kWireByteTime;
    if (!options.logFile.empty()) {
        FLog.open(options.logFile, std::ios::trunc);
        if (!FLog)
            throw std::runtime_error("cannot write the log " + options.logFile);
    }
    FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FWake < 0)
        throw std::runtime_error(std::string("cannot make an event: ") + std::strerror(errno));
    if (!options.link.empty()) {
        // symlink refuses a path that already exists, so nothing there is overwritten and the
        // start fails instead.
        if (symlink(FPath.c_str(), options.link.c_str()) != 0) {
            // Taken before close, which may change errno. The destructor does not run when the
            // constructor throws, so the event is closed here by hand.
            const std::string why = std::strerror(errno);
            close(FWake);
            throw std::runtime_error("cannot make the link " + options.link + ": " + why);
        }
        FLinked = true;
    }
    // The module must exist before the thread starts, because the first Step uses it at once.
    FModule = std::make_unique<Module>(ConfigFor(options), FStart);
    FThread = std::thread([this] { Run(); });
}

// On the owner's thread; the simulator's thread has ended when it returns.
void Engine::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    // Set before the event is written, so that the woken thread finds it when it tests its loop.
    // Nobody reads the event back: it is written once, and the loop is over by then.
    FStopping = true;
    const std::uint64_t one = 1;
    if (FWake >= 0 && write(FWake, &one, sizeof one) < 0)
        std::perror("korvo-sim: cannot wake the simulator");
    if (FThread.joinable())
        FThread.join();
    // Taken after the join, so it holds all that the module has written, including records after
    // the last finish.
    if (!FOptions.dumpFlash.empty()) {
        std::lock_guard lock(FMutex);
        WriteFileWhole(FOptions.dumpFlash, FModule->Memory().Bytes());
    }
    if (FLinked) {
        // Only our own link goes: somebody may have put something else there meanwhile.
        char target[256] = {};
        // readlink adds no terminator; the zeroed array with its last byte held back supplies one.
        if (readlink(FOptions.link.c_str(), target, sizeof target - 1) > 0 && FPath == target)
            unlink(FOptions.link.c_str());
    }
    // Only now, since Run uses the line until the join. FModule and FReceived stay, so the
    // accessors go on working after Stop.
    FLine.reset();
    if (FWake >= 0)
        close(FWake);
    FWake = -1;
}

void Engine::Run() {
    while (!FStopping) {
        // Work comes before the wait, so that NextWake sees the state after everything due has
        // been done.
        Step(Clock::now());
        // Built anew in each round, because a cut changes the line's descriptors; poll passes over
        // a negative one.
        pollfd fds[3] = {
            {FWake, POLLIN, 0}, {FLine->Fd(), POLLIN, 0}, {FLine->WatchFd(), POLLIN, 0}};
        const auto wake = NextWake();
        timespec timeout{};
        // With nothing due the timeout is null and only a descriptor ends the wait. A time already
        // past is raised to zero, so poll returns at once. 1.5 s gives tv_sec 1 and tv_nsec
        // 500,000,000.
        if (wake) {
            const auto left = std::max(*wake - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        if (ppoll(fds, 3, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            std::perror("korvo-sim: poll");
            return;
        }
        if (fds[2].revents & POLLIN)
            FLine->OnWatchEvent();
        // Hangup and error go to Read too, where the failing read cuts the line.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            Read(Clock::now());
    }
}

void Engine::Read(Time now) {
    std::uint8_t buffer[kReadChunk];
    const ssize_t n = read(FLine->Fd(), buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // The device went away (a real port unplugged): stop listening rather than spin.
        std::fprintf(stderr, "korvo-sim: the line failed: %s\n",
                     n < 0 ? std::strerror(errno) : "end");
        CutLine();
        return;
    }
    // Damaged before the bytes are queued, so the module and the journal both see the damaged
    // ones.
    if (FFaults.DamageChunk(buffer, static_cast<std::size_t>(n)) && FLog)
        FLog << Stamp(now) << " LINE damaged a chunk of " << n << " bytes on its way in"
             << std::endl;
    for (ssize_t i = 0; i < n; ++i) {
        // A byte starts when it is read or when the one before it has arrived, whichever is later.
        // With a pace of 1.042 ms, three bytes read at t arrive at t + 1.042, t + 2.084 and t +
        // 3.126 ms; with a pace of 0 all arrive at t.
        FLastIn = std::max(now, FLastIn) + FPace;
        FIncoming.emplace_back(buffer[i], FLastIn);
    }
}

void Engine::Step(Time now) {
    // Carried out of the locked block, because CutLine locks FMutex itself and the mutex is not
    // recursive.
    int records = 0;
    {
        std::lock_guard lock(FMutex);
        // Each byte goes in with its own arrival time, not with now, so a late wake-up of this
        // thread does not stretch the gaps that the parser measures.
        while (!FIncoming.empty() && FIncoming.front().second <= now) {
            FModule->Receive(FIncoming.front().first, FIncoming.front().second);
            FIncoming.pop_front();
        }
        FModule->RunUntil(now);
        // Frames before answers, so that the log shows a request ahead of the answer it got in the
        // same step.
        for (const ReceivedFrame& frame : FModule->TakeFrames())
            Journal(frame);
        for (const Answer& answer : FModule->TakeAnswers())
            Queue(answer);
        records = FModule->RecordsWritten();
        // A changed count means a finish since the last step; the dump is written under the lock,
        // from a flash that stands still.
        if (FModule->Finishes() != FFinishesSeen && !FOptions.dumpFlash.empty())
            WriteFileWhole(FOptions.dumpFlash, FModule->Memory().Bytes());
        FFinishesSeen = FModule->Finishes();
    }
    // The cable is pulled as the last record is written: its answer never gets out.
    if (FOptions.hangupAfter >= 0 && records >= FOptions.hangupAfter && FLine->Fd() >= 0) {
        // Bytes of earlier answers that have not left yet go too.
        FOutgoing.clear();
        CutLine();
    }
    WriteDue(now);
}

// Seconds since the simulator started, to the microsecond.
std::string Engine::Stamp(Time t) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::chrono::duration<double>(t - FStart).count());
    return text;
}

// Runs with FMutex held by Step, which FReceived needs. The stamp is the arrival of the frame's
// first byte, though the line is written once the frame has ended.
void Engine::Journal(const ReceivedFrame& frame) {
    FReceived.push_back(frame);
    if (FLog)
        FLog << Stamp(frame.first) << " RX "
             << HexDump(frame.bytes.data(), static_cast<std::uint16_t>(frame.bytes.size())) << "("
             << frame.note << ")" << std::endl;
}

void Engine::Queue(const Answer& answer) {
    // Empty means that the answer is lost. The log then shows the bytes that should have gone out,
    // otherwise those that really do, noise included.
    const std::vector<std::uint8_t> wire = FFaults.Apply(answer.bytes);
    if (FLog) {
        const char* note = wire.empty()           ? "(lost on purpose)"
                           : wire != answer.bytes ? "(damaged on purpose)"
                                                  : "";
        FLog << Stamp(answer.due) << " TX "
             << HexDump(
                    wire.empty() ? answer.bytes.data() : wire.data(),
                    static_cast<std::uint16_t>(wire.empty() ? answer.bytes.size() : wire.size()))
             << note << std::endl;
    }
    for (std::uint8_t byte : wire) {
        // Starts at the due time, or after the last byte of an answer still going out, so two
        // answers never mix.
        FLastOut = std::max(answer.due, FLastOut) + FPace;
        FOutgoing.emplace_back(byte, FLastOut);
    }
}

// Bytes go out one by one at the times they would have left on a real wire. A byte sent while
// nobody holds the line, or that the line cannot take, is lost as on a real wire.
void Engine::WriteDue(Time now) {
    while (!FOutgoing.empty() && FOutgoing.front().second <= now) {
        if (FLine->Fd() >= 0 && FLine->Held() &&
            write(FLine->Fd(), &FOutgoing.front().first, 1) < 0 && errno != EAGAIN)
            std::perror("korvo-sim: write");
        // Dropped whether it was written or not: a lost byte is not tried again and does not hold
        // up the next.
        FOutgoing.pop_front();
    }
}

// Marked first, so that whoever sees the line go down also sees LineCut().
void Engine::CutLine() {
    {
        std::lock_guard lock(FMutex);
        FCut = true;
    }
    FLine->Cut();
}

// The earliest of the three times, or none. The front of each queue is enough, as their times
// never decrease.
std::optional<Time> Engine::NextWake() const {
    std::optional<Time> wake;
    auto consider = [&wake](Time t) { wake = wake ? std::min(*wake, t) : t; };
    if (!FIncoming.empty())
        consider(FIncoming.front().second);
    if (!FOutgoing.empty())
        consider(FOutgoing.front().second);
    std::lock_guard lock(FMutex);
    if (const auto next = FModule->NextEvent())
        consider(*next);
    return wake;
}

Simulator::Simulator(const Options& options) : FEngine(std::make_unique<Engine>(options)) {}

// Defined here, where Engine is complete, as unique_ptr needs to destroy it; the engine's
// destructor then stops the thread.
Simulator::~Simulator() = default;

// Needs no lock: the path is set before the thread starts and does not change. The reference lasts
// as long as the simulator.
const std::string& Simulator::DevicePath() const {
    return FEngine->FPath;
}

void Simulator::Stop() {
    FEngine->Stop();
}

std::vector<std::uint8_t> Simulator::Flash() const {
    std::lock_guard lock(FEngine->FMutex);
    return FEngine->FModule->Memory().Bytes();
}

int Simulator::ReportedVersion() const {
    std::lock_guard lock(FEngine->FMutex);
    return FEngine->FModule->ReportedVersion();
}

// False during a restart as well, which is a mode of its own.
bool Simulator::InLoader() const {
    std::lock_guard lock(FEngine->FMutex);
    return FEngine->FModule->CurrentMode() == Module::Mode::Loader;
}

int Simulator::RecordsWritten() const {
    std::lock_guard lock(FEngine->FMutex);
    return FEngine->FModule->RecordsWritten();
}

int Simulator::FramesReceived() const {
    std::lock_guard lock(FEngine->FMutex);
    return static_cast<int>(FEngine->FReceived.size());
}

// A copy, because the simulator's thread may append to the original as soon as the lock is gone.
std::vector<ReceivedFrame> Simulator::Received() const {
    std::lock_guard lock(FEngine->FMutex);
    return FEngine->FReceived;
}

bool Simulator::LineCut() const {
    std::lock_guard lock(FEngine->FMutex);
    return FEngine->FCut;
}

} // namespace sim
