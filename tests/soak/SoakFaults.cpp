// soak_faults: many whole updates by the update engine, headless, against the module simulator
// under each fault it can play: answers dropped, damaged, led by a random byte or by FF glitch
// bytes (each at 5 % and 25 %), a line that damages requests and answers alike (1 % and 5 %), a
// stall, a hang-up and a restart mid-programming, a silent module and one whose identification
// reports a status other than 0. Each update ends as a success, an honest failure (stFailure,
// with the text and the state it came from), a false success (stDone while the module is not
// running the image's version, or while its flash differs from the image; or a failure after
// which the module runs the image's version from a flash that differs from the image) or a hang
// (no end state within kHangBound). The process's descriptors
// (/proc/self/fd), threads (/proc/self/task) and resident memory (VmRSS) are taken before the
// run and after each case.
//
// It prints a table and exits with 1 on any false success or hang, or when descriptors or
// threads have grown over the run; with 2 when it cannot run (bad usage, a line that cannot be
// made); 0 otherwise (a rate below its goal is shown, not failed: see the goal column).
//
//   soak_faults            the full run: 200 updates per case; by hand, a few minutes:
//                          build/tests/soak/soak_faults
//   soak_faults --short    10 updates per case, under a minute (CTest: soak_short)
//   --updates N, --engines N (updates at once, one module each; default 16), --seed N (the fault
//   draws; default 1), --only NAME (one fault, e.g. --only ff-noise), --traces (the end of the
//   traffic log of every failure where success was the goal; false successes and hangs always
//   show theirs)
//
// Time: the modules use fast timing, and every pacing of the engine runs on the real clock but
// one. The engine resends an unanswered erase only every kErasePacingMs (20 s) by the tick
// counter, so a lost erase answer would hold an update for 20 s. The soak's tick source
// therefore runs with the real clock and jumps ahead by kErasePacingMs once every engine that
// waits in stEraseBank1 or stEraseBank2 has waited kEraseIdle of real time since its last state
// change or the last jump: a module in fast timing answers an erase within 50 ms, so by then
// the answer is lost. A jump also makes the next resend of a record or of the finish due at
// once for the engines that are sending those; that only brings a resend forward.
#include "engine/UMyThr.h"
#include "engine/UpdateEngine.h"
#include "image/UDaneBina.h"
#include "platform/Platform.h"
#include "sim/ModuleSim.h"
#include "tests/support/Boxes.h"
#include "tests/support/Patience.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using korvo::engine::TUpdateEngine;

constexpr int kFullUpdates = 200;
constexpr int kShortUpdates = 10;
constexpr int kDefaultEngines = 16;
// No end state by then is a hang: the slowest honest ends (an erase that fails after its resends
// over the jumps below, a finish never answered) take some 5 s.
constexpr auto kHangBound = 60s;
constexpr auto kEraseIdle = 400ms;
// The traffic lines kept of each update, and the characters kept of each line.
constexpr std::size_t kTraceLines = 40;
constexpr std::size_t kTraceWidth = 100;
// A false success is looked at again this much later.
constexpr auto kLateFinish = 500ms;
// The main loop looks at the engines this often.
constexpr int kStepMs = 5;
// A detached port watcher may still be ending when its close returns; on a busy machine it may
// take a while to be scheduled. Only a thread that never ends waits this long.
constexpr auto kThreadSettle = testsupport::kPatience;
// With no update ending for this long, the soak itself is stuck: it says so and exits.
constexpr auto kStuckLimit = 180s;
// The module's version before the update, below the image's: a version prompt, answered Yes.
constexpr int kOlderVersion = 124;

// --- The tick counter that skips the erase's idle waits ---------------------------------------

class SkippingTicks {
  public:
    SkippingTicks() {
        platform::SetTickSource([this] { return Now(); });
    }
    ~SkippingTicks() { platform::SetTickSource({}); }
    SkippingTicks(const SkippingTicks&) = delete;
    SkippingTicks& operator=(const SkippingTicks&) = delete;

