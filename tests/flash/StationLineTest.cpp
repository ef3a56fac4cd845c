// korvo-flash watch as a line runs it: fixtures whose port stays while modules come and go (a USB
// adapter wired into the fixture), swaps fast and slow, modules taken off mid-update, modules that
// never answer, and a fixture that tells presence on its DSR line. Every module put on must be in
// the records, once.
#include "tests/flash/FixtureLine.h"
#include "tests/flash/FlashSupport.h"

#include "flash/RecordFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

constexpr int kImageVersion = 130;

// The report's lines after its header, each split into its fields.
std::vector<std::vector<std::string>> ReportRows(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                fields.emplace_back();
            else
                fields.back() += c;
        }
        rows.push_back(fields);
    }
    return rows;
}

// The report's columns.
constexpr std::size_t kPort = 2, kBefore = 6, kResult = 8, kReason = 11;

// Runs a station over args while script puts modules on and takes them off, then stops it as
// Ctrl-C does. script returns false when something it waited for did not come.
TRun RunStation(const std::vector<std::string>& args, const std::function<bool()>& script) {
    int stop[2];
    if (pipe(stop) != 0)
        throw std::runtime_error("no pipe");
    std::atomic<bool> scriptOk{true};
    std::thread thread([&] {
        scriptOk = script();
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stop[1], &byte, 1);
    });
    TRun run = RunFlash(args, -1, stop[0]);
    thread.join();
    close(stop[0]);
    close(stop[1]);
    EXPECT_TRUE(scriptOk) << run.Out << run.Err;
    return run;
}

sim::Options Real(sim::Options options) {
    options.timing = sim::Timing::Real;
    return options;
}

struct Station {
    TempDir dir;
    std::string image = dir.Write("v130.img", Image(Firmware(kImageVersion, 4), kImageVersion));
    std::string report = dir.File("station.csv");
    // One more report line (after the header's) has come.
    bool Records(int count, std::chrono::seconds timeout = testsupport::kPatience) {
        return WaitForLines(report, 1 + count, timeout);
    }
};

TEST(FlashStationLine, EveryModuleSwappedOnAFixtureThatStaysIsRecordedOnce) {
    Station station;
    FixtureLine fixture;
    const auto run = RunStation({"watch", "--port", fixture.Port(), "--image", station.image,
                                 "--report", station.report, "--json", "--station", "line-3"},
                                [&] {
                                    fixture.Put(Module(120));
                                    bool ok = station.Records(1);
                                    // Off for 0.2 s, the same module's version as the last one had
                                    // before its update.
                                    fixture.TakeOff();
                                    std::this_thread::sleep_for(200ms);
                                    fixture.Put(Module(120));
                                    ok = ok && station.Records(2);
                                    // Replaced at once by one that answers another version.
                                    fixture.Put(Module(110));
                                    ok = ok && station.Records(3);
                                    // Off for 2.5 s, then one that runs the image's version
                                    // already, as the last does now: only the silence between
                                    // tells them apart, and a module just updated is given a
                                    // second to start its new firmware (and a busy computer a
                                    // longer wait for each probe's answer).
                                    fixture.TakeOff();
                                    std::this_thread::sleep_for(2500ms);
                                    fixture.Put(Module(kImageVersion));
                                    ok = ok && station.Records(4);
                                    // Off for 3 s, then one in its loader.
                                    fixture.TakeOff();
                                    std::this_thread::sleep_for(3s);
                                    fixture.Put(Module(125, /*noFirmware=*/true));
                                    ok = ok && station.Records(5);
                                    std::this_thread::sleep_for(
                                        1500ms); // nothing more may be recorded meanwhile
                                    return ok;
                                });
    EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Err;
    const auto rows = ReportRows(station.report);
    std::vector<std::string> results, before;
    for (const auto& row : rows) {
        ASSERT_GT(row.size(), kReason);
        results.push_back(row[kResult]);
        before.push_back(row[kBefore]);
        EXPECT_EQ(row[1], "line-3");
    }
    EXPECT_EQ(results,
              (std::vector<std::string>{"updated", "updated", "updated", "left_alone", "updated"}));
    EXPECT_EQ(before, (std::vector<std::string>{"1.20", "1.20", "1.10", "1.30", "loader"}));
    // The reason of the module left alone is in the report as in JSON.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3][kReason], "runs the image's version already; --force updates it anyway");
    for (sim::Simulator* module : fixture.Modules())
        EXPECT_EQ(module->ReportedVersion(), kImageVersion);
    EXPECT_EQ(run.Summary().value("modules").toInt(), 5);
    EXPECT_EQ(Text(run.Summary(), "station"), "line-3");
}

