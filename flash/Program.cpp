#include "flash/Program.h"

#include "flash/Console.h"
#include "flash/FirmwareSource.h"
#include "flash/Json.h"
#include "flash/PortJob.h"
#include "flash/PortNames.h"
#include "flash/Report.h"
#include "platform/Platform.h"
#include "tools/PortList.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

namespace korvo::flash {

namespace {

// How long the main loop sleeps at most: on a terminal the elapsed times tick on.
constexpr int kTerminalWaitMs = 250;
constexpr int kLinesWaitMs = 1000;

int Fail(const TConsole& console, bool json, const std::string& text) {
    console.Err << "korvo-flash: " << text << '\n';
    if (json)
        console.Out << TJsonObject()
                           .Add("event", "error")
                           .Add("failure", text)
                           .Add("exit_status", kExitUsage)
                           .Text()
                    << '\n';
    return kExitUsage;
}

int ListPorts(const TOptions& options, const TConsole& console) {
    const std::vector<SerialPortInfo> ports = ListSerialPortInfo();
    for (const SerialPortInfo& port : ports) {
        if (options.Json) {
            console.Out << TJsonObject()
                               .Add("event", "port")
                               .Add("port", port.path)
                               .Add("description", port.description)
                               .Add("manufacturer", port.manufacturer)
                               .Add("serial_number", port.serialNumber)
                               .Add("by_id", port.byIdPath)
                               .Text()
                        << '\n';
            continue;
        }
        std::string about = port.description;
        for (const std::string& more :
             {port.manufacturer, port.serialNumber.empty() ? "" : "serial " + port.serialNumber})
            if (!more.empty())
                about += (about.empty() ? "" : ", ") + more;
        console.Out << port.path << (about.empty() ? "" : "  " + about) << '\n';
        if (!port.byIdPath.empty())
            console.Out << "    " << port.byIdPath << '\n';
    }
    if (ports.empty() && !options.Json)
        console.Out << "no serial ports found\n";
    console.Out.flush();
    return kExitOk;
}

// A traffic log for each port, under names made from the ports' names, distinct from each other.
bool OpenLogs(const std::string& folder, const std::vector<std::string>& ports,
              std::vector<std::unique_ptr<TTrafficLog>>& logs, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        error = "cannot make the log folder " + folder + ": " + made.message();
        return false;
    }
    std::set<std::string> taken;
    for (const std::string& port : ports) {
        const std::string base = SafeFileName(port);
        std::string name = base + ".log";
        for (int n = 2; !taken.insert(name).second; ++n)
            name = base + "-" + std::to_string(n) + ".log";
        const std::string path = (std::filesystem::path(folder) / name).string();
        auto log = std::make_unique<TTrafficLog>(path);
        if (!log->Ok()) {
            error = "cannot write the log " + path + ": " + log->Error();
            return false;
        }
        logs.push_back(std::move(log));
    }
    return true;
}

int ExitStatus(const TJobs& jobs, bool interrupted) {
    const auto any = [&](TResult result) {
        return std::any_of(jobs.begin(), jobs.end(),
                           [&](const auto& job) { return job->Result() == result; });
    };
    if (interrupted)
        return kExitInterrupted;
    if (any(TResult::Failed))
        return kExitFailed;
    if (any(TResult::Refused))
        return kExitUnsupported;
    if (any(TResult::LeftAlone))
        return kExitLeftAlone;
    return kExitOk;
}

bool IsYes(const std::string& line) {
    std::string word;
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return word == "y" || word == "yes";
}

// The jobs' main loop: it serves the engines' hand-offs, moves the jobs on, asks the questions
// one at a time, and stops every job when the stop descriptor becomes readable.
class TRunLoop {
  public:
    TRunLoop(TJobs& jobs, TReporter& reporter, const TConsole& console)
        : FJobs(jobs), FReporter(reporter), FConsole(console),
          FAnswersClosed(console.AnswerFd < 0) {}

    // Returns true when the run was interrupted.
    bool Run() {
        for (const auto& job : FJobs)
            job->Begin();
        for (;;) {
            for (const auto& job : FJobs)
                job->Advance();
            Ask();
            FReporter.Update(FJobs);
            if (std::all_of(FJobs.begin(), FJobs.end(),
                            [](const auto& job) { return job->Done(); }))
                return FInterrupted;
            Wait();
        }
    }

  private:
    void Wait() {
        const int timeout = FConsole.Terminal ? kTerminalWaitMs : kLinesWaitMs;
        const TWoken woken = WaitForConsole(FConsole, FQuestion >= 0, timeout);
        platform::ServeHandOffs();
        if (woken.Stop)
            Stop();
        else if (woken.Answer)
            ReadAnswer();
    }