    // Any thread.
    std::uint32_t Now() const {
        const auto real =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        return static_cast<std::uint32_t>(real.count()) + FOffset.load();
    }
    // Main thread.
    void Skip() {
        FOffset += korvo::sequencer::kErasePacingMs;
        FLastSkip = Clock::now();
        ++Skips;
    }
    Clock::time_point LastSkip() const { return FLastSkip; }

    int Skips = 0;

  private:
    std::atomic<std::uint32_t> FOffset{0};
    Clock::time_point FLastSkip{};
};

// --- What the process holds ------------------------------------------------------------------

struct Holdings {
    int fds = 0;
    int threads = 0;
    long rssKiB = 0;
};

int Entries(const char* folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

Holdings Measure() {
    return {Entries("/proc/self/fd"), Entries("/proc/self/task"), ResidentKiB()};
}

// Main thread: waits until the threads are back to threads at most, serving hand-offs.
Holdings Settle(int threads) {
    const auto deadline = Clock::now() + kThreadSettle;
    platform::WaitServing(
        [&] { return Entries("/proc/self/task") <= threads || Clock::now() >= deadline; }, 20);
    return Measure();
}

// --- Faults ----------------------------------------------------------------------------------

enum class Goal { AllSucceed, MostSucceed, FailHonestly };
constexpr double kMostShare = 0.99;

struct Draw {
    std::mt19937_64& random;
    int records;
    int From1To(int n) { return 1 + static_cast<int>(random() % static_cast<unsigned>(n)); }
};

// The faults of the answers alone try the resends within a pass: what they damage never reaches
// the flash, so a pass may send again as often as it needs, as one pass. A damaging line reaches
// the module too: the engine's own policy judges each pass.
constexpr korvo::engine::TPassPolicy kAnyResends{std::numeric_limits<std::int32_t>::max(), 1};

struct Case {
    const char* name;
    double rate; // 0: the fault has no rate
    Goal goal;
    bool firmwareOnly; // the fault shows only in a module that runs its firmware
    void (*apply)(sim::Options&, double rate, Draw&);
    korvo::engine::TPassPolicy policy = kAnyResends;
};

const Case kCases[] = {
    {"drop", 0.05, Goal::AllSucceed, false, [](sim::Options& o, double r, Draw&) { o.drop = r; }},
    {"drop", 0.25, Goal::MostSucceed, false, [](sim::Options& o, double r, Draw&) { o.drop = r; }},
    {"damage", 0.05, Goal::AllSucceed, false,
     [](sim::Options& o, double r, Draw&) { o.corrupt = r; }},
    {"damage", 0.25, Goal::MostSucceed, false,
     [](sim::Options& o, double r, Draw&) { o.corrupt = r; }},
    {"noise", 0.05, Goal::AllSucceed, false, [](sim::Options& o, double r, Draw&) { o.noise = r; }},
    {"noise", 0.25, Goal::MostSucceed, false,
     [](sim::Options& o, double r, Draw&) { o.noise = r; }},
    {"ff-noise", 0.05, Goal::AllSucceed, false,
     [](sim::Options& o, double r, Draw&) { o.ffNoise = r; }},
    {"ff-noise", 0.25, Goal::MostSucceed, false,
     [](sim::Options& o, double r, Draw&) { o.ffNoise = r; }},
    {"line",
     0.01,
     Goal::FailHonestly,
     false,
     [](sim::Options& o, double r, Draw&) { o.lineDamage = r; },
     {}},
    {"line",
     0.05,
     Goal::FailHonestly,
     false,
     [](sim::Options& o, double r, Draw&) { o.lineDamage = r; },
     {}},
    {"stall", 0, Goal::FailHonestly, false,
     [](sim::Options& o, double, Draw& d) { o.stallAfter = d.From1To(d.records); }},
    {"hang-up", 0, Goal::FailHonestly, false,
     [](sim::Options& o, double, Draw& d) { o.hangupAfter = d.From1To(d.records); }},
    {"silent", 0, Goal::FailHonestly, false,
     [](sim::Options& o, double, Draw&) { o.silent = true; }},
    {"status", 0, Goal::FailHonestly, true,
     [](sim::Options& o, double, Draw& d) { o.status = d.From1To(255); }},
    {"restart", 0, Goal::FailHonestly, false,
     [](sim::Options& o, double, Draw& d) { o.restartAfter = d.From1To(d.records); }},
};

const std::map<std::uint8_t, const char*> kStateNames = {{stReset, "stReset"},
                                                         {stSwitches, "stSwitches"},
                                                         {stIdentify, "stIdentify"},
                                                         {stOlderFirmware, "stOlderFirmware"},
                                                         {stSameFirmware, "stSameFirmware"},
                                                         {stNewerFirmware, "stNewerFirmware"},
                                                         {stUnsupported, "stUnsupported"},
                                                         {stEnterLoader, "stEnterLoader"},
                                                         {stEraseBegin, "stEraseBegin"},
                                                         {stEraseBank1, "stEraseBank1"},
                                                         {stEraseNext, "stEraseNext"},
                                                         {stEraseBank2, "stEraseBank2"},
                                                         {stEraseDone, "stEraseDone"},
                                                         {stProgramStart, "stProgramStart"},
                                                         {stProgramPrepare, "stProgramPrepare"},
                                                         {stProgramRecord, "stProgramRecord"},
                                                         {stRecordDone, "stRecordDone"},
                                                         {stProgramEnd, "stProgramEnd"},
                                                         {stFinish, "stFinish"},
                                                         {stDone, "stDone"},
                                                         {stFailure, "stFailure"}};

const char* StateName(std::uint8_t state) {
    const auto name = kStateNames.find(state);
    return name == kStateNames.end() ? "state ?" : name->second;
}

// --- One engine and the module it updates ----------------------------------------------------

// Any thread: when the engine's state last changed, the state a failure came from, and the
// last lines of the update's traffic log. The engine tells of a change after it has taken
// effect, so GetState may show stFailure first.
class Watch : public korvo::engine::TUpdateObserver {
  public:
    static constexpr int kNotYet = -1;

    // Main thread, as an update begins.
    void Begin() {
        FailedFrom = kNotYet;
        std::lock_guard lock(FTraceLock);
        FBegan = Clock::now();
        FTrace.clear();
    }
    void StateChanged(std::uint8_t from, std::uint8_t to) override {
        FChanged = Clock::now().time_since_epoch().count();
        if (to == stFailure)
            FailedFrom = from;
        Note(std::string("state ") + StateName(from) + " -> " + StateName(to));
    }
    void LogLine(const std::string& line) override { Note(line); }

    Clock::time_point Changed() const {
        return Clock::time_point(Clock::duration(FChanged.load()));
    }
    std::vector<std::string> Trace() {
        std::lock_guard lock(FTraceLock);
        return {FTrace.begin(), FTrace.end()};
    }

    std::atomic<int> FailedFrom{kNotYet};

  private:
    void Note(const std::string& line) {
        std::lock_guard lock(FTraceLock);
        if (FTrace.size() == kTraceLines)
            FTrace.pop_front();
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%7.1f ms ",
                      std::chrono::duration<double, std::milli>(Clock::now() - FBegan).count());
        FTrace.push_back(stamp + line.substr(0, kTraceWidth));
    }

    std::atomic<Clock::rep> FChanged{0};
    std::mutex FTraceLock;
    Clock::time_point FBegan;       // under FTraceLock
    std::deque<std::string> FTrace; // under FTraceLock
};

