// korvo-flash watch in-process: a station of simulated modules put on and taken off its fixtures
// (links that a script thread points at new simulators, or removes as an unplugged adapter),
// stopped as Ctrl-C stops it.
#include "tests/flash/FlashSupport.h"

#include "flash/RecordFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <unistd.h>

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

constexpr int kImageVersion = 130;

// A fixture's adapter: a link in the test's folder that leads to the current module's line.
class Fixture {
  public:
    explicit Fixture(std::string link) : FLink(std::move(link)) {}
    // Puts a module (a new simulator) on the fixture, replacing what was there in one step.
    void Put(const sim::Options& options) {
        auto module = std::make_unique<sim::Simulator>(options);
        const std::string staged = FLink + ".new";
        if (symlink(module->DevicePath().c_str(), staged.c_str()) != 0 ||
            rename(staged.c_str(), FLink.c_str()) != 0)
            throw std::runtime_error("cannot put a module on " + FLink);
        if (FModule)
            FDone.push_back(std::move(FModule));
        FModule = std::move(module);
    }
    // The adapter is unplugged: its name goes, and so does the line.
    void Unplug() {
        unlink(FLink.c_str());
        if (FModule) {
            FModule->Stop();
            FDone.push_back(std::move(FModule));
        }
    }
    const std::string& Link() const { return FLink; }
    // Every module that was put on, in order.
    std::vector<sim::Simulator*> Modules() const {
        std::vector<sim::Simulator*> all;
        for (const auto& module : FDone)
            all.push_back(module.get());
        if (FModule)
            all.push_back(FModule.get());
        return all;
    }

  private:
    std::string FLink;
    std::unique_ptr<sim::Simulator> FModule;
    std::vector<std::unique_ptr<sim::Simulator>> FDone;
};

sim::Options Silent() {
    sim::Options options = Module(120);
    options.silent = true;
    return options;
}

