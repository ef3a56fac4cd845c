#include "flash/Station.h"

#include "flash/Json.h"
#include "flash/PortNames.h"
#include "flash/Presence.h"
#include "flash/Questions.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

namespace korvo::flash {

namespace {

using Clock = std::chrono::steady_clock;

// How often the station's loop turns at least: the looks for modules fall due in between.
constexpr int kTurnMs = 250;

struct TCounts {
    int Modules = 0;
    int Updated = 0;
    int LeftAlone = 0;
    int Refused = 0;
    int Failed = 0;
    int Stopped = 0;

    void Add(TResult result) {
        ++Modules;
        Updated += result == TResult::Updated;
        LeftAlone += result == TResult::LeftAlone;
        Refused += result == TResult::Refused;
        Failed += result == TResult::Failed;
        Stopped += result == TResult::Stopped;
    }
    std::string Text() const {
        return std::to_string(Modules) + (Modules == 1 ? " module: " : " modules: ") +
               std::to_string(Updated) + " updated, " + std::to_string(LeftAlone) +
               " left alone, " + std::to_string(Refused) + " refused, " + std::to_string(Failed) +
               " failed" + (Stopped ? ", " + std::to_string(Stopped) + " stopped" : "");
    }
    TStatusCounts Status() const {
        return TStatusCounts{Modules, Updated, LeftAlone, Refused, Failed, Stopped};
    }
    void AddTo(TJsonObject& object) const {
        object.Add("modules", Modules)
            .Add("updated", Updated)
            .Add("left_alone", LeftAlone)
            .Add("refused", Refused)
            .Add("failed", Failed)
            .Add("stopped", Stopped);
    }
};

// The local time of day, for the operator's screen.
std::string ClockText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The station's traffic logs: each port's file of the day, opened for each module, so that a
// station that runs past midnight writes the next day into the next day's file. Each file
// starts this run's part with the run's header. Main thread.
class TLogs {
  public:
    TLogs(const TStationSetup& setup,
          std::function<void(const std::string&, const std::string&, const std::string&)> lost)
        : FSetup(setup), FLost(std::move(lost)) {}

    // The log for the next module on port; none without a log folder, or when the file cannot
    // be opened (a lost record, said at once).
    std::shared_ptr<TTrafficLog> Open(const std::string& port) {
        if (FSetup.LogFolder.empty())
            return nullptr;
        const std::string path =
            DayLogPath(FSetup.LogFolder, port, std::chrono::system_clock::now());
        auto log = std::make_shared<TTrafficLog>(path);
        if (!log->Ok()) {
            FLost(port, path, log->Error());
            return nullptr;
        }
        std::string& headed = FHeaded[port];
        if (log->Created() || headed != path) {
            log->Write(LogRunHeader(FSetup.Image, port, FSetup.Station));
            headed = path;
        }
        return log;
    }

  private:
    const TStationSetup& FSetup;
    std::function<void(const std::string&, const std::string&, const std::string&)> FLost;
    std::map<std::string, std::string> FHeaded; // port: the file that has this run's header
};

// A module's result as the status page shows it.
TStatusResult ResultStatus(const TPortJob& job) {
    return TStatusResult{UtcTimeText(job.EndTime()),
                         job.Port(),
                         ResultName(job.Result()),
                         BeforeVersionText(job).value_or(""),
                         AfterVersionText(job).value_or(""),
                         job.Detail(),
                         job.ElapsedSeconds()};
}

// One fixture: its port, the watch over it between modules, the module worked on, and what it
// did so far.
class TFixture {
  public:
    TFixture(std::string port, const TStationSetup& setup, TLogs& logs)
        : FPort(std::move(port)), FSetup(setup), FLogs(logs) {}

    // Moves the fixture on; returns the job whose result came in this turn, if one did.
    const TPortJob* Turn(Clock::time_point now) {
        if (FJob) {
            FJob->Advance();
            return FJob->Done() ? Ended(now) : nullptr;
        }
        if (FWatch && PortDevice(FPort) != FWatchedDevice) {
            // The name leads to another device now (an adapter replugged, or gone): whatever is
            // on it is not the module the watch knew.
            FWatch.reset();
            FKnown.reset();
            FGarbledKnown = false;
        }
        if (!FWatch && !StartWatch(now))
            return nullptr;
        const TWatchNews news = FWatch->Take();
        if (news.Failed) {
            FWatch.reset();
            FKnown.reset();
            FGarbledKnown = false;
            FWaiting = PortExists(FPort) ? "waiting: " + news.Error : "waiting for the adapter";
            FNextTry = now + std::chrono::milliseconds(kLookPauseMs);
            return nullptr;
        }
        if (news.NewModule || news.Garbled) {
            FWatch.reset();
            StartJob(news.Garbled);
            return nullptr;
        }
        FWaiting = FWatch->Present() ? "take it off" : "waiting for a module";
        return nullptr;
    }