struct Outcome {
    enum Kind { Success, Failure, FalseSuccess, Hang };
    Outcome(Kind k, std::string d = {}) : kind(k), detail(std::move(d)) {}

    Kind kind;
    std::string detail; // the failure's text and state, or what was wrong
    std::vector<std::string> trace;
};

struct Image {
    TRecordList records;
    std::int32_t version = 0;
    ByteString flash;
};

// Main thread only.
class Slot {
  public:
    explicit Slot(const Image& image) : FImage(image), FEngine(&FWatch) {
        FEngine.SetImage(image.records, image.version);
        FEngine.Start();
    }
    bool Idle() { return !FModule && FEngine.GetState() == stSwitches; }
    bool Busy() const { return FModule != nullptr; }
    bool Erasing() {
        const std::uint8_t state = FEngine.GetState();
        return state == stEraseBank1 || state == stEraseBank2;
    }
    Clock::time_point Changed() const { return FWatch.Changed(); }

    // Throws std::runtime_error when the module's line cannot be made or opened.
    void Begin(const sim::Options& options, const korvo::engine::TPassPolicy& policy) {
        FOptions = options;
        FModule = std::make_unique<sim::Simulator>(options);
        FWatch.Begin();
        FEngine.SetPassPolicy(policy);
        FStarted = Clock::now();
        if (!FEngine.OpenPort(FModule->DevicePath()))
            throw std::runtime_error("cannot open " + FModule->DevicePath() + ": " +
                                     FEngine.Comm().LastOpenError());
    }