TEST(FlashWatch, AStationUpdatesEachModulePutOnItOnceAndRecordsIt) {
    TempDir dir;
    const auto memory = Firmware(kImageVersion, 4);
    const std::string image = dir.Write("v130.img", Image(memory, kImageVersion));
    const std::string report = dir.File("station.csv");
    const std::string logs = dir.File("logs");
    Fixture a(dir.File("ttyUSB0")), b(dir.File("ttyUSB1")), c(dir.File("ttyUSB2")),
        d(dir.File("ttyUSB3"));
    a.Put(Module(120));
    b.Put(Module(kImageVersion)); // up to date: left alone, once
    d.Put(Module(120));           // c: no adapter yet

    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::atomic<bool> scriptOk{true};
    std::thread script([&] {
        const auto step = [&](int lines) {
            if (!WaitForLines(report, lines, 30s))
                scriptOk = false;
        };
        step(1 + 3);        // a, b and d reported
        a.Put(Silent());    // a's module taken off: the adapter stays, nothing answers
        c.Put(Module(110)); // c's adapter plugged in with a module on it
        d.Unplug();
        std::this_thread::sleep_for(2500ms);     // the station sees them gone
        a.Put(Module(125, /*noFirmware=*/true)); // the next module on a, in its loader
        d.Put(Module(115));                      // d's adapter back, with a new module
        step(1 + 6);
        std::this_thread::sleep_for(2500ms); // nothing more may be reported meanwhile
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stop[1], &byte, 1);
    });
    const TRun run =
        RunFlash({"watch", "--port", a.Link(), "--port", b.Link(), "--port", c.Link(), "--port",
                  d.Link(), "--image", image, "--report", report, "--log", logs, "--json"},
                 -1, stop[0]);
    script.join();
    close(stop[0]);
    close(stop[1]);
    ASSERT_TRUE(scriptOk) << run.Out << run.Err;
    EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Err;

    // Every module was updated once, and verified; the one up to date was not touched.
    const std::map<std::string, std::vector<std::string>> expected = {
        {a.Link(), {"updated", "updated"}},
        {b.Link(), {"left_alone"}},
        {c.Link(), {"updated"}},
        {d.Link(), {"updated", "updated"}}};
    for (Fixture* fixture : {&a, &c, &d})
        for (sim::Simulator* module : fixture->Modules())
            if (module->FramesReceived() > 0 && module->ReportedVersion() != 120) {
                EXPECT_EQ(testsupport::FlashDifference(module->Flash(), ExpectedFlash(memory)), "");
                EXPECT_EQ(module->ReportedVersion(), kImageVersion);
            }
    EXPECT_EQ(b.Modules()[0]->RecordsWritten(), 0);

    QFile imageFile(QString::fromStdString(image));
    ASSERT_TRUE(imageFile.open(QIODevice::ReadOnly));
    const std::string sha256 =
        QCryptographicHash::hash(imageFile.readAll(), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
    for (const QJsonObject& event : run.Events)
        EXPECT_TRUE(time.match(event.value("time").toString()).hasMatch()) << Text(event, "time");
    for (const auto& [port, results] : expected) {
        SCOPED_TRACE(port);
        std::vector<std::string> seen;
        std::vector<std::string> steps; // of the module under way
        for (const QJsonObject& event : run.Of(port)) {
            if (Text(event, "event") == "step") {
                steps.push_back(Text(event, "step"));
                continue;
            }
            if (Text(event, "event") != "result")
                continue;
            seen.push_back(Text(event, "result"));
            EXPECT_EQ(Text(event, "image_sha256"), sha256);
            EXPECT_EQ(Text(event, "image_version"), "1.30 EN");
            const bool updated = Text(event, "result") == "updated";
            EXPECT_EQ(Text(event, "version_after"), updated ? "1.30" : "");
            const bool loader = Text(event, "version_before") == "loader";
            std::vector<std::string> order = {"identifying", "entering_loader", "erasing",
                                              "programming", "finishing",       "verifying"};
            if (loader)
                order.erase(order.begin() + 1);
            EXPECT_EQ(steps, updated ? order : std::vector<std::string>{"identifying"});
            steps.clear();
        }
        EXPECT_EQ(seen, results);
    }
    const QJsonObject summary = run.Summary();
    EXPECT_EQ(Text(summary, "event"), "summary");
    EXPECT_EQ(summary.value("modules").toInt(), 6);
    EXPECT_EQ(summary.value("updated").toInt(), 5);
    EXPECT_EQ(summary.value("left_alone").toInt(), 1);
    EXPECT_EQ(summary.value("failed").toInt(), 0);
    EXPECT_EQ(summary.value("left_mid_programming").toArray().size(), 0);

    std::ifstream csv(report);
    std::string header;
    std::getline(csv, header);
    EXPECT_EQ(header + "\n", korvo::flash::TReportFile::kHeader);
    int lines = 0;
    for (std::string line; std::getline(csv, line); ++lines)
        EXPECT_NE(line.find("," + sha256 + ","), std::string::npos) << line;
    EXPECT_EQ(lines, 6);

    // a's log of the day: the run's header, then each module's traffic ending with its result
    // line.
    std::ifstream log(korvo::flash::DayLogPath(logs, a.Link(), std::chrono::system_clock::now()));
    std::vector<std::string> marks;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("# ", 0) == 0)
            marks.push_back(line);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_NE(marks[0].find("run starts on " + a.Link() + ", station "), std::string::npos)
        << marks[0];
    EXPECT_NE(marks[0].find("; image 1.30 EN, built "), std::string::npos) << marks[0];
    EXPECT_NE(marks[0].find(sha256), std::string::npos);
    EXPECT_NE(marks[1].find("result: updated, before 1.20, after 1.30"), std::string::npos);
    EXPECT_NE(marks[2].find("result: updated, before loader, after 1.30"), std::string::npos);
}

} // namespace