    // Stops the fixture's work; returns the job stopped mid-update, if one was.
    const TPortJob* Interrupt() {
        FWatch.reset();
        if (!FJob)
            return nullptr;
        FJob->Interrupt();
        return Ended(Clock::now());
    }

    const std::string& Port() const { return FPort; }
    // The job the reports follow: the module worked on, else the last one.
    const TPortJob* Shown() const { return Counted() ? FJob.get() : FLast.get(); }
    TPortJob* Working() const { return Counted() ? FJob.get() : nullptr; }
    // The last module's traffic log, for the records.
    const TTrafficLog* LastLog() const { return FLastLog.get(); }
    const TCounts& Counts() const { return FCounts; }
    // Where the fixture stands while no module is worked on: what it waits for.
    const std::string& Waiting() const { return FWaiting; }
    bool WaitingChanged() {
        const bool changed = FWaiting != FWaitingTold;
        FWaitingTold = FWaiting;
        return changed;
    }
    // The terminal line's body and tail.
    TTerminalBlock::TLine Line() const {
        const std::string port = VisibleText(FPort);
        if (Counted())
            return {port, TerminalBody(*FJob), Elapsed(FJob->ElapsedSeconds())};
        std::string last;
        if (FLast)
            last = ResultText(*FLast) + " (" + ClockText(FLast->EndTime()) + ")";
        if (FWaiting == "take it off" && !last.empty())
            return {port, last + "; take it off", ""};
        return {port, FWaiting + (last.empty() ? "" : "; last: " + last), ""};
    }
    TFixtureStatus Status() const {
        TFixtureStatus status;
        status.Port = FPort;
        status.Busy = Counted();
        status.State = FWaiting;
        if (status.Busy) {
            status.Step = StepName(FJob->Step());
            status.State = status.Step;
            status.Records = std::max(0, FJob->Records());
            status.Record = FJob->Step() >= TStep::Finishing
                                ? status.Records
                                : std::clamp(FJob->Record(), 0, status.Records);
            if (FJob->Step() < TStep::Programming)
                status.Record = 0;
            status.Elapsed = FJob->ElapsedSeconds();
        }
        status.Counts = FCounts.Status();
        if (FLast) {
            status.HasLast = true;
            status.Last = ResultStatus(*FLast);
        }
        return status;
    }

  private:
    // A job counts once a module answered, or from its start where one is known to be on.
    bool Counted() const { return FJob && (!FJobQuiet || FJob->Answered()); }

    // True once the watch runs; tries again kLookPauseMs after a port that is missing or does
    // not open.
    bool StartWatch(Clock::time_point now) {
        if (now < FNextTry)
            return false;
        if (!PortExists(FPort)) {
            FWaiting = "waiting for the adapter";
            FKnown.reset();
            FNextTry = now + std::chrono::milliseconds(kLookPauseMs);
            return false;
        }
        FWatchedDevice = PortDevice(FPort);
        FWatch = std::make_unique<TPresenceWatch>(FPort, FSetup.Settings.Presence, FKnown,
                                                  FGarbledKnown, FKnownChanges);
        std::string error;
        if (!FWatch->Start(error)) {
            FWatch.reset();
            FWaiting = "waiting: " + error;
            FNextTry = now + std::chrono::milliseconds(kLookPauseMs);
            return false;
        }
        return true;
    }

    // A module was put on: the watch has let go of the port, and the update takes it. A module
    // known to be there (its presence line, or bytes on its line) is reported even when it does
    // not answer.
    void StartJob(bool garbled) {
        TJobSettings settings = FSetup.Settings;
        settings.QuickGone = true;
        const bool present = garbled || settings.Presence != TPresenceLine::None;
        settings.Quiet = !present;
        if (present)
            settings.NoAnswer = garbled ? "present but does not answer: its line carries bytes "
                                          "that make no answer"
                                        : "present but does not answer";
        FJobQuiet = settings.Quiet;
        FJobGarbled = garbled;
        FJobLog = FLogs.Open(FPort);
        FJob = std::make_unique<TPortJob>(FPort, settings, *FSetup.Image, FJobLog);
        FJob->Begin();
    }