    // The outcome once the update has ended; the engine then goes back to its start and the
    // module is gone.
    std::optional<Outcome> Look() {
        const std::uint8_t state = FEngine.GetState();
        std::optional<Outcome> outcome;
        if (state == stOlderFirmware || state == stSameFirmware || state == stNewerFirmware)
            FEngine.AnswerPrompt(true);
        else if (state == stDone)
            outcome = Verify();
        else if (state == stFailure && FWatch.FailedFrom != Watch::kNotYet)
            outcome = Failed();
        else if (state == stUnsupported)
            outcome = Outcome{Outcome::Failure, "refused as another hardware generation"};
        else if (state == stSwitches || state == stReset)
            outcome =
                Outcome{Outcome::Hang, std::string("no end: back at ") + StateName(state) + Seed()};
        else if (Clock::now() - FStarted > kHangBound)
            outcome = Outcome{Outcome::Hang, std::string("no end state within the bound, in ") +
                                                 StateName(state) + Seed()};
        if (outcome) {
            outcome->trace = FWatch.Trace();
            FEngine.Abort();
            FModule.reset();
        }
        return outcome;
    }

  private:
    std::string Seed() const { return " (seed " + std::to_string(FOptions.seed.value_or(0)) + ")"; }

    // What is wrong with the module after stDone; empty when nothing is.
    std::string Wrong() const {
        const int version = FModule->ReportedVersion();
        if (FModule->InLoader())
            return "the module is still in its loader";
        if (version < 0)
            return "the module is restarting";
        if (version != FImage.version)
            return "the module reports version " + std::to_string(version);
        if (FModule->Flash() != FImage.flash)
            return "the flash differs from the image";
        return {};
    }

    // A failure leaves no module running the image's version from other bytes.
    Outcome Failed() {
        const std::string text = "\"" + FEngine.ErrorText() + "\" from " +
                                 StateName(static_cast<std::uint8_t>(FWatch.FailedFrom));
        if (FModule->ReportedVersion() == FImage.version && FModule->Flash() != FImage.flash)
            return {Outcome::FalseSuccess,
                    "failed with " + text +
                        ", but the module runs a flash that differs from the "
                        "image" +
                        Seed()};
        return {Outcome::Failure, text};
    }

    Outcome Verify() {
        const std::string wrong = Wrong();
        if (wrong.empty())
            return {Outcome::Success, {}};
        // Whether the module got there a little later tells an early stDone from a wrong one.
        const auto until = Clock::now() + kLateFinish;
        platform::WaitServing([&] { return Clock::now() >= until; }, kStepMs);
        const std::string later = Wrong();
        return {Outcome::FalseSuccess, wrong + "; " + std::to_string(kLateFinish / 1ms) +
                                           " ms later: " + (later.empty() ? "finished" : later) +
                                           Seed()};
    }