TEST(FlashStationLine, AModuleTakenOffMidUpdateFailsAndTheNextOneIsTaken) {
    Station station;
    FixtureLine erasing, programming;
    const auto run = RunStation(
        {"watch", "--port", erasing.Port(), "--port", programming.Port(), "--image", station.image,
         "--report", station.report, "--json"},
        [&] {
            sim::Options slowErase = Module(120);
            slowErase.eraseMs = 3000;
            sim::Simulator& first = erasing.Put(slowErase);
            sim::Simulator& second = programming.Put(Real(Module(120)));
            const auto until = [](const std::function<bool()>& done) {
                for (auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
                     !done();) {
                    if (std::chrono::steady_clock::now() > deadline)
                        return false;
                    std::this_thread::sleep_for(2ms);
                }
                return true;
            };
            // Taken off while the first bank is being erased (it takes 3 s).
            bool ok = until([&] {
                const auto frames = first.Received();
                return std::any_of(frames.begin(), frames.end(), [](const auto& frame) {
                    return frame.accepted && frame.note == "erase bank 1";
                });
            });
            erasing.TakeOff();
            std::this_thread::sleep_for(100ms);
            erasing.Put(Module(120));
            ok = ok && until([&] { return second.RecordsWritten() >= 1; });
            programming.TakeOff();
            std::this_thread::sleep_for(100ms);
            programming.Put(Module(115));
            return ok && station.Records(4);
        });
    EXPECT_EQ(run.Status, korvo::flash::kExitFailed) << run.Err;
    for (const auto& [port, reason] :
         {std::pair{erasing.Port(), std::string("the module stopped answering while erasing")},
          std::pair{programming.Port(), std::string("No answer from the device while "
                                                    "programming record")}}) {
        SCOPED_TRACE(port);
        std::vector<QJsonObject> results;
        for (const QJsonObject& event : run.Of(port))
            if (Text(event, "event") == "result")
                results.push_back(event);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(Text(results[0], "result"), "failed");
        EXPECT_NE(Text(results[0], "failure").find(reason), std::string::npos)
            << Text(results[0], "failure");
        EXPECT_TRUE(results[0].value("left_mid_programming").toBool());
        EXPECT_EQ(Text(results[1], "result"), "updated");
    }
}

TEST(FlashStationLine, AModuleThatAnswersOnlyGarbleIsRecordedOnceAndASilentLineIsEmpty) {
    Station station;
    FixtureLine garbled, silent;
    const auto run =
        RunStation({"watch", "--port", garbled.Port(), "--port", silent.Port(), "--image",
                    station.image, "--report", station.report, "--json"},
                   [&] {
                       sim::Options noise = Module(120);
                       noise.corrupt = 1.0;
                       noise.ffNoise = 1.0;
                       garbled.Put(noise);
                       sim::Options quiet = Module(120);
                       quiet.silent = true;
                       silent.Put(quiet);
                       const bool ok = station.Records(1);
                       std::this_thread::sleep_for(4s); // it stays on, and is not recorded again
                       return ok;
                   });
    const auto rows = ReportRows(station.report);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kPort], garbled.Port());
    EXPECT_EQ(rows[0][kResult], "failed");
    EXPECT_EQ(rows[0][kReason],
              "present but does not answer: its line carries bytes that make no answer");
    EXPECT_EQ(run.Status, korvo::flash::kExitFailed);
}

