// korvo-flash update and identify in-process, against simulated modules on pseudo-terminals.
#include "tests/flash/FlashSupport.h"

#include "flash/PortNames.h"
#include "flash/RecordFiles.h"
#include "resources/BuiltinImage.h"
#include "tests/support/Pty.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

using namespace flashtest;

namespace {

// Versions are whole numbers a hundred times the printed one: 130 prints as "1.30" and 205 as
// "2.05". The tests set their modules' versions below, at or above this number to steer the
// outcome.
constexpr int kImageVersion = 130;

// The last line of text that starts with prefix; empty when none does.
std::string LastLineStarting(const std::string& text, const std::string& prefix) {
    // Keeps overwriting its result as it reads on, so among several matching lines the one nearest
    // the end wins. That is what picks a final state out of a run's progress output.
    std::istringstream lines(text);
    std::string found;
    // rfind with position 0 can only match at the very start of the line, so this is a plain
    // starts-with test.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found = line;
    return found;
}

// An image of version 1.30 in a folder of its own.
struct ImageFixture {
    // The order of these members matters: the initializer of Path uses both Dir and Memory, and
    // members are initialized in the order they are declared.
    TempDir Dir;
    // The tests expect an image of 6 records from this 4, as in "record 3 of 6", and 14 from the
    // 12 passed in the terminal test. Changing the argument changes those expected texts.
    korvo::image::TFirmwareMemory Memory = Firmware(kImageVersion, 4);
    std::string Path = Dir.Write("v130.img", Image(Memory, kImageVersion));
};

// One run drives three modules from different starting points, two with firmware and one waiting
// in its loader. Each must end with the same flash and have a result of its own under its own
// port.
TEST(FlashUpdate, SeveralModulesAtOnceEndWithTheImageAndItsVersion) {
    ImageFixture image;
    sim::Simulator older(Module(120));
    sim::Simulator loader(Module(125, /*noFirmware=*/true));
    sim::Simulator oldest(Module(110));
    const std::vector<std::string> ports = {older.DevicePath(), loader.DevicePath(),
                                            oldest.DevicePath()};

    const TRun run = RunFlash({"update", "--port", ports[0], "--port", ports[1], "--port", ports[2],
                               "--image", image.Path, "--json"});
    EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Out << run.Err;
    for (sim::Simulator* module : {&older, &loader, &oldest}) {
        // FlashDifference returns text, and an empty one means that the contents agree. Comparing
        // with "" makes a mismatch print itself in the test's output.
        EXPECT_EQ(testsupport::FlashDifference(module->Flash(), ExpectedFlash(image.Memory)), "");
        EXPECT_EQ(module->ReportedVersion(), kImageVersion);
    }
    // In the order of ports, since the loop below pairs them by index. The second module was built
    // with version 125 but without firmware, so the tool has to say "loader" and not "1.25".
    const std::vector<std::string> before = {"1.20", "loader", "1.10"};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const QJsonObject result = run.Result(ports[i]);
        EXPECT_EQ(Text(result, "event"), "result");
        EXPECT_EQ(Text(result, "result"), "updated");
        EXPECT_EQ(Text(result, "version_before"), before[i]);
        EXPECT_EQ(Text(result, "version_after"), "1.30");
        // The key has to be there with a JSON null: for a missing key value() gives Undefined, for
        // which isNull() is false.
        EXPECT_TRUE(result.value("failure").isNull());
        std::set<std::string> steps;
        // Steps are gathered into a set because a step can be reported many times, once for each
        // record for example. Only its presence is checked, not its order or count.
        for (const QJsonObject& event : run.Of(ports[i])) {
            steps.insert(Text(event, "step"));
            // An event without these counts reads as 0 and 0 and passes, so the check bites on
            // progress events, whose record must not run past the total.
            EXPECT_LE(event.value("record").toInt(), event.value("records").toInt());
        }
        for (const char* step : {"erasing", "programming", "verifying", "finished"})
            EXPECT_TRUE(steps.count(step)) << ports[i] << " has no step " << step;
    }
    // Every event but the summary names one of the ports.
    for (std::size_t i = 0; i + 1 < run.Events.size(); ++i)
        EXPECT_NE(std::find(ports.begin(), ports.end(), Text(run.Events[i], "port")), ports.end());
    // The summary closes the run's events, which is why the loop above stops one short of the end.
    // Writing that bound as i + 1 < size also keeps an empty list from wrapping around.
    const QJsonObject summary = run.Summary();
    EXPECT_EQ(Text(summary, "event"), "summary");
    EXPECT_EQ(summary.value("exit_status").toInt(), 0);
    EXPECT_EQ(summary.value("updated").toInt(), 3);
}