    const Image& FImage;
    Watch FWatch;
    TUpdateEngine FEngine;
    sim::Options FOptions;
    std::unique_ptr<sim::Simulator> FModule;
    Clock::time_point FStarted;
};

// --- A case: its updates over the engines at once --------------------------------------------

struct Tally {
    int updates = 0, successes = 0, failures = 0, falseSuccesses = 0, hangs = 0;
    std::map<std::string, int> failureTexts;
    // False successes and hangs, each with its seed; with --traces, also the failures of a case
    // whose goal is success. Each with the end of its traffic log.
    std::vector<std::pair<std::string, std::vector<std::string>>> problems;
    double seconds = 0;
    int skips = 0;
    Holdings after;
};

struct Settings {
    int updates = kFullUpdates;
    int engines = kDefaultEngines;
    std::uint64_t seed = 1;
    std::string only;
    bool traces = false;
};

// SplitMix64: seeds for each case and each update that differ widely from the run's seed on.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

std::atomic<int> gEnded{0}; // updates ended in the whole run: the stuck guard's sign of life

// Main thread.
Tally RunCase(std::size_t caseIndex, const Settings& settings, const Image& image,
              SkippingTicks& ticks, int baselineThreads) {
    const Case& c = kCases[caseIndex];
    const std::uint64_t caseSeed = Mix(Mix(settings.seed) + caseIndex);
    std::mt19937_64 random(caseSeed);
    Draw draw{random, static_cast<int>(image.records.size())};
    Tally tally;
    const int skipsBefore = ticks.Skips;
    const auto start = Clock::now();
    {
        std::vector<std::unique_ptr<Slot>> slots;
        for (int i = 0; i < settings.engines; ++i)
            slots.push_back(std::make_unique<Slot>(image));
        int begun = 0;
        while (tally.updates < settings.updates) {
            const auto until = Clock::now() + std::chrono::milliseconds(kStepMs);
            platform::WaitServing([&] { return Clock::now() >= until; }, kStepMs);
            bool erasing = false;
            bool allIdle = true;
            for (auto& slot : slots) {
                if (slot->Busy()) {
                    if (const auto outcome = slot->Look()) {
                        ++tally.updates;
                        ++gEnded;
                        switch (outcome->kind) {
                        case Outcome::Success:
                            ++tally.successes;
                            break;
                        case Outcome::Failure:
                            ++tally.failures;
                            ++tally.failureTexts[outcome->detail];
                            if (settings.traces && c.goal != Goal::FailHonestly)
                                tally.problems.emplace_back("failure: " + outcome->detail,
                                                            outcome->trace);
                            break;
                        case Outcome::FalseSuccess:
                            ++tally.falseSuccesses;
                            tally.problems.emplace_back("false success: " + outcome->detail,
                                                        outcome->trace);
                            break;
                        case Outcome::Hang:
                            ++tally.hangs;
                            tally.problems.emplace_back("hang: " + outcome->detail, outcome->trace);
                            break;
                        }
                    } else if (slot->Erasing()) {
                        erasing = true;
                        allIdle =
                            allIdle && Clock::now() - std::max(slot->Changed(), ticks.LastSkip()) >=
                                           kEraseIdle;
                    }
                } else if (begun < settings.updates && slot->Idle()) {
                    sim::Options options;
                    options.seed = Mix(caseSeed + static_cast<std::uint64_t>(begun) + 1);
                    // Every other module starts in its loader, the others run an older firmware.
                    options.noFirmware = !c.firmwareOnly && begun % 2 == 1;
                    options.version = kOlderVersion;
                    c.apply(options, c.rate, draw);
                    slot->Begin(options, c.policy);
                    ++begun;
                }
            }
            if (erasing && allIdle)
                ticks.Skip();
        }
    }
    tally.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tally.skips = ticks.Skips - skipsBefore;
    tally.after = Settle(baselineThreads);
    return tally;
}

// --- Report ----------------------------------------------------------------------------------

