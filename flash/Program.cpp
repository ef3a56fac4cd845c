/*
 * Carries a parsed command line through to an exit status. Main answers parse errors, help and
 * version itself and hands the rest to Run, which gathers the ports, then loads the image and
 * opens logs, report and status server, returning at the first failure, before a job exists. A
 * watch goes on to RunStation. The other commands build one job per port and drive them all from
 * TRunLoop on the calling thread. Ports, jobs and logs are matched by index, so their order must
 * stay the same from the port list to the end of the run.
 */
#include "flash/Program.h"

#include "flash/Console.h"
#include "flash/FirmwareSource.h"
#include "flash/Json.h"
#include "flash/PortJob.h"
#include "flash/PortNames.h"
#include "flash/Questions.h"
#include "flash/RecordFiles.h"
#include "flash/Report.h"
#include "flash/Station.h"
#include "flash/StatusServer.h"
#include "korvo/Version.h"
#include "platform/Platform.h"
#include "serial/SerialDevice.h"
#include "tools/Files.h"
#include "tools/PortList.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>

namespace korvo::flash {

namespace {

// How long the main loop sleeps at most: on a terminal the elapsed times tick on.
constexpr int kTerminalWaitMs = 250;
// Without a terminal no elapsed time is redrawn, so a turn may last longer; an event still ends
// the wait early.
constexpr int kLinesWaitMs = 1000;

// The exit status in the object is fixed, so this fits only failures that end the program with
// kExitUsage.
std::string ErrorJson(const std::string& text) {
    return TJsonObject::Event("error").Add("failure", text).Add("exit_status", kExitUsage).Text();
}

// Returns the status so that a caller can report and leave in one statement. The text is made
// visible for standard error only; the JSON object gets it as it is.
int Fail(const TConsole& console, bool json, const std::string& text) {
    console.Err << "korvo-flash: " << VisibleText(text) << '\n';
    if (json)
        console.Out << ErrorJson(text) << '\n';
    return kExitUsage;
}

// Finding no port is a success too: plain output says so in words, while with JSON the list is
// simply empty, with no event at all.
int ListPorts(const TOptions& options, const TConsole& console) {
    const std::vector<SerialPortInfo> ports = ListSerialPortInfo();
    for (const SerialPortInfo& port : ports) {
        if (options.Json) {
            console.Out << TJsonObject::Event("port")
                               .Add("port", port.path)
                               .Add("description", port.description)
                               .Add("manufacturer", port.manufacturer)
                               .Add("serial_number", port.serialNumber)
                               .Add("by_id", port.byIdPath)
                               .Text()
                        << '\n';
            continue;
        }
        // Joins the parts that are not empty: a description "Adapter", no manufacturer and the
        // serial number "A1" give "Adapter, serial A1". The word "serial" is added only to a
        // number that exists, or the test for empty parts would let it through alone.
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

// A traffic log for each port, under names made from the ports' names, distinct from each other,
// each starting the run with its header.
bool OpenLogs(const std::string& folder, const std::vector<std::string>& ports,
              const TLoadedImage* image, const std::string& station,
              std::vector<std::shared_ptr<TTrafficLog>>& logs, std::string& error) {
    if (!MakeFolder(folder, error)) {
        error = "cannot make the log folder " + VisibleText(folder) + ": " + error;
        return false;
    }
    // Different port names can become the same safe file name. The first then gets "x.log", the
    // next "x-2.log", then "x-3.log"; the insert both tests a name and reserves it.
    std::set<std::string> taken;
    for (const std::string& port : ports) {
        const std::string base = SafeFileName(port);
        std::string name = base + ".log";
        for (int n = 2; !taken.insert(name).second; ++n)
            name = base + "-" + std::to_string(n) + ".log";
        const std::string path = files::Join(folder, name);
        auto log = std::make_shared<TTrafficLog>(path);
        if (log->Ok())
            log->Write(LogRunHeader(image, port, station));
        // A log that opens can still fail to take its header, so the lost lines are counted here
        // as well. That ends the run before a module is touched, and the reason comes from
        // whichever step failed.
        if (!log->Ok() || log->Lost() > 0) {
            error = "cannot write the log " + VisibleText(path) + ": " +
                    (log->Ok() ? log->LostReason() : log->Error());
            return false;
        }
        // Added in port order: Run gives logs[i] to the job of ports[i].
        logs.push_back(std::move(log));
    }
    return true;
}

// A station's logs: the folder, and each port's file of the day, can be written.
bool CheckStationLogs(const std::string& folder, const std::vector<std::string>& ports,
                      std::string& error) {
    if (!MakeFolder(folder, error)) {
        error = "cannot make the log folder " + VisibleText(folder) + ": " + error;
        return false;
    }
    // Opening is the whole test. No line is written, and each log goes out of scope at the end of
    // its turn, so nothing is handed back to Run.
    for (const std::string& port : ports) {
        const std::string path = DayLogPath(folder, port, std::chrono::system_clock::now());
        TTrafficLog log(path);
        if (!log.Ok()) {
            error = "cannot write the log " + VisibleText(path) + ": " + log.Error();
            return false;
        }
    }
    return true;
}

// The first match decides, so the order is the ranking. An interruption outranks lost records, and
// these outrank the jobs' own results: one Failed and one LeftAlone job give kExitFailed, but
// kExitRecordsLost if a record was lost as well.
int ExitStatus(const TJobs& jobs, bool interrupted, int lost) {
    const auto any = [&](TResult result) {
        return std::any_of(jobs.begin(), jobs.end(),
                           [&](const auto& job) { return job->Result() == result; });
    };
    if (interrupted)
        return kExitInterrupted;
    if (lost > 0)
        return kExitRecordsLost;
    if (any(TResult::Failed))
        return kExitFailed;
    if (any(TResult::Refused))
        return kExitUnsupported;
    if (any(TResult::LeftAlone))
        return kExitLeftAlone;
    return kExitOk;
}

// Appends each job's line to the report file once it has a result, and says of each record that
// could not be written (its report line, its traffic log's lines) that it was lost.
class TReportWriter {
  public:
    TReportWriter(TReportFile* file, const TLoadedImage& image, const TConsole& console, bool json)
        : FFile(file), FImage(image), FConsole(console), FJson(json) {}

    // The main loop calls this for each job on every turn; FWritten lets it act once for each job.
    void Note(const TPortJob& job, const TTrafficLog* log) {
        // Done must be tested first. A job put into FWritten while it still runs would be passed
        // over later, and its result would never reach the report.
        if (!job.Done() || !FWritten.insert(&job).second)
            return;
        std::string error;
        // A line that cannot be written is not tried again, since the job is already marked; it is
        // counted and told, and the run goes on.
        if (FFile && !FFile->Append(job, FImage, error))
            Lost(job.Port(), FFile->Path(), error);
        // A log counts as one lost record however many lines it lost: three lost lines raise FLost
        // by one, and the message says "(3 lines)".
        if (log && log->Lost() > 0)
            Lost(job.Port(), log->Path(),
                 log->LostReason() + " (" + std::to_string(log->Lost()) +
                     (log->Lost() == 1 ? " line)" : " lines)"));
    }
    int LostCount() const { return FLost; }

  private:
    void Lost(const std::string& port, const std::string& file, const std::string& reason) {
        ++FLost;
        TellLostRecord(FConsole, FJson, port, file, reason);
    }

    // Null when no report was asked for; traffic logs are still checked then.
    TReportFile* FFile;
    const TLoadedImage& FImage;
    const TConsole& FConsole;
    bool FJson;
    // Holds addresses, so the jobs must live as long as this writer is used.
    std::set<const TPortJob*> FWritten;
    int FLost = 0;
};

// The jobs' main loop: it serves the engines' hand-offs, moves the jobs on, asks the questions
// one at a time, and stops every job when the stop descriptor becomes readable.
class TRunLoop {
  public:
    TRunLoop(TJobs& jobs, const std::vector<std::shared_ptr<TTrafficLog>>& logs,
             TReporter& reporter, TReportWriter& records, const TConsole& console)
        : FJobs(jobs), FLogs(logs), FReporter(reporter), FRecords(records), FConsole(console),
          FQuestions(
              console,
              [this] {
                  // The display is brought up to date before it pauses, so the question follows
                  // the jobs' present state. It resumes through the other callback once the
                  // question is settled.
                  FReporter.Update(FJobs);
                  FReporter.Pause();
              },
              [this] { FReporter.Resume(); }) {}

    // Returns true when the run was interrupted.
    bool Run() {
        // Plain pointers for BeginAll and the questions; FJobs keeps the ownership and must not
        // change while the loop runs.
        std::vector<TPortJob*> all;
        for (const auto& job : FJobs)
            all.push_back(job.get());
        BeginAll(all);
        for (;;) {
            // The order within a turn matters: a job moves on, its record is written, questions
            // and display follow, and only then is the end tested. So a result reached in the last
            // turn is recorded and shown before Run returns.
            for (std::size_t i = 0; i < FJobs.size(); ++i) {
                FJobs[i]->Advance();
                // A job without a log, or past the end of the list, is noted with a null log.
                FRecords.Note(*FJobs[i], i < FLogs.size() ? FLogs[i].get() : nullptr);
            }
            FQuestions.Ask(all);
            FReporter.Update(FJobs);
            if (std::all_of(FJobs.begin(), FJobs.end(),
                            [](const auto& job) { return job->Done(); }))
                return FInterrupted;
            if (WaitTurn(FConsole, FQuestions,
                         FConsole.Terminal ? kTerminalWaitMs : kLinesWaitMs)) {
                // A stop does not leave the loop. The jobs are told to stop, and the turns go on
                // until each one is done, so that their results are still recorded. The flag stays
                // set to the end.
                FInterrupted = true;
                for (const auto& job : FJobs)
                    job->Interrupt();
            }
        }
    }

  private:
    TJobs& FJobs;
    const std::vector<std::shared_ptr<TTrafficLog>>& FLogs;
    TReporter& FReporter;
    TReportWriter& FRecords;
    const TConsole& FConsole;
    TQuestions FQuestions;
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
    // Tested after the files are read, because a list file may hold no port name.
    if (ports.empty())
        return Fail(console, options.Json, "the port lists name no port");
    if (error = CheckPortNames(ports); !error.empty())
        return Fail(console, options.Json, error);

    // Identify needs no firmware: image stays as constructed, and the log header and the reporter
    // get a null pointer in its place.
    const bool identify = options.Command == TCommand::Identify;
    TLoadedImage image;
    if (!identify && !LoadFirmwareImage(options.Image, image, error))
        return Fail(console, options.Json, error);

    const bool watch = options.Command == TCommand::Watch;
    const std::string station = options.Station.empty() ? HostName() : options.Station;
    std::vector<std::shared_ptr<TTrafficLog>> logs;
    if (!options.LogDir.empty()) {
        // A watch only checks here that its logs can be written, and logs stays empty; the other
        // commands keep their logs open for the whole run.
        const bool opened = watch ? CheckStationLogs(options.LogDir, ports, error)
                                  : OpenLogs(options.LogDir, ports, identify ? nullptr : &image,
                                             station, logs, error);
        if (!opened)
            return Fail(console, options.Json, error);
    }
    // Fills up with null pointers when no logs were opened, so that logs[i] below is valid for
    // every port. After OpenLogs the size already fits.
    logs.resize(ports.size());
    TReportFile report;
    // Opened before the jobs start, so a report that cannot be written ends the run while the
    // modules are untouched.
    if (!options.Report.empty() && !report.Open(options.Report, station, error))
        return Fail(console, options.Json,
                    "cannot write the report " + VisibleText(options.Report) + ": " + error);
    TStatusServer server;
    if (!options.Status.empty()) {
        std::string host;
        int port = 0;
        if (!ParseStatusAddress(options.Status, host, port, error) ||
            !server.Start(host, port, error))
            return Fail(console, options.Json, error);
    }

    // The lock files' troubles are told, and the ports used all the same.
    // The ports open on threads of their own, so their warnings take turns.
    std::mutex warningsLock;
    // The callback refers to two locals of this function, so it must be taken out again before Run
    // returns.
    serial::SetOpenWarnings([&console, &warningsLock](const std::string& text) {
        std::lock_guard lock(warningsLock);
        console.Err << "korvo-flash: warning: " << VisibleText(text) << '\n';
    });
    TJobSettings settings;
    settings.IdentifyOnly = identify;
    settings.Verify = options.Verify;
    // An option that was not given leaves the default of TJobSettings in place.
    settings.Passes.MaxResends = options.MaxResends.value_or(settings.Passes.MaxResends);
    settings.Passes.MaxPasses = options.MaxPasses.value_or(settings.Passes.MaxPasses);
    // Force wins when both Force and Ask are set.
    settings.Policy =
        options.Force ? TPolicy::Force : (options.Ask ? TPolicy::Ask : TPolicy::Default);
    // Json wins over a terminal: with --json the output is the same wherever it goes.
    const TOutputMode mode = options.Json
                                 ? TOutputMode::Json
                                 : (console.Terminal ? TOutputMode::Terminal : TOutputMode::Plain);
    settings.ShowsEveryRecord = mode == TOutputMode::Terminal;
    int status;
    if (watch) {
        // Any text other than these three means no presence line.
        settings.Presence = options.Presence == "CTS"   ? TPresenceLine::Cts
                            : options.Presence == "DSR" ? TPresenceLine::Dsr
                            : options.Presence == "DCD" ? TPresenceLine::Dcd
                                                        : TPresenceLine::None;
        // The setup points to image and report, which live in this function until RunStation has
        // returned.
        TStationSetup setup{.Ports = ports,
                            .LogFolder = options.LogDir,
                            .Settings = settings,
                            .Image = &image,
                            .Report = report.IsOpen() ? &report : nullptr,
                            .Mode = mode,
                            .Station = station,
                            .Publish = {}};
        // Publish stays empty without a status address. The callback refers to server, so the
        // station must be finished before server goes.
        if (!options.Status.empty())
            setup.Publish = [&server](const TStationStatus& now) { server.Publish(now); };
        status = RunStation(setup, console);
    } else {
        TJobs jobs;
        // Each log is shared: the job holds it, and the loop reads its count of lost lines through
        // logs.
        for (std::size_t i = 0; i < ports.size(); ++i)
            jobs.push_back(std::make_unique<TPortJob>(ports[i], settings, image, logs[i]));
        TReporter reporter(mode, console.Out, console.Size, identify ? nullptr : &image);
        if (!identify)
            reporter.SetStation(station);
        TReportWriter records(report.IsOpen() ? &report : nullptr, image, console, options.Json);
        TRunLoop loop(jobs, logs, reporter, records, console);
        const bool interrupted = loop.Run();
        // Worked out after the loop, when the results and the count of lost records are final; the
        // summary gets the same status that the program returns.
        status = ExitStatus(jobs, interrupted, records.LostCount());
        reporter.Summary(jobs, status, interrupted);
    }
    server.Stop();
    // Must come before warningsLock and console go out of reach of the callback set above.
    serial::SetOpenWarnings(nullptr);
    return status;
}

int Main(int argc, const char* const* argv) {
    const TParseResult parsed = ParseCommandLine(argc, argv);
    if (!parsed.Ok()) {
        std::cerr << "korvo-flash: " << VisibleText(parsed.Error)
                  << " (korvo-flash --help shows the usage)\n";
        // For a command line that failed to parse, the error goes out in both forms; no console
        // exists yet, so the standard streams are used directly.
        if (parsed.ErrorAsJson)
            std::cout << ErrorJson(parsed.Error) << std::endl;
        return kExitUsage;
    }
    if (parsed.Options.Command == TCommand::Help) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (parsed.Options.Command == TCommand::Version) {
        std::cout << VersionLine() << '\n';
        return kExitOk;
    }
    // Must come before the console is set up and Run starts; help and version have returned by now
    // and need neither.
    platform::InitMainThread();
    const std::optional<TConsole> console = StandardConsole();
    // Without stop signals a run could not be interrupted in an orderly way, so it is not started.
    if (!console) {
        std::cerr << "korvo-flash: cannot set up the stop signals\n";
        return kExitFailed;
    }
    return Run(parsed.Options, *console);
}

} // namespace korvo::flash
