// korvo-flash through a faulty line: for each rate, COUNT korvo-sim modules (separate processes,
// firmware 1.20) whose line damages that share of the chunks in both directions (korvo-sim
// --line-damage: one bit of a piece of request bytes before the module reads it, or of an
// answer), all updated at once with the built-in image by one korvo-flash run. Prints, per rate,
// the updates that succeeded and the passes each took, the failures (those that name the line,
// and the others), the longest update, and the modules that end with firmware they would run
// (an intact information block) whose flash differs from the image's: the figure that must be 0.
// Each module's flash is its dump at exit, compared with the image's firmware on erased flash.
//
// usage: bench_line [--updates COUNT] [--timing fast|real] [--seed N] [RATE...]
//                   [-- korvo-flash update options]      (default: 20 fast 1 0.01 0.05 0.25)
// Fast timing spares the module's own times; korvo-flash still paces its writes to the wire.
#include "bench/support/Spawn.h"
#include "flash/FirmwareSource.h"
#include "image/ImageWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TSettings {
    int Updates = 20;
    std::string Timing = "fast";
    unsigned long Seed = 1;
    std::vector<std::string> Rates;
    std::vector<std::string> FlashOptions;
};

using bench::Spawn;

struct TModule : bench::TModuleProcess {
    std::string Dump;
};

TModule StartModule(const TSettings& settings, const std::string& rate, unsigned long seed,
                    const std::string& dump) {
    TModule module{bench::StartModule({KORVO_SIM_PATH, "--timing", settings.Timing, "--version",
                                       "1.20", "--line-damage", rate, "--seed",
                                       std::to_string(seed), "--dump-flash", dump}),
                   dump};
    return module;
}

// The value of "key": in one of korvo-flash's JSON lines, as its text (a string without its
// quotes, a number, or an array with its brackets).
std::string Member(const std::string& line, const std::string& key) {
    const std::string name = "\"" + key + "\":";
    const std::size_t at = line.find(name);
    if (at == std::string::npos)
        return {};
    std::size_t from = at + name.size();
    if (line[from] == '"') {
        std::string text;
        for (++from; from < line.size() && line[from] != '"'; ++from)
            text += line[from] == '\\' ? line[++from] : line[from];
        return text;
    }
    const std::size_t end =
        line[from] == '[' ? line.find(']', from) + 1 : line.find_first_of(",}", from);
    return line.substr(from, end - from);
}

ByteString ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The module would run its firmware: an intact information block.
bool RunsFirmware(const ByteString& flash) {
    return flash.size() >= korvo::wire::kInfoBlockSize &&
           flash[0] == korvo::wire::kInfoBlockTag[0] && flash[1] == korvo::wire::kInfoBlockTag[1] &&
           std::all_of(flash.begin() + 2, flash.begin() + korvo::wire::kInfoBlockSize,
                       [](std::uint8_t digit) { return digit <= 9; });
}

ByteString ExpectedFlash() {
    korvo::flash::TLoadedImage image;
    std::string error;
    korvo::image::TFirmwareMemory memory;
    if (!korvo::flash::LoadFirmwareImage("", image, error) ||
        !korvo::image::UnpackRecords(*image.Records, memory, error))
        throw std::runtime_error("the built-in image: " + error);
    ByteString flash;
    for (const ByteString& bank : memory.Banks())
        flash.insert(flash.end(), bank.begin(), bank.end());
    return flash;
}

struct TFigures {
    int Updated = 0;
    std::map<int, int> PassesOfUpdated; // passes -> updates
    int FailedNamingTheLine = 0;
    std::vector<std::string> OtherFailures;
    int RunningDamaged = 0; // would run firmware whose flash differs from the image's
    long ResendsTotal = 0;
    double LongestSeconds = 0;
    double WallSeconds = 0;
};