const char* GoalText(Goal goal) {
    switch (goal) {
    case Goal::AllSucceed:
        return "all succeed";
    case Goal::MostSucceed:
        return ">= 99 % succeed";
    case Goal::FailHonestly:
        return "fail honestly";
    }
    return "";
}

bool GoalMet(const Case& c, const Tally& t) {
    if (t.falseSuccesses > 0 || t.hangs > 0)
        return false;
    switch (c.goal) {
    case Goal::AllSucceed:
        return t.successes == t.updates;
    case Goal::MostSucceed:
        return t.successes >= kMostShare * t.updates;
    case Goal::FailHonestly:
        return true;
    }
    return false;
}

std::string RateText(double rate) {
    return rate > 0 ? std::to_string(static_cast<int>(rate * 100 + 0.5)) + " %" : "-";
}

double MiB(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

void PrintTable(const std::vector<std::pair<std::size_t, Tally>>& results, const Holdings& before) {
    std::printf("\n%-9s %5s %7s %5s %6s %8s %5s %7s  %-16s %4s %7s %6s %4s %7s %8s\n", "fault",
                "rate", "updates", "ok", "failed", "false ok", "hung", "ok %", "goal", "met",
                "time s", "skips", "fds", "threads", "RSS MiB");
    for (const auto& [index, t] : results) {
        const Case& c = kCases[index];
        std::printf("%-9s %5s %7d %5d %6d %8d %5d %7.1f  %-16s %4s %7.1f %6d %4d %7d %8.1f\n",
                    c.name, RateText(c.rate).c_str(), t.updates, t.successes, t.failures,
                    t.falseSuccesses, t.hangs, 100.0 * t.successes / std::max(t.updates, 1),
                    GoalText(c.goal), GoalMet(c, t) ? "yes" : "NO", t.seconds, t.skips, t.after.fds,
                    t.after.threads, MiB(t.after.rssKiB));
    }
    std::printf("(before the run: %d descriptors, %d threads, %.1f MiB resident)\n", before.fds,
                before.threads, MiB(before.rssKiB));

    std::printf("\nHonest failures, by text and the state they came from:\n");
    for (const auto& [index, t] : results)
        for (const auto& [text, count] : t.failureTexts)
            std::printf("  %-9s %5s  %4d x %s\n", kCases[index].name,
                        RateText(kCases[index].rate).c_str(), count, text.c_str());
    bool any = false;
    for (const auto& [index, t] : results)
        for (const auto& [problem, trace] : t.problems) {
            if (!any)
                std::printf("\nFalse successes and hangs (and failures, with --traces), each "
                            "with the end of its traffic:\n");
            any = true;
            std::printf("  %-9s %5s  %s\n", kCases[index].name,
                        RateText(kCases[index].rate).c_str(), problem.c_str());
            for (const std::string& line : trace)
                std::printf("      %s\n", line.c_str());
        }
}

// --- Command line and the stuck guard --------------------------------------------------------

bool ParseCount(const char* text, int& value) {
    const char* end = text + std::char_traits<char>::length(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value > 0;
}

bool ParseArgs(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued =
            arg == "--updates" || arg == "--engines" || arg == "--seed" || arg == "--only";
        if (arg == "--short") {
            s.updates = kShortUpdates;
        } else if (arg == "--traces") {
            s.traces = true;
        } else if (valued && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "--only") {
                s.only = value;
            } else if (arg == "--seed") {
                const char* end = value + std::char_traits<char>::length(value);
                const auto [ptr, ec] = std::from_chars(value, end, s.seed);
                if (ec != std::errc() || ptr != end)
                    return false;
            } else if (!ParseCount(value, arg == "--updates" ? s.updates : s.engines)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return s.only.empty() || std::any_of(std::begin(kCases), std::end(kCases),
                                         [&](const Case& c) { return s.only == c.name; });
}

// Its own thread: ends the process when no update has ended for kStuckLimit, since then the
// main loop itself is blocked (a close or a stop that never returns) and no table would come.
class StuckGuard {
  public:
    StuckGuard()
        : FThread([this] {
              std::unique_lock lock(FLock);
              int seen = gEnded;
              while (!FDone.wait_for(lock, kStuckLimit, [this] { return FStop; })) {
                  if (gEnded == seen) {
                      std::fprintf(stderr, "soak_faults: no update has ended for %lld s: stuck\n",
                                   static_cast<long long>(kStuckLimit / 1s));
                      std::_Exit(1);
                  }
                  seen = gEnded;
              }
          }) {}
    ~StuckGuard() {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FDone.notify_all();
        FThread.join();
    }

  private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FStop = false;
    std::thread FThread;
};

// Main thread: the whole run; the process's exit status.
int Run(const Settings& settings) {
    testsupport::Boxes boxes; // nothing may reach a person

    // Three records in each bank, so that a hang-up or a restart strikes mid-programming.
    Image image;
    {
        testsupport::TempDir dir;
        const auto firmware = testsupport::SmallFirmware(1, 2, 5, {48, 32, 40}, {40, 24, 32});
        TFirmWare loader;
        if (!loader.LoadImage(dir.Write("soak.img", testsupport::PackSmall(firmware, "125 EN")))) {
            std::fprintf(stderr, "soak_faults: the image does not load: %s\n",
                         loader.FailureDetail().c_str());
            return 2;
        }
        image.records = *RecordList;
        image.version = korvo::image::VersionNumber(loader.GetHeader().FVersion);
        image.flash = testsupport::ExpectedFlash(firmware);
    }
    std::printf("soak_faults: %d updates per case, %d at once, seed %llu, %zu records\n",
                settings.updates, settings.engines, static_cast<unsigned long long>(settings.seed),
                image.records.size());
    std::fflush(stdout);

    StuckGuard guard;
    SkippingTicks ticks;
    const auto start = Clock::now();
    const Holdings before = Measure();
    std::vector<std::pair<std::size_t, Tally>> results;
    Holdings warm; // after the first case: what stays once everything has run once
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        if (!settings.only.empty() && settings.only != kCases[i].name)
            continue;
        results.emplace_back(i, RunCase(i, settings, image, ticks, before.threads));
        if (results.size() == 1)
            warm = results.back().second.after;
        const Tally& t = results.back().second;
        std::printf("  %-9s %5s  %d ok, %d failed, %d false ok, %d hung  (%.1f s)\n",
                    kCases[i].name, RateText(kCases[i].rate).c_str(), t.successes, t.failures,
                    t.falseSuccesses, t.hangs, t.seconds);
        std::fflush(stdout);
    }
    const Holdings after = Settle(before.threads);
    PrintTable(results, before);

    int falseSuccesses = 0, hangs = 0;
    for (const auto& [index, t] : results) {
        falseSuccesses += t.falseSuccesses;
        hangs += t.hangs;
    }
    const bool grew = after.fds > before.fds || after.threads > before.threads;
    std::printf("\nover the run (%.0f s): descriptors %d -> %d, threads %d -> %d, resident %.1f -> "
                "%.1f MiB (%.1f after the first case); %d false successes, %d hangs\n",
                std::chrono::duration<double>(Clock::now() - start).count(), before.fds, after.fds,
                before.threads, after.threads, MiB(before.rssKiB), MiB(after.rssKiB),
                MiB(warm.rssKiB), falseSuccesses, hangs);
    if (!boxes.Messages.empty() || !boxes.Questions.empty())
        std::printf("boxes shown: %zu messages, %zu questions\n", boxes.Messages.size(),
                    boxes.Questions.size());
    return falseSuccesses > 0 || hangs > 0 || grew ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::InitMainThread();
    Settings settings;
    if (!ParseArgs(argc, argv, settings)) {
        std::fprintf(stderr, "usage: soak_faults [--short] [--updates N] [--engines N] "
                             "[--seed N] [--only FAULT] [--traces]\n");
        return 2;
    }
    try {
        return Run(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "soak_faults: %s\n", e.what());
        return 2;
    }
}