    // The job ended: what it leaves on the fixture is not news to the next watch.
    const TPortJob* Ended(Clock::time_point now) {
        FNextTry = now;
        if (!Counted()) {
            // Nothing answered after all: the module went before its update began.
            FJob.reset();
            FJobLog.reset();
            FKnown.reset();
            FKnownChanges.reset();
            FGarbledKnown = false;
            return nullptr;
        }
        FCounts.Add(FJob->Result());
        if (FSetup.Settings.Presence != TPresenceLine::None)
            FKnown = FJob->LineLost() ? std::nullopt : std::optional(TModuleAnswer{});
        else
            FKnown = FJob->AnswerAfter();
        FKnownChanges = FJob->LineChangesSeen();
        FGarbledKnown = FJobGarbled && !FJob->Answered();
        FLast = std::move(FJob);
        FLastLog = std::move(FJobLog);
        return FLast.get();
    }

    std::string FPort;
    const TStationSetup& FSetup;
    TLogs& FLogs;
    std::unique_ptr<TPresenceWatch> FWatch; // between modules
    std::string FWatchedDevice;             // the device the watch holds (PortDevice)
    std::unique_ptr<TPortJob> FJob;         // the module being worked on
    std::shared_ptr<TTrafficLog> FJobLog;
    bool FJobQuiet = true;
    bool FJobGarbled = false;
    std::unique_ptr<TPortJob> FLast; // the last module's job, kept for the reports
    std::shared_ptr<TTrafficLog> FLastLog;
    std::optional<TModuleAnswer> FKnown;        // the module the last job left on the fixture
    std::optional<std::uint32_t> FKnownChanges; // its presence line's count of changes then
    bool FGarbledKnown = false;
    Clock::time_point FNextTry{};
    std::string FWaiting = "waiting for a module";
    std::string FWaitingTold;
    TCounts FCounts;
};

class TStation {
  public:
    TStation(const TStationSetup& setup, const TConsole& console)
        : FSetup(setup), FConsole(console), FMode(setup.Mode),
          FReporter(setup.Mode == TOutputMode::Json ? TOutputMode::Json : TOutputMode::Plain,
                    console.Out, console.Size, setup.Image),
          FBlock(console.Out, console.Size), FQuestions(
                                                 console, [this] { FPaused = true; },
                                                 [this] {
                                                     FPaused = false;
                                                     FBlock.Detach();
                                                 }),
          FLogs(setup, [this](const std::string& port, const std::string& file,
                              const std::string& reason) { Lost(port, file, reason); }),
          FStarted(UtcTimeText(std::chrono::system_clock::now())) {
        FReporter.SetStation(setup.Station);
        for (const std::string& port : setup.Ports)
            FFixtures.push_back(std::make_unique<TFixture>(port, setup, FLogs));
    }

    int Run() {
        bool stopped = false;
        while (!stopped) {
            const Clock::time_point now = Clock::now();
            std::vector<TPortJob*> working;
            for (const auto& fixture : FFixtures) {
                if (const TPortJob* ended = fixture->Turn(now))
                    Record(*ended, fixture->LastLog());
                if (TPortJob* job = fixture->Working())
                    working.push_back(job);
            }
            FQuestions.Ask(working);
            Show();
            stopped = WaitTurn(FConsole, FQuestions, kTurnMs);
        }
        std::vector<std::string> midProgramming;
        for (const auto& fixture : FFixtures)
            if (const TPortJob* job = fixture->Interrupt()) {
                Record(*job, fixture->LastLog());
                if (job->LeftMidProgramming())
                    midProgramming.push_back(job->Port());
            }
        Show();
        return Summary(midProgramming);
    }

  private:
    void Record(const TPortJob& job, const TTrafficLog* log) {
        FCounts.Add(job.Result());
        FRecent.insert(FRecent.begin(), ResultStatus(job));
        if (FRecent.size() > kRecentResults)
            FRecent.pop_back();
        std::string error;
        if (FSetup.Report && !FSetup.Report->Append(job, *FSetup.Image, error))
            Lost(job.Port(), FSetup.Report->Path(), error);
        if (log && log->Lost() > 0)
            Lost(job.Port(), log->Path(),
                 log->LostReason() + " (" + std::to_string(log->Lost()) +
                     (log->Lost() == 1 ? " line)" : " lines)"));
    }

    // A record that could not be written: said every time, and counted in the exit status. The
    // station goes on: the modules must not wait for the disk.
    void Lost(const std::string& port, const std::string& file, const std::string& reason) {
        ++FLost;
        TellLostRecord(FConsole, FMode == TOutputMode::Json, port, file, reason);
        FBlock.Detach(); // the error stands above the block, which starts again below it
    }