// Without --image the built-in image is programmed, and the records name it as they name an
// image file: by its version and the SHA-256 of its bytes, the image file the build packed.
TEST(FlashUpdate, TheBuiltInImageIsNamedByItsSha256) {
    // The expected digest is worked out from the packed bytes at run time, so a new built-in image
    // needs no new digest here. The version texts below do have to follow it.
    QFile packed(korvo::builtin::kImagePath);
    ASSERT_TRUE(packed.open(QIODevice::ReadOnly));
    const std::string sha256 =
        QCryptographicHash::hash(packed.readAll(), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    TempDir dir;
    const std::string report = dir.File("report.csv");
    sim::Simulator module(Module(120));
    const TRun run =
        RunFlash({"update", "--port", module.DevicePath(), "--report", report, "--json"});
    EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Out << run.Err;
    // The module started at 120, so 125 can only come from the image that was programmed.
    EXPECT_EQ(module.ReportedVersion(), 125);
    const QJsonObject result = run.Result(module.DevicePath());
    EXPECT_EQ(Text(result, "result"), "updated");
    // The image's version carries the " EN" suffix, while the versions reported for a module, such
    // as "1.20", have none.
    EXPECT_EQ(Text(result, "image_version"), "1.25 EN");
    EXPECT_EQ(Text(result, "image_sha256"), sha256);
    std::ifstream csv(report);
    std::string header, line;
    // The first line holds the column names and is read only to get past it. The run had one port,
    // so the next line is its row.
    std::getline(csv, header);
    std::getline(csv, line);
    // These are neighbouring columns: image version, digest, version before, version after and
    // result. The commas at both ends make the first and last match as whole fields. A missing
    // report leaves the line empty, and the search fails.
    EXPECT_NE(line.find(",1.25 EN," + sha256 + ",1.20,1.25,updated,"), std::string::npos) << line;
}

// One row of the version policy table: the module as it stands before the run, the extra
// arguments, and what the run must report. There is one module per run, so Exit is the status that
// its result alone produces.
struct PolicyCase {
    const char* Name;
    int Version;
    bool NoFirmware;
    std::vector<std::string> Flags;
    const char* Result;
    int Exit;
    // Rows that leave this out get 0. The one row that sets it is also the one expected to fail,
    // and the last check of the loop relies on that.
    int Status = 0; // of the module's identification reply
};

// Each row gets a fresh simulator and a run of its own. The table shows how far --force reaches:
// it turns "left_alone" into "updated" for 130 and 140, but 205 stays "refused" with or without
// it.
TEST(FlashUpdate, VersionPolicyDecidesWhichModulesAreUpdated) {
    ImageFixture image;
    const PolicyCase cases[] = {
        {"older", 120, false, {}, "updated", korvo::flash::kExitOk},
        {"same", 130, false, {}, "left_alone", korvo::flash::kExitLeftAlone},
        {"same, forced", 130, false, {"--force"}, "updated", korvo::flash::kExitOk},
        {"newer", 140, false, {}, "left_alone", korvo::flash::kExitLeftAlone},
        {"newer, forced", 140, false, {"--force"}, "updated", korvo::flash::kExitOk},
        {"next generation", 205, false, {}, "refused", korvo::flash::kExitUnsupported},
        {"next generation, forced",
         205,
         false,
         {"--force"},
         "refused",
         korvo::flash::kExitUnsupported},
        {"in its loader", 0, true, {}, "updated", korvo::flash::kExitOk},
        {"older, unverified", 120, false, {"--no-verify"}, "updated", korvo::flash::kExitOk},
        // It is not taken, but what it said of its version stays on the record.
        {"older, status 3", 115, false, {}, "failed", korvo::flash::kExitFailed, 3},
    };
    for (const PolicyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        sim::Options options = Module(c.Version, c.NoFirmware);
        options.status = c.Status;
        sim::Simulator module(options);
        // A copy taken before the run, so that the rows which must not update can prove that not a
        // byte of flash changed.
        const std::vector<std::uint8_t> flashBefore = module.Flash();
        std::vector<std::string> args = {"update",  "--port",   module.DevicePath(),
                                         "--image", image.Path, "--json"};
        args.insert(args.end(), c.Flags.begin(), c.Flags.end());
        const TRun run = RunFlash(args);
        EXPECT_EQ(run.Status, c.Exit) << run.Out;
        const QJsonObject result = run.Result(module.DevicePath());
        EXPECT_EQ(Text(result, "result"), c.Result);
        // A module in its loader has no version to report, whatever number the row gives. The
        // others go through VersionText, which turns 120 into "1.20".
        EXPECT_EQ(Text(result, "version_before"),
                  c.NoFirmware ? "loader" : korvo::flash::VersionText(c.Version));
        if (std::string(c.Result) == "updated") {
            EXPECT_EQ(testsupport::FlashDifference(module.Flash(), ExpectedFlash(image.Memory)),
                      "");
            // Without verification the flash still has to match the image, but the result may not
            // claim "1.30" as the version after. Comparing the test for that text with this flag
            // covers both directions in one line.
            const bool verified = c.Flags != std::vector<std::string>{"--no-verify"};
            EXPECT_EQ(result.value("version_after").toString() == "1.30", verified);
        } else {
            // A module that is not updated must be left as it was found: no record written, flash
            // unchanged, and still running its firmware rather than waiting in its loader.
            EXPECT_EQ(module.RecordsWritten(), 0);
            EXPECT_EQ(module.Flash(), flashBefore);
            EXPECT_FALSE(module.InLoader());
            // The reason is kept under "failure" when the update failed and under "note" when the
            // policy declined it. A nonzero Status picks the failed row.
            EXPECT_FALSE(Text(result, c.Status ? "failure" : "note").empty());
        }
    }
}

// The same two modules serve both runs, since neither outcome changes them: one already has the
// image's version and the other is refused.
TEST(FlashUpdate, ExitStatusPutsFailureBeforeRefusalBeforeLeftAlone) {
    ImageFixture image;
    sim::Simulator same(Module(kImageVersion));
    sim::Simulator nextGeneration(Module(205));
    const std::vector<std::string> both = {
        "update",  "--port",  same.DevicePath(), "--port", nextGeneration.DevicePath(),
        "--image", image.Path};
    // One module is left alone and one is refused, and the refusal decides the status of the whole
    // run.
    EXPECT_EQ(RunFlash(both).Status, korvo::flash::kExitUnsupported);
    std::vector<std::string> withMissing = both;
    // A port that does not exist is a failure, which outranks the refusal that is still in the
    // list.
    withMissing.insert(withMissing.end(), {"--port", image.Dir.File("no-such-port")});
    EXPECT_EQ(RunFlash(withMissing).Status, korvo::flash::kExitFailed);
}

// Two modules share one standard input, so each case has to answer two questions. The module that
// already runs 1.30 is updated on a yes even though --force is not given.
TEST(FlashUpdate, AskPutsTheWindowsQuestionAndFollowsTheAnswer) {
    ImageFixture image;
    struct AskCase {
        const char* Answers; // what standard input holds before it ends
        const char* Result;
        int Exit;
    };
    // The first case takes both spellings of yes. The second holds one line for two questions, so
    // the other meets the end of input, and the third has no answer at all. Both must count as no.
    for (const AskCase& c : {AskCase{"y\nyes\n", "updated", korvo::flash::kExitOk},
                             AskCase{"n\n", "left_alone", korvo::flash::kExitLeftAlone},
                             AskCase{"", "left_alone", korvo::flash::kExitLeftAlone}}) {
        SCOPED_TRACE(c.Answers);
        // Built anew for each case, because the first case updates both modules and would change
        // what the later ones are asked.
        sim::Simulator older(Module(120));
        sim::Simulator same(Module(kImageVersion));
        int answers[2];
        ASSERT_EQ(pipe(answers), 0);
        // Written before the run starts, with no reader yet. That works because a few bytes fit in
        // the pipe's buffer.
        ASSERT_EQ(write(answers[1], c.Answers, std::strlen(c.Answers)),
                  static_cast<ssize_t>(std::strlen(c.Answers)));
        // The write end has to be closed before the run. While it is open, a reader that has used
        // up the answers would wait for more instead of seeing the end of input.
        close(answers[1]);
        const TRun run = RunFlash({"update", "--port", older.DevicePath(), "--port",
                                   same.DevicePath(), "--image", image.Path, "--ask", "--json"},
                                  answers[0]);
        close(answers[0]);
        EXPECT_EQ(run.Status, c.Exit);
        for (sim::Simulator* module : {&older, &same})
            EXPECT_EQ(Text(run.Result(module->DevicePath()), "result"), c.Result);
        // The wording is checked only when there was something to read. Both questions must appear
        // for the answer "n" as well, so a no for one module does not keep the other from being
        // asked.
        if (*c.Answers) {
            EXPECT_NE(run.Err.find(older.DevicePath() +
                                   ": runs 1.20. Firmware revision (1.30 EN) is a newer version "
                                   "for this device ! Continue with programming ? [y/N]"),
                      std::string::npos)
                << run.Err;
            EXPECT_NE(run.Err.find(same.DevicePath() +
                                   ": runs 1.30. Firmware revision (1.30 EN) is NOT a newer "
                                   "version for this device ! Continue with programming ? [y/N]"),
                      std::string::npos)
                << run.Err;
        }
    }
}

// Four modules run side by side: a healthy one, one that says nothing, one that stops answering
// and one whose line goes away. The exit status reports the failure, yet the healthy module must
// still end with the full image.
TEST(FlashUpdate, AModuleThatGoesSilentOrAwayFailsAloneWhileTheOthersFinish) {
    ImageFixture image;
    sim::Simulator good(Module(120));
    sim::Options silentOptions = Module(120);
    silentOptions.silent = true;
    sim::Simulator silent(silentOptions);
    sim::Options stallOptions = Module(120);
    // Stalling after 2 lets two records through, so the failure expected below names record 3 of
    // 6.
    stallOptions.stallAfter = 2;
    sim::Simulator stalls(stallOptions);
    sim::Options unplugOptions = Module(120);
    // Hanging up after 2 is expected to show as a failure on record 2 of 6, one earlier than the
    // stall with the same number.
    unplugOptions.hangupAfter = 2;
    sim::Simulator unplugged(unplugOptions);

    const TRun run = RunFlash({"update", "--port", good.DevicePath(), "--port", silent.DevicePath(),
                               "--port", stalls.DevicePath(), "--port", unplugged.DevicePath(),
                               "--image", image.Path, "--json"});
    EXPECT_EQ(run.Status, korvo::flash::kExitFailed);
    EXPECT_EQ(Text(run.Result(good.DevicePath()), "result"), "updated");
    EXPECT_EQ(testsupport::FlashDifference(good.Flash(), ExpectedFlash(image.Memory)), "");

    const QJsonObject silentResult = run.Result(silent.DevicePath());
    EXPECT_EQ(Text(silentResult, "result"), "failed");
    EXPECT_EQ(Text(silentResult, "failure"), "no module answers on this port");
    // This module did not answer at all, so no programming began. The other two broke off between
    // records and must be marked as left in the middle.
    EXPECT_FALSE(silentResult.value("left_mid_programming").toBool());

    const QJsonObject stallResult = run.Result(stalls.DevicePath());
    EXPECT_EQ(Text(stallResult, "result"), "failed");
    // Only the start of the text is compared here, since more may follow it. The unplugged
    // module's message below is compared whole.
    EXPECT_EQ(Text(stallResult, "failure")
                  .rfind("No answer from the device while programming record 3 of 6", 0),
              0u)
        << Text(stallResult, "failure");
    EXPECT_TRUE(stallResult.value("left_mid_programming").toBool());

    const QJsonObject unpluggedResult = run.Result(unplugged.DevicePath());
    EXPECT_EQ(Text(unpluggedResult, "result"), "failed");
    EXPECT_EQ(Text(unpluggedResult, "failure"),
              "No answer from the device while programming record 2 of 6; the port went away: "
              "the adapter was unplugged or the line hung up; the module stays in its loader, "
              "where the next update finds it");
    EXPECT_TRUE(unpluggedResult.value("left_mid_programming").toBool());
}

// Each unusable port is paired with a healthy module in the same run. The run as a whole fails,
// but the healthy module must still be updated.
TEST(FlashUpdate, PortsThatCannotBeUsedAreReportedAndTheOthersGoOn) {
    ImageFixture image;
    sim::Simulator held(Module(120));
    // flock locks belong to the open file description, not to the process. A lock taken through
    // this separate open therefore blocks the tool even though it runs in this same process, just
    // as another program would.
    const int holder = open(held.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    struct PortCase {
        std::string Port;
        const char* Reason;
    };
    // Three different obstacles: a path where nothing exists, a device that opens but is not a
    // terminal, and a real port that is locked.
    const PortCase cases[] = {
        {image.Dir.File("ttyUSB9"), "cannot open the port: there is no such port"},
        {"/dev/null", "cannot open the port: this is not a serial port"},
        {held.DevicePath(), "cannot open the port: the port is in use by another program"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.Port);
        // A new module for each case, so that it starts at 1.20 and has something to update.
        sim::Simulator good(Module(120));
        const TRun run = RunFlash({"update", "--port", c.Port, "--port", good.DevicePath(),
                                   "--image", image.Path, "--json"});
        EXPECT_EQ(run.Status, korvo::flash::kExitFailed);
        EXPECT_EQ(Text(run.Result(c.Port), "failure").rfind(c.Reason, 0), 0u)
            << Text(run.Result(c.Port), "failure");
        EXPECT_EQ(Text(run.Result(good.DevicePath()), "result"), "updated");
    }
    // A port held by someone else must not see a single frame, because traffic on it would disturb
    // whoever holds it.
    EXPECT_EQ(held.FramesReceived(), 0);
    close(holder);
}

// Each list starts with a port that works, so the count of received frames shows that the whole
// list is checked before the first module is contacted.
TEST(FlashUpdate, AListThatNamesAPortTwiceOrNoDeviceIsRefusedBeforeAnythingIsSent) {
    ImageFixture image;
    sim::Simulator module(Module(120));
    // A symbolic link gives the same device a second name. Comparing the texts of the ports would
    // miss it, so the tool has to look at what they lead to.
    const std::string link = image.Dir.File("module-link");
    ASSERT_EQ(symlink(module.DevicePath().c_str(), link.c_str()), 0);
    const std::string file = image.Dir.WriteText("not-a-port", "x");
    struct ListCase {
        std::vector<std::string> Ports;
        std::string Error;
    };
    const ListCase cases[] = {
        {{module.DevicePath(), module.DevicePath()},
         "the port " + module.DevicePath() + " is named twice"},
        {{module.DevicePath(), link},
         "the ports " + module.DevicePath() + " and " + link + " are the same device"},
        {{module.DevicePath(), file}, file + " is a regular file, not a serial port"},
        {{module.DevicePath(), image.Dir.Path().string()},
         image.Dir.Path().string() + " is a folder, not a serial port"},
    };
    for (const ListCase& c : cases) {
        std::vector<std::string> args = {"update", "--image", image.Path};
        for (const std::string& port : c.Ports)
            args.insert(args.end(), {"--port", port});
        const TRun run = RunFlash(args);
        EXPECT_EQ(run.Status, korvo::flash::kExitUsage);
        // The whole of standard error is compared, so a second line or any extra word fails the
        // test.
        EXPECT_EQ(run.Err, "korvo-flash: " + c.Error + "\n");
    }
    // Counted once after all the cases, since they share the one module.
    EXPECT_EQ(module.FramesReceived(), 0);
}

// The images range from files that are no image at all to well-formed ones that cannot be used.
// Each has to be turned down as a usage error before the port is touched.
TEST(FlashUpdate, ABadImageGetsOneLineAndNothingIsSent) {
    ImageFixture image;
    ByteString damaged = Image(image.Memory, kImageVersion);
    // Flips a single bit and leaves the size as it was, so only a check of the contents can notice
    // it. The shortened copy below covers the other kind of damage.
    damaged[damaged.size() - 3] ^= 0x40; // inside the last record
    ByteString cut = Image(image.Memory, kImageVersion);
    cut.resize(cut.size() - 10);
    struct ImageCase {
        std::vector<std::string> Args;
        std::string LineStart;
        std::string Says = ""; // in the line, when not empty
    };
    // The last two rows are built by the image code itself: one of version 200, beyond the 1.xx
    // range, and one that is a header with no records after it.
    const ImageCase cases[] = {
        {{"--image", image.Dir.WriteText("empty.img", "")},
         "korvo-flash: the image ",
         "is not usable: the file is empty, not an image"},
        {{"--image", image.Dir.WriteText("firmware.hex", ":050000004B5601030551\n:00000001FF\n")},
         "korvo-flash: the image ",
         "is not usable: this is an Intel HEX file, not an image: pack it with korvo-image pack"},
        {{"--image", image.Dir.WriteText("notes.txt", "Korvo firmware 1.30, release notes\n")},
         "korvo-flash: the image ",
         "is not usable: not a Korvo firmware image (its header checksum differs)"},
        {{"--image", image.Dir.Write("damaged.img", damaged)}, "korvo-flash: the image "},
        {{"--image", image.Dir.Write("cut.img", cut)}, "korvo-flash: the image "},
        {{"--image", image.Dir.File("missing.img")}, "korvo-flash: the image "},
        {{"--image", image.Dir.Write("next.img", Image(testsupport::SmallFirmware(2, 0, 0), 200))},
         "korvo-flash: the image "},
        {{"--image", image.Dir.Write("header.img", korvo::image::EncodeHeader(0x1234, "125 EN",
                                                                              "1765843200", "00"))},
         "korvo-flash: the image "},
    };
    sim::Simulator module(Module(120));
    for (const ImageCase& c : cases) {
        std::vector<std::string> args = {"update", "--port", module.DevicePath()};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TRun run = RunFlash(args);
        EXPECT_EQ(run.Status, korvo::flash::kExitUsage);
        EXPECT_EQ(run.Err.rfind(c.LineStart, 0), 0u) << run.Err;
        // Searching for an empty text finds it at position 0, so rows without Says pass this check
        // and rest on the others.
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
        // Counting line ends holds the message to exactly one line.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_TRUE(run.Out.empty());
    }
    EXPECT_EQ(module.FramesReceived(), 0);
}

// Identify has to describe every kind of module in one run and change none: flash, record count
// and running state are all compared with the start.
TEST(FlashIdentify, ReportsEachModuleAndWritesNothing) {
    sim::Simulator firmware(Module(120));
    sim::Simulator loader(Module(125, /*noFirmware=*/true));
    sim::Options silentOptions = Module(120);
    silentOptions.silent = true;
    sim::Simulator silent(silentOptions);
    sim::Options statusOptions = Module(115);
    statusOptions.status = 3;
    sim::Simulator withStatus(statusOptions);
    sim::Simulator nextGeneration(Module(205));
    std::vector<sim::Simulator*> modules = {&firmware, &loader, &silent, &withStatus,
                                            &nextGeneration};
    // Filled in the order of modules, as are the arguments and the expected table, because the
    // checks below reach all of them by the same index.
    std::vector<std::vector<std::uint8_t>> flashBefore;
    std::vector<std::string> args = {"identify", "--json"};
    for (sim::Simulator* module : modules) {
        flashBefore.push_back(module->Flash());
        args.insert(args.end(), {"--port", module->DevicePath()});
    }

    const TRun run = RunFlash(args);
    EXPECT_EQ(run.Status, korvo::flash::kExitFailed); // the silent one
    struct Expected {
        const char* Result;
        const char* Version; // "" for none
        int Status;          // -1 for none
    };
    // The module with status 3 still counts as identified here, while update reports a failure for
    // the same version and status.
    const Expected expected[] = {{"identified", "1.20", 0},
                                 {"in_loader", "loader", -1},
                                 {"failed", "", -1},
                                 {"identified", "1.15", 3},
                                 {"identified", "2.05", 0}};
    for (std::size_t i = 0; i < modules.size(); ++i) {
        SCOPED_TRACE(modules[i]->DevicePath());
        const QJsonObject result = run.Result(modules[i]->DevicePath());
        EXPECT_EQ(Text(result, "result"), expected[i].Result);
        EXPECT_EQ(Text(result, "version_before"), expected[i].Version);
        // The default of -1 stands in when the result carries no number, which keeps "no status"
        // apart from a real status of 0.
        EXPECT_EQ(result.value("status").toInt(-1), expected[i].Status);
        EXPECT_EQ(modules[i]->RecordsWritten(), 0);
        EXPECT_EQ(modules[i]->Flash(), flashBefore[i]);
    }
    // The module running firmware must not be left in its loader, and the one found in its loader
    // must not be started.
    EXPECT_FALSE(firmware.InLoader());
    EXPECT_TRUE(loader.InLoader());
    EXPECT_FALSE(Text(run.Result(nextGeneration.DevicePath()), "note").empty());
}

// The run is expected to fail because nothing answers, so this covers the restoring of settings on
// the failure path.
TEST(FlashIdentify, APortIsLeftWithTheTerminalSettingsItHad) {
    // A line set up as an interactive terminal is (identify --port /dev/tty), with nothing
    // answering on it.
    testsupport::Pty line;
    // Terminal settings belong to the device, not to one descriptor. This one stays open through
    // the run and reads whatever the tool leaves behind.
    const int fd = open(line.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios set{};
    ASSERT_EQ(tcgetattr(fd, &set), 0);
    // The settings are those of line editing: input and output translation, echo, signals and
    // canonical mode. A tool that switches the port to raw bytes has to change them, so a missing
    // restore would show.
    set.c_iflag = ICRNL | IXON;
    set.c_oflag = OPOST | ONLCR;
    set.c_lflag = ISIG | ICANON | ECHO | ECHOE;
    set.c_cc[VMIN] = 1;
    // VTIME counts tenths of a second, so 5 is half a second.
    set.c_cc[VTIME] = 5;
    set.c_cc[VINTR] = 3;
    cfsetspeed(&set, B2400);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &set), 0);
    termios before{};
    // Read back rather than taken from set, because tcsetattr reports success when it could make
    // any of the changes. The comparison then starts from what the device really holds.
    ASSERT_EQ(tcgetattr(fd, &before), 0);

    const TRun run = RunFlash({"identify", "--port", line.DevicePath(), "--json"});
    EXPECT_EQ(Text(run.Result(line.DevicePath()), "result"), "failed") << run.Out;
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    close(fd);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    // c_cc is an array inside the structure, so sizeof covers all the control characters, VMIN and
    // VTIME included.
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST(FlashUpdate, EachPortLogsItsTrafficInAFileOfItsOwn) {
    ImageFixture image;
    sim::Simulator first(Module(120));
    sim::Simulator second(Module(125, /*noFirmware=*/true));
    // Nothing here creates these nested folders; the tool has to make them itself before it can
    // open a log.
    const std::string logs = image.Dir.File("logs/of/today");
    const TRun run = RunFlash({"update", "--port", first.DevicePath(), "--port",
                               second.DevicePath(), "--image", image.Path, "--log", logs});
    ASSERT_EQ(run.Status, korvo::flash::kExitOk) << run.Out << run.Err;
    for (sim::Simulator* module : {&first, &second}) {
        // A device path holds slashes, which would point into folders that do not exist. The name
        // has to be flattened, and the test derives it with the same function as the tool.
        const std::string name = korvo::flash::SafeFileName(module->DevicePath()) + ".log";
        EXPECT_EQ(name.find('/'), std::string::npos);
        std::ifstream log(logs + "/" + name);
        ASSERT_TRUE(log) << name;
        int sent = 0, received = 0;
        for (std::string line; std::getline(log, line);) {
            // Each comparison adds 0 or 1, which counts the lines of each direction.
            sent += line.rfind("TX:", 0) == 0;
            received += line.rfind("RX:", 0) == 0;
        }
        // A lower bound, not an exact count: the fixture's image has 6 records to send.
        EXPECT_GT(sent, 5);
        EXPECT_GT(received, 5);
    }
}

// A module whose answer to its second record is lost on the line: its first pass needs a request
// sent again. The counts reach the JSON result, the report, the log and the plain lines; the
// policy's options decide what follows.
TEST(FlashUpdate, RequestsSentAgainAreCountedPerPassAndReported) {
    ImageFixture image;
    sim::Options lossy = Module(120);
    // The same options build a new simulator in each of the three blocks below, so every policy
    // faces the same loss from the start.
    lossy.loseAnswer = 2;
    const std::string report = image.Dir.File("updates.csv");
    const std::string logs = image.Dir.File("logs");
    {
        sim::Simulator again(lossy);
        sim::Simulator clean(Module(120));
        const TRun run =
            RunFlash({"update", "--port", again.DevicePath(), "--port", clean.DevicePath(),
                      "--image", image.Path, "--json", "--report", report, "--log", logs});
        EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Out << run.Err;
        EXPECT_EQ(again.Flash(), ExpectedFlash(image.Memory));
        const QJsonObject result = run.Result(again.DevicePath());
        EXPECT_EQ(Text(result, "result"), "updated");
        const QJsonArray resends = result.value("resends").toArray();
        // The list holds one count per pass. With one request sent again in the first pass and
        // none in the second it reads [1, 0], and "pass" is 2.
        ASSERT_GE(resends.size(), 2);
        EXPECT_GE(resends.first().toInt(), 1);
        // By default a pass with any request sent again is repeated, so a successful update has to
        // end on a pass that needed none.
        EXPECT_EQ(resends.last().toInt(), 0);
        EXPECT_EQ(result.value("pass").toInt(), resends.size());
        // Each pass shows its erase and its programming.
        std::vector<int> erasing;
        for (const QJsonObject& event : run.Of(again.DevicePath()))
            if (Text(event, "event") == "step" && Text(event, "step") == "erasing")
                erasing.push_back(event.value("pass").toInt());
        // One erase for each pass, in rising order: a repeated pass starts again from erased flash
        // instead of patching the records that went wrong.
        EXPECT_EQ(erasing.size(), static_cast<std::size_t>(resends.size()));
        EXPECT_TRUE(std::is_sorted(erasing.begin(), erasing.end()));
        EXPECT_EQ(run.Result(clean.DevicePath()).value("resends").toArray().last().toInt(), 0);

        std::ifstream csv(report);
        std::string header, line;
        std::getline(csv, header);
        // getline drops the line end, which kHeader includes, so it is put back before comparing.
        EXPECT_EQ(header + "\n", korvo::flash::TReportFile::kHeader);
        EXPECT_NE(header.find(",seconds,reason,passes,resends"), std::string::npos);
        std::string againLine;
        while (std::getline(csv, line))
            if (line.find(again.DevicePath() + ",") != std::string::npos)
                againLine = line;
        // For the counts [1, 0] this is ",2,1 ": two passes, then the first count, with a space
        // before the next one in the same field.
        const std::string fields = "," + std::to_string(resends.size()) + "," +
                                   std::to_string(resends.first().toInt()) + " ";
        EXPECT_NE(againLine.find(fields), std::string::npos) << againLine;

        std::ifstream log(logs + "/" + korvo::flash::SafeFileName(again.DevicePath()) + ".log");
        // Read as one text rather than by lines, because the searches below include line ends to
        // pin a message to the start or end of its line.
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\npass 1: " + std::to_string(resends.first().toInt()) + " request"),
                  std::string::npos);
        EXPECT_NE(text.find(", more than the 0 allowed: erasing and programming again\n"),
                  std::string::npos);
        EXPECT_NE(text.find(", passes " + std::to_string(resends.size()) +
                            " (requests sent again " + std::to_string(resends.first().toInt())),
                  std::string::npos)
            << text;
    }
    {
        // One pass allowed: the update fails, names the line, and the module stays in its
        // loader without its information block.
        sim::Simulator again(lossy);
        const TRun run = RunFlash({"update", "--port", again.DevicePath(), "--image", image.Path,
                                   "--json", "--max-passes", "1"});
        EXPECT_EQ(run.Status, korvo::flash::kExitFailed);
        const QJsonObject result = run.Result(again.DevicePath());
        EXPECT_EQ(Text(result, "failure"),
                  "Flash programming was not completed; the line damaged requests in the one "
                  "pass allowed; the module stays in its loader: use a shorter or shielded "
                  "cable, or another adapter");
        EXPECT_TRUE(result.value("left_mid_programming").toBool());
        // The pass that failed is counted too, so the list has one entry and not none.
        EXPECT_EQ(result.value("resends").toArray().size(), 1);
        EXPECT_TRUE(again.InLoader());
        const std::vector<std::uint8_t> flash = again.Flash();
        // 0xFF is what erased flash reads as, so these first five bytes were not programmed.
        EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 5,
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
    {
        // A policy that allows the resends: one pass, and the plain lines say what it needed.
        sim::Simulator again(lossy);
        // With 100 allowed, the one lost answer stays within the limit and the first pass stands.
        // Without --json the result comes as plain text, which is what is checked here.
        const TRun run = RunFlash({"update", "--port", again.DevicePath(), "--image", image.Path,
                                   "--max-resends", "100"});
        EXPECT_EQ(run.Status, korvo::flash::kExitOk) << run.Out;
        EXPECT_EQ(again.Flash(), ExpectedFlash(image.Memory));
        const std::string line = LastLineStarting(run.Out, again.DevicePath() + ": updated");
        EXPECT_NE(line.find("(pass 1, sent again: "), std::string::npos) << run.Out;
    }
}

// The same update is shown three ways. The progress display depends on the output, while the
// summary rows at the end are checked for all of them.
TEST(FlashUpdate, ATerminalSeesOneLinePerPortRedrawnInPlaceThenTheTable) {
    TempDir dir;
    // More records than in the other tests, 14 in all, so that the progress has enough steps to
    // show.
    const auto memory = Firmware(kImageVersion, 12, 120);
    const std::string image = dir.Write("v130.img", Image(memory, kImageVersion));
    // A terminal tall enough for the block, one that is not, and no terminal.
    const std::optional<korvo::flash::TTerminalSize> outputs[] = {
        korvo::flash::TTerminalSize{100, 40}, korvo::flash::TTerminalSize{100, 2}, std::nullopt};
    for (const auto& output : outputs) {
        // Two ports need two lines, and a terminal of exactly 2 rows does not count as tall
        // enough. It must get the same plain lines as no terminal at all.
        const bool redrawn = output && output->Rows > 2;
        SCOPED_TRACE(output ? "terminal of " + std::to_string(output->Rows) + " rows"
                            : "no terminal");
        sim::Simulator first(Module(120));
        sim::Simulator second(Module(110));
        const TRun run = RunFlash({"update", "--port", first.DevicePath(), "--port",
                                   second.DevicePath(), "--image", image},
                                  -1, -1, output);
        EXPECT_EQ(run.Status, korvo::flash::kExitOk);
        const std::pair<sim::Simulator*, const char*> before[] = {{&first, "1.20"},
                                                                  {&second, "1.10"}};
        for (const auto& [module, version] : before) {
            const std::string port = module->DevicePath();
            // The summary's row.
            const std::string row = LastLineStarting(run.Out, port + " ");
            EXPECT_NE(row.find(version), std::string::npos) << row;
            EXPECT_NE(row.find("updated, now runs 1.30"), std::string::npos) << row;
            // The progress lines checked from here on belong to the plain form. The redrawn form
            // is checked after the loop, on the output as a whole.
            if (redrawn)
                continue;
            EXPECT_NE(run.Out.find(port + ": programming 14 records\n"), std::string::npos);
            // A line each tenth, its count never past the total.
            const std::string prefix = port + ": programming record ";
            std::istringstream lines(run.Out);
            int tenths = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(prefix, 0) != 0)
                    continue;
                int record = 0, records = 0, percent = 0;
                // A tail such as "7 of 14 (50 %)" gives the three numbers 7, 14 and 50. Any other
                // shape converts fewer and stops the test.
                ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d of %d (%d %%)", &record,
                                      &records, &percent),
                          3)
                    << line;
                EXPECT_EQ(records, 14);
                EXPECT_TRUE(record >= 1 && record <= records) << line;
                ++tenths;
            }
            // A floor rather than an exact number, so the check does not depend on how 14 records
            // fall into tenths.
            EXPECT_GE(tenths, 5) << run.Out;
        }
        if (redrawn) {
            // This escape sequence moves the cursor up two lines, one for each port, so the next
            // drawing covers the last one.
            EXPECT_NE(run.Out.find("\x1b[2A"), std::string::npos); // back over both lines
            EXPECT_NE(run.Out.find("/14 [###"), std::string::npos);
            EXPECT_NE(run.Out.find("\nPORT"), std::string::npos);
        } else {
            // Plain output must hold no escape character at all, as it may end up in a file or on
            // a screen too short to redraw.
            EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
        }
    }
}

} // namespace