TEST(FlashStationLine, APresenceLineTellsEachModuleAndATakeOffMidUpdate) {
    Station station;
    FixtureLine swaps, silent;
    ContactDevices contacts({&swaps, &silent});
    const auto run = RunStation(
        {"watch", "--port", swaps.Port(), "--port", silent.Port(), "--image", station.image,
         "--report", station.report, "--json", "--presence", "DSR"},
        [&] {
            sim::Options quiet = Module(120);
            quiet.silent = true;
            silent.Put(quiet);
            swaps.Put(Module(kImageVersion));
            bool ok = station.Records(2);
            // Swapped at once for one that answers alike: only the line tells.
            swaps.TakeOff();
            swaps.Put(Module(kImageVersion));
            ok = ok && station.Records(3);
            swaps.TakeOff();
            sim::Simulator& module = swaps.Put(Real(Module(120)));
            for (auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
                 ok && module.RecordsWritten() < 1; std::this_thread::sleep_for(2ms))
                ok = std::chrono::steady_clock::now() < until;
            swaps.TakeOff();
            ok = ok && station.Records(4);
            std::this_thread::sleep_for(1500ms); // the silent module stays, recorded once
            return ok;
        });
    EXPECT_EQ(run.Status, korvo::flash::kExitFailed) << run.Err;
    std::vector<std::string> swapped, quiet;
    for (const auto& row : ReportRows(station.report))
        (row[kPort] == swaps.Port() ? swapped : quiet)
            .push_back(row[kResult] + ": " + row[kReason]);
    EXPECT_EQ(quiet, std::vector<std::string>{"failed: present but does not answer"});
    ASSERT_EQ(swapped.size(), 3u);
    EXPECT_EQ(swapped[0].substr(0, 12), "left_alone: ");
    // The module put on at once after the last answered alike: a new module all the same.
    EXPECT_EQ(swapped[1].substr(0, 12), "left_alone: ");
    EXPECT_EQ(swapped[2],
              "failed: taken off the fixture while programming (its DSR line went off); the "
              "module stays in its loader, where the next update finds it");
}

} // namespace

namespace {

// Files may not grow past limit bytes while it lives (a disk that is full for this process).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSignal = signal(SIGXFSZ, SIG_IGN); // a write past it fails with EFBIG instead
        rlimit now = FSaved;
        now.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        signal(SIGXFSZ, FSignal);
    }

  private:
    rlimit FSaved{};
    sighandler_t FSignal;
};

TEST(FlashStationLine, AReportMovedAwayIsFollowedAndALostRecordIsAnErrorThatStopsNothing) {
    Station station;
    FixtureLine fixture;
    const std::string logs = station.dir.File("logs");
    const std::string rotated = station.report + ".1";
    std::unique_ptr<FileSizeLimit> full;
    const int status = FreePort();
    const auto run = RunStation(
        {"watch", "--port", fixture.Port(), "--image", station.image, "--report", station.report,
         "--log", logs, "--json", "--status", std::to_string(status)},
        [&] {
            fixture.Put(Module(120));
            bool ok = station.Records(1);
            // The report is moved away (rotated): the next line starts a new file.
            std::rename(station.report.c_str(), rotated.c_str());
            fixture.Put(Module(110));
            ok = ok && station.Records(1);
            // The disk fills up: the next modules are updated all the same, and the status
            // server says when each is done.
            full = std::make_unique<FileSizeLimit>(
                static_cast<rlim_t>(std::filesystem::file_size(station.report)));
            for (const int updated : {3, 4}) {
                fixture.Put(Module(updated == 3 ? 115 : 105));
                for (auto until = std::chrono::steady_clock::now() + testsupport::kPatience;
                     UpdatedSoFar(status) < updated;)
                    if (std::chrono::steady_clock::now() > until)
                        return false;
                    else
                        std::this_thread::sleep_for(50ms);
            }
            return ok;
        });
    full.reset();
    EXPECT_EQ(run.Status, korvo::flash::kExitRecordsLost) << run.Err;
    EXPECT_EQ(LineCount(rotated), 2);
    EXPECT_EQ(LineCount(station.report), 2);
    // Each lost record is an error on standard error and in JSON: the report line and the
    // traffic log's lines of each of the two modules.
    int lostReports = 0, lostLogs = 0;
    for (const QJsonObject& event : run.Events)
        if (Text(event, "event") == "record_lost") {
            EXPECT_EQ(Text(event, "port"), fixture.Port());
            (Text(event, "file") == station.report ? lostReports : lostLogs) += 1;
            EXPECT_FALSE(Text(event, "failure").empty());
        }
    EXPECT_EQ(lostReports, 2);
    EXPECT_EQ(lostLogs, 2);
    EXPECT_NE(run.Err.find("korvo-flash: error: a record of " + fixture.Port() +
                           " was lost: " + station.report + ": "),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Summary().value("records_lost").toInt(), 4);
    EXPECT_EQ(run.Summary().value("updated").toInt(), 4);
    for (sim::Simulator* module : fixture.Modules())
        EXPECT_EQ(module->ReportedVersion(), kImageVersion);
}

} // namespace