    void Stop() {
        TakeStop(FConsole);
        if (FQuestion >= 0) {
            FConsole.Err << '\n';
            FQuestion = -1;
            FReporter.Resume();
        }
        FInterrupted = true;
        for (const auto& job : FJobs)
            job->Interrupt();
    }

    // Puts the next waiting question, unless one is open.
    void Ask() {
        if (FQuestion >= 0 && FJobs[FQuestion]->Step() == TStep::Asking)
            return;
        FQuestion = -1;
        for (std::size_t i = 0; i < FJobs.size(); ++i) {
            TPortJob& job = *FJobs[i];
            if (job.Step() != TStep::Asking)
                continue;
            if (FAnswersClosed) {
                job.Answer(false);
                continue;
            }
            FReporter.Update(FJobs);
            FReporter.Pause();
            FConsole.Err << job.Port() << ": " << job.Question() << " [y/N] ";
            FConsole.Err.flush();
            FQuestion = static_cast<int>(i);
            TakeAnswer(); // a line typed ahead (or piped in) answers at once
            if (FQuestion >= 0)
                return;
        }
    }

    void ReadAnswer() {
        char bytes[256];
        const int n = ReadAnswerBytes(FConsole, bytes, sizeof bytes);
        if (n < 0)
            return;
        if (n > 0) {
            FAnswer.append(bytes, static_cast<std::size_t>(n));
            TakeAnswer();
            return;
        }
        // No more answers: a last line without its end still counts; every later question is
        // answered No.
        FAnswersClosed = true;
        FConsole.Err << '\n';
        Answer(IsYes(FAnswer));
        FAnswer.clear();
    }

    // Answers the open question with the first whole line of input, if one has come.
    void TakeAnswer() {
        const auto end = FAnswer.find('\n');
        if (end == std::string::npos)
            return;
        const std::string line = FAnswer.substr(0, end);
        FAnswer.erase(0, end + 1);
        Answer(IsYes(line));
    }

    void Answer(bool yes) {
        FJobs[FQuestion]->Answer(yes);
        FQuestion = -1;
        FReporter.Resume();
    }

    TJobs& FJobs;
    TReporter& FReporter;
    const TConsole& FConsole;
    int FQuestion = -1; // the job whose question is open
    std::string FAnswer;
    bool FAnswersClosed;
    bool FInterrupted = false;
};

} // namespace

int Run(const TOptions& options, const TConsole& console) {
    if (options.Command == TCommand::Ports)
        return ListPorts(options, console);

    std::vector<std::string> ports = options.Ports;
    std::string error;
    for (const std::string& file : options.PortFiles)
        if (!ReadPortsFile(file, ports, error))
            return Fail(console, options.Json, error);
    if (ports.empty())
        return Fail(console, options.Json, "the port lists name no port");
    if (error = CheckPortNames(ports); !error.empty())
        return Fail(console, options.Json, error);

    const bool identify = options.Command == TCommand::Identify;
    TLoadedImage image;
    if (!identify && !LoadFirmwareImage(options.Image, image, error))
        return Fail(console, options.Json, error);

    std::vector<std::unique_ptr<TTrafficLog>> logs;
    if (!options.LogDir.empty() && !OpenLogs(options.LogDir, ports, logs, error))
        return Fail(console, options.Json, error);
    logs.resize(ports.size());

    TJobSettings settings;
    settings.IdentifyOnly = identify;
    settings.Verify = options.Verify;
    settings.Policy =
        options.Force ? TPolicy::Force : (options.Ask ? TPolicy::Ask : TPolicy::Default);
    TJobs jobs;
    for (std::size_t i = 0; i < ports.size(); ++i)
        jobs.push_back(std::make_unique<TPortJob>(ports[i], settings, image, std::move(logs[i])));

    const TOutputMode mode = options.Json
                                 ? TOutputMode::Json
                                 : (console.Terminal ? TOutputMode::Terminal : TOutputMode::Plain);
    TReporter reporter(mode, console.Out, console.Size, identify);
    TRunLoop loop(jobs, reporter, console);
    const bool interrupted = loop.Run();
    const int status = ExitStatus(jobs, interrupted);
    reporter.Summary(jobs, status, interrupted);
    return status;
}

int Main(int argc, const char* const* argv) {
    const TParseResult parsed = ParseCommandLine(argc, argv);
    if (!parsed.Ok()) {
        std::cerr << "korvo-flash: " << parsed.Error << " (korvo-flash --help shows the usage)\n";
        return kExitUsage;
    }
    if (parsed.Options.Command == TCommand::Help) {
        std::cout << kUsage;
        return kExitOk;
    }
    platform::InitMainThread();
    const std::optional<TConsole> console = StandardConsole();
    if (!console) {
        std::cerr << "korvo-flash: cannot set up the stop signals\n";
        return kExitFailed;
    }
    return Run(parsed.Options, *console);
}

} // namespace korvo::flash