    void Show() {
        Publish();
        if (FMode == TOutputMode::Terminal && !FPaused) {
            std::vector<TTerminalBlock::TLine> lines;
            for (const auto& fixture : FFixtures)
                lines.push_back(fixture->Line());
            std::string counts = FCounts.Text();
            if (FLost > 0)
                counts += "; " + std::to_string(FLost) + " records lost";
            lines.push_back({"station", counts, ""});
            if (FBlock.Draw(lines))
                return;
            FMode = TOutputMode::Plain; // the screen is too small for the block
        }
        if (FMode == TOutputMode::Terminal)
            return;
        std::vector<const TPortJob*> shown;
        for (const auto& fixture : FFixtures)
            shown.push_back(fixture->Shown());
        FReporter.UpdateLines(shown);
        if (FMode == TOutputMode::Plain)
            for (const auto& fixture : FFixtures)
                if (fixture->WaitingChanged() && !fixture->Working())
                    FConsole.Out << VisibleText(fixture->Port()) << ": " << fixture->Waiting()
                                 << '\n';
        FConsole.Out.flush();
    }

    void Publish() {
        if (!FSetup.Publish)
            return;
        TStationStatus status;
        status.Station = FSetup.Station;
        status.Image = ImageIdentityText(*FSetup.Image);
        status.Started = FStarted;
        status.Now = UtcTimeText(std::chrono::system_clock::now());
        status.Counts = FCounts.Status();
        status.RecordsLost = FLost;
        for (const auto& fixture : FFixtures)
            status.Fixtures.push_back(fixture->Status());
        status.Recent = FRecent;
        FSetup.Publish(status);
    }

    int Summary(const std::vector<std::string>& midProgramming) {
        const int status = FCounts.Stopped > 0  ? kExitInterrupted
                           : FLost > 0          ? kExitRecordsLost
                           : FCounts.Failed > 0 ? kExitFailed
                                                : kExitOk;
        if (FMode == TOutputMode::Json) {
            for (const auto& fixture : FFixtures) {
                TJsonObject object = TJsonObject::Event("port_summary");
                object.Add("port", fixture->Port());
                fixture->Counts().AddTo(object);
                FConsole.Out << object.Text() << '\n';
            }
            TJsonObject object = TJsonObject::Event("summary");
            object.Add("exit_status", status)
                .Add("interrupted", true)
                .Add("station", FSetup.Station)
                .Add("ports", static_cast<int>(FFixtures.size()));
            FCounts.AddTo(object);
            object.Add("records_lost", FLost);
            object.Add("left_mid_programming", midProgramming);
            FConsole.Out << object.Text() << '\n';
            FConsole.Out.flush();
            return status;
        }
        std::size_t width = 7; // "station"
        for (const auto& fixture : FFixtures)
            width = std::max(width, VisibleText(fixture->Port()).size());
        FConsole.Out << '\n' << Pad("PORT", width) << "  MODULES\n";
        for (const auto& fixture : FFixtures)
            FConsole.Out << Pad(VisibleText(fixture->Port()), width) << "  "
                         << fixture->Counts().Text() << '\n';
        FConsole.Out << Pad("station", width) << "  " << FCounts.Text() << '\n';
        if (FLost > 0)
            FConsole.Out << '\n'
                         << FLost << (FLost == 1 ? " record was" : " records were")
                         << " lost (see the errors above).\n";
        FConsole.Out << "\nStopped.";
        if (midProgramming.empty()) {
            FConsole.Out << " No module was left mid-programming.\n";
        } else {
            FConsole.Out << " Left mid-programming (in their loader, where the next update finds "
                            "them):";
            for (const std::string& port : midProgramming)
                FConsole.Out << ' ' << VisibleText(port);
            FConsole.Out << '\n';
        }
        FConsole.Out << "exit status " << status << '\n';
        FConsole.Out.flush();
        return status;
    }

    const TStationSetup& FSetup;
    const TConsole& FConsole;
    TOutputMode FMode;
    TReporter FReporter;
    TTerminalBlock FBlock;
    TQuestions FQuestions;
    bool FPaused = false;
    TLogs FLogs;
    std::vector<std::unique_ptr<TFixture>> FFixtures;
    TCounts FCounts;
    int FLost = 0; // records that could not be written
    std::vector<TStatusResult> FRecent;
    std::string FStarted;
};

} // namespace

int RunStation(const TStationSetup& setup, const TConsole& console) {
    TStation station(setup, console);
    return station.Run();
}

} // namespace korvo::flash