TFigures Run(const TSettings& settings, const std::string& rate, const ByteString& expected) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-line-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<TModule> modules;
    for (int i = 0; i < settings.Updates; ++i)
        modules.push_back(StartModule(settings, rate, settings.Seed * 1000 + i,
                                      (folder / (std::to_string(i) + ".flash")).string()));
    std::vector<std::string> args = {KORVO_FLASH_PATH, "update", "--json"};
    args.insert(args.end(), settings.FlashOptions.begin(), settings.FlashOptions.end());
    for (const TModule& module : modules)
        args.insert(args.end(), {"--port", module.Path});
    const std::string output = (folder / "flash.jsonl").string();
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto start = std::chrono::steady_clock::now();
    const pid_t flash = Spawn(args, out);
    waitpid(flash, nullptr, 0);
    TFigures figures;
    figures.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(out);
    for (const TModule& module : modules) {
        kill(module.Pid, SIGTERM);
        waitpid(module.Pid, nullptr, 0);
    }

    std::ifstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (Member(line, "event") != "result")
            continue;
        const std::string result = Member(line, "result");
        const std::string resends = Member(line, "resends");
        for (std::size_t at = 1; at < resends.size();) {
            const std::size_t end = resends.find_first_of(",]", at);
            figures.ResendsTotal += std::atol(resends.substr(at, end - at).c_str());
            at = end + 1;
        }
        figures.LongestSeconds =
            std::max(figures.LongestSeconds, std::atof(Member(line, "elapsed").c_str()));
        if (result == "updated") {
            ++figures.Updated;
            ++figures.PassesOfUpdated[std::atoi(Member(line, "pass").c_str())];
        } else if (const std::string failure = Member(line, "failure");
                   failure.find("the line damaged") != std::string::npos) {
            ++figures.FailedNamingTheLine;
        } else {
            figures.OtherFailures.push_back(result + ": " + failure);
        }
    }
    for (const TModule& module : modules) {
        const ByteString flash = ReadFile(module.Dump);
        figures.RunningDamaged += RunsFirmware(flash) && flash != expected;
    }
    std::filesystem::remove_all(folder);
    return figures;
}

TSettings ReadArguments(int argc, char** argv) {
    TSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--updates" && i + 1 < argc)
            settings.Updates = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--timing" && i + 1 < argc)
            settings.Timing = argv[++i];
        else if (arg == "--seed" && i + 1 < argc)
            settings.Seed = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--")
            settings.FlashOptions.assign(argv + i + 1, argv + argc), i = argc;
        else
            settings.Rates.push_back(arg);
    }
    if (settings.Rates.empty())
        settings.Rates = {"0.01", "0.05", "0.25"};
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    const TSettings settings = ReadArguments(argc, argv);
    const ByteString expected = ExpectedFlash();
    std::string options;
    for (const std::string& option : settings.FlashOptions)
        options += " " + option;
    std::printf("korvo-flash%s, built-in image, %d korvo-sim modules at once in %s timing, each\n"
                "behind a line that damages the given share of the chunks both ways\n",
                options.c_str(), settings.Updates, settings.Timing.c_str());
    std::printf("%8s %9s %-22s %12s %12s %9s %9s %9s %s\n", "damaged", "updated", "passes taken",
                "failed:line", "failed:other", "resends", "longest s", "wall s",
                "running damaged firmware");
    bool met = true;
    for (const std::string& rate : settings.Rates) {
        const TFigures f = Run(settings, rate, expected);
        std::string passes;
        for (const auto& [count, updates] : f.PassesOfUpdated)
            passes += (passes.empty() ? "" : ", ") + std::to_string(updates) + "x" +
                      std::to_string(count);
        char share[32];
        std::snprintf(share, sizeof share, "%d (%.0f %%)", f.Updated,
                      100.0 * f.Updated / settings.Updates);
        std::printf("%7.1f%% %9s %-22s %12d %12zu %9ld %9.1f %9.1f %d\n",
                    100.0 * std::atof(rate.c_str()), share, passes.empty() ? "-" : passes.c_str(),
                    f.FailedNamingTheLine, f.OtherFailures.size(), f.ResendsTotal, f.LongestSeconds,
                    f.WallSeconds, f.RunningDamaged);
        for (const std::string& failure : f.OtherFailures)
            std::printf("         other failure: %s\n", failure.c_str());
        std::fflush(stdout);
        met = met && f.RunningDamaged == 0;
    }
    std::printf("passes taken: updates x passes. goal: no module runs firmware that differs from "
                "the image's: %s\n",
                met ? "met" : "NOT met");
    return 0;
}
