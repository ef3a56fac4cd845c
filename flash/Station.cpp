#include "flash/Station.h"

#include "flash/Json.h"
#include "flash/PortNames.h"
#include "flash/Questions.h"

#include <algorithm>
#include <chrono>
#include <ctime>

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

// One fixture: its port, the module worked on, and what it did so far.
class TFixture {
  public:
    TFixture(std::string port, std::shared_ptr<TTrafficLog> log, const TStationSetup& setup)
        : FPort(std::move(port)), FLog(std::move(log)), FSetup(setup) {
        FLookSettings = setup.Settings;
        FLookSettings.Quiet = true;
        FPresenceSettings.IdentifyOnly = true;
        FPresenceSettings.Quiet = true;
    }

    // Moves the fixture on; returns the job whose result came in this turn, if one did.
    const TPortJob* Turn(Clock::time_point now) {
        switch (FPhase) {
        case TPhase::Looking:
            if (!Look(now))
                return nullptr;
            FPhase = TPhase::Working;
            [[fallthrough]];
        case TPhase::Working:
            FJob->Advance();
            if (!FJob->Done())
                return nullptr;
            return Ended(now);
        case TPhase::Present:
            CheckPresence(now);
            return nullptr;
        }
        return nullptr;
    }

    // Stops the fixture's work; returns the job stopped mid-update, if one was.
    const TPortJob* Interrupt() {
        if (FProbe)
            FProbe->Interrupt();
        if (!FJob)
            return nullptr;
        FJob->Interrupt();
        if (FPhase != TPhase::Working) {
            FJob.reset();
            return nullptr;
        }
        return Ended(Clock::now());
    }

    const std::string& Port() const { return FPort; }
    // The job the reports follow: the module worked on, else the last one.
    const TPortJob* Shown() const { return FPhase == TPhase::Working ? FJob.get() : FLast.get(); }
    TPortJob* Working() const { return FPhase == TPhase::Working ? FJob.get() : nullptr; }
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
        if (FPhase == TPhase::Working)
            return {port, TerminalBody(*FJob), Elapsed(FJob->ElapsedSeconds())};
        std::string last;
        if (FLast)
            last = ResultText(*FLast) + " (" + ClockText(FLast->EndTime()) + ")";
        if (FPhase == TPhase::Present)
            return {port, last + "; take it off", ""};
        return {port, FWaiting + (last.empty() ? "" : "; last: " + last), ""};
    }

  private:
    enum class TPhase { Looking, Working, Present };

    // True once a module answered the look under way; starts a look when one is due.
    bool Look(Clock::time_point now) {
        if (!FJob) {
            if (now < FNextTry)
                return false;
            if (!PortExists(FPort)) {
                FWaiting = "waiting for the adapter";
                FNextTry = now + std::chrono::milliseconds(kLookPauseMs);
                return false;
            }
            FJob = std::make_unique<TPortJob>(FPort, FLookSettings, *FSetup.Image, FLog);
            FJob->Begin();
        }
        FJob->Advance();
        if (FJob->Answered())
            return true;
        if (FJob->Done()) {
            // No module answered, or the port did not open (gone meanwhile, in use, ...).
            const std::string& detail = FJob->Detail();
            FWaiting =
                detail.starts_with("cannot open") && PortExists(FPort)
                    ? "waiting: " + detail
                    : (PortExists(FPort) ? "waiting for a module" : "waiting for the adapter");
            FJob.reset();
            FNextTry = now + std::chrono::milliseconds(kLookPauseMs);
        }
        return false;
    }

    const TPortJob* Ended(Clock::time_point now) {
        FCounts.Add(FJob->Result());
        FLast = std::move(FJob);
        FPhase = TPhase::Present;
        FNextTry = now + std::chrono::milliseconds(kPresencePauseMs);
        return FLast.get();
    }

    // Asks the module reported whether it is still there; once it is not, looks for the next.
    void CheckPresence(Clock::time_point now) {
        if (!FProbe) {
            if (now < FNextTry)
                return;
            FProbe = std::make_unique<TPortJob>(FPort, FPresenceSettings, *FSetup.Image, nullptr);
            FProbe->Begin();
        }
        FProbe->Advance();
        if (!FProbe->Done())
            return;
        const bool there =
            FProbe->Result() == TResult::Identified || FProbe->Result() == TResult::InLoader;
        FProbe.reset();
        if (there) {
            FNextTry = now + std::chrono::milliseconds(kPresencePauseMs);
            return;
        }
        FPhase = TPhase::Looking;
        FWaiting = "waiting for a module";
        FNextTry = now;
    }

    std::string FPort;
    std::shared_ptr<TTrafficLog> FLog;
    const TStationSetup& FSetup;
    TJobSettings FLookSettings;
    TJobSettings FPresenceSettings;
    TPhase FPhase = TPhase::Looking;
    std::unique_ptr<TPortJob> FJob;   // the look for a module, then its update
    std::unique_ptr<TPortJob> FProbe; // the check that the module reported is still there
    std::unique_ptr<TPortJob> FLast;  // the last module's job, kept for the reports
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
                                                 }) {
        for (std::size_t i = 0; i < setup.Ports.size(); ++i)
            FFixtures.push_back(std::make_unique<TFixture>(
                setup.Ports[i], i < setup.Logs.size() ? setup.Logs[i] : nullptr, setup));
    }

    int Run() {
        bool stopped = false;
        while (!stopped) {
            const Clock::time_point now = Clock::now();
            std::vector<TPortJob*> working;
            for (const auto& fixture : FFixtures) {
                if (const TPortJob* ended = fixture->Turn(now))
                    Record(*ended);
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
                Record(*job);
                if (job->LeftMidProgramming())
                    midProgramming.push_back(job->Port());
            }
        Show();
        return Summary(midProgramming);
    }

  private:
    void Record(const TPortJob& job) {
        FCounts.Add(job.Result());
        std::string error;
        if (FSetup.Report && !FSetup.Report->Append(job, *FSetup.Image, error))
            FConsole.Err << "korvo-flash: warning: the report line of " << VisibleText(job.Port())
                         << " was not written: " << error << '\n';
    }

    void Show() {
        if (FMode == TOutputMode::Terminal && !FPaused) {
            std::vector<TTerminalBlock::TLine> lines;
            for (const auto& fixture : FFixtures)
                lines.push_back(fixture->Line());
            lines.push_back({"station", FCounts.Text(), ""});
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

    int Summary(const std::vector<std::string>& midProgramming) {
        const int status = FCounts.Stopped > 0  ? kExitInterrupted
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
                .Add("ports", static_cast<int>(FFixtures.size()));
            FCounts.AddTo(object);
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
    std::vector<std::unique_ptr<TFixture>> FFixtures;
    TCounts FCounts;
};

} // namespace

int RunStation(const TStationSetup& setup, const TConsole& console) {
    TStation station(setup, console);
    return station.Run();
}

} // namespace korvo::flash
