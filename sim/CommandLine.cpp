/*
 * Turns the argument list into an Options object in one pass from left to right. Each argument is
 * split into a name and a perhaps inline value; the two plain flags are set directly, and other
 * names are looked up in a table whose setters parse the text straight into the options. The first
 * bad argument ends the pass with a one-line error, which can leave the options half filled. When
 * the list is used up, CheckOptions judges the options as a whole.
 */
#include "sim/CommandLine.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace sim {

const char* const kUsage =
    "usage: korvo-sim [options]\n"
    "A simulated Korvo module on a new pseudo-terminal, whose path is the first line of output.\n"
    "  --version X.YZ     firmware version the module reports (default 1.25); alone, --version\n"
    "                     shows the program's version\n"
    "  --no-firmware      erased flash: the module starts in its loader\n"
    "  --timing real|fast real: wire rate and a real module's times; fast: no waiting (default)\n"
    "  --status N         status byte of the identification reply (default 0)\n"
    "  --seed N           seed of the fault injection\n"
    "  --dump-flash FILE  both banks (128 KiB) at exit and after every finish\n"
    "  --log FILE         a line per frame received and sent\n"
    "  --link PATH        a symbolic link to the device, removed at exit\n"
    "  --device PATH      use this serial device (9600 8N1) instead of a pseudo-terminal\n"
    "  --silent           never answer\n"
    "  --drop P           lose an answer with probability P\n"
    "  --corrupt P        flip a bit of an answer with probability P\n"
    "  --noise P          put a random byte ahead of an answer with probability P\n"
    "  --ff-noise P       put 1 to 3 FF bytes, at times with a random byte after them, ahead of\n"
    "                     an answer with probability P (a glitch on the idle line)\n"
    "  --line-damage P    damage each chunk on the line, both ways, with probability P: one bit\n"
    "                     of a piece of request bytes before the module reads it, or of an answer\n"
    "  --stall-after N    hang after N records (a record sent again counts once)\n"
    "  --hangup-after N   cut the line after N records\n"
    "  --lose-answer N    lose the answer to the Nth record written, once\n"
    "  --restart-after N  restart as at power-on after answering N records; what arrives in the\n"
    "                     200 ms of the restart is lost\n"
    "  --erase-ms MS      time to erase a bank\n";

namespace {

template <typename T> bool ParseNumber(const std::string& text, T& value) {
    // The whole text must be the number: from_chars stops at the first character that does not
    // fit, so "12x" leaves ptr short of end and is refused. It skips no spaces and takes no plus
    // sign, and value keeps its old content when nothing could be read.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

bool ParseVersion(const std::string& text, int& version) {
    if (text.size() != 4 || text[1] != '.')
        return false;
    // The digits build up a number in hundredths: "1.25" gives 1, then 12, then 125. A character
    // that is no digit ends the loop with version partly written.
    version = 0;
    for (const char c : {text[0], text[2], text[3]}) {
        if (c < '0' || c > '9')
            return false;
        version = version * 10 + (c - '0');
    }
    return true;
}

bool ParseProbability(const std::string& text, double& p) {
    char* end = nullptr;
    p = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, since strtod then leaves end on the terminating zero, just
    // as after a full parse. The range test also turns away "nan", for which both comparisons are
    // false.
    return !text.empty() && *end == '\0' && p >= 0.0 && p <= 1.0;
}

bool ParseCount(const std::string& text, int& n) {
    return ParseNumber(text, n) && n >= 0;
}

using Setter = std::function<bool(const std::string&)>;

// The options that take a value, each with what sets it in o; a setter is false for a bad value.
std::map<std::string, Setter> ValuedOptions(Options& o) {
    // The setters hold a reference to o, so the map must not outlive it. Several write before they
    // check, hence a value that is refused can still have changed o. An option given twice keeps
    // the later value.
    return {
        {"--version", [&](const std::string& v) { return ParseVersion(v, o.version); }},
        {"--timing",
         [&](const std::string& v) {
             o.timing = v == "real" ? Timing::Real : Timing::Fast;
             return v == "real" || v == "fast";
         }},
        {"--status",
         [&](const std::string& v) { return ParseCount(v, o.status) && o.status <= 255; }},
        {"--seed",
         [&](const std::string& v) {
             std::uint64_t seed = 0;
             // The optional has to hold a number before ParseNumber can write through *o.seed.
             o.seed = seed;
             return ParseNumber(v, *o.seed);
         }},
        {"--dump-flash",
         [&](const std::string& v) {
             o.dumpFlash = v;
             return !v.empty();
         }},
        {"--log",
         [&](const std::string& v) {
             o.logFile = v;
             return !v.empty();
         }},
        {"--link",
         [&](const std::string& v) {
             o.link = v;
             return !v.empty();
         }},
        {"--device",
         [&](const std::string& v) {
             o.device = v;
             return !v.empty();
         }},
        {"--drop", [&](const std::string& v) { return ParseProbability(v, o.drop); }},
        {"--corrupt", [&](const std::string& v) { return ParseProbability(v, o.corrupt); }},
        {"--noise", [&](const std::string& v) { return ParseProbability(v, o.noise); }},
        {"--ff-noise", [&](const std::string& v) { return ParseProbability(v, o.ffNoise); }},
        {"--line-damage", [&](const std::string& v) { return ParseProbability(v, o.lineDamage); }},
        {"--stall-after", [&](const std::string& v) { return ParseCount(v, o.stallAfter); }},
        {"--hangup-after", [&](const std::string& v) { return ParseCount(v, o.hangupAfter); }},
        {"--restart-after", [&](const std::string& v) { return ParseCount(v, o.restartAfter); }},
        {"--lose-answer", [&](const std::string& v) { return ParseCount(v, o.loseAnswer); }},
        {"--erase-ms", [&](const std::string& v) { return ParseCount(v, o.eraseMs); }},
    };
}

// An option's name, and its value when the argument is "--name=value".
struct Argument {
    std::string name;
    std::optional<std::string> value;
};

Argument SplitArgument(const std::string& arg) {
    // The first = ends the name, so a value may hold more of them: "--log=a=b" gives --log and
    // a=b. An argument without two leading dashes stays whole.
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos)
        return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

} // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args, Options& o, std::string& error) {
    const std::map<std::string, Setter> valued = ValuedOptions(o);
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto [name, value] = SplitArgument(args[i]);
        if (name == "--help" || name == "-h")
            return ParseResult::Help;
        if (name == "--no-firmware" || name == "--silent") {
            if (value) {
                error = name + " takes no value";
                return ParseResult::Error;
            }
            (name == "--silent" ? o.silent : o.noFirmware) = true;
            continue;
        }
        const auto setter = valued.find(name);
        if (setter == valued.end()) {
            error = "unknown option " + args[i];
            return ParseResult::Error;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                error = name + " needs a value";
                return ParseResult::Error;
            }
            // The next argument is the value whatever it looks like, and the extra step of i keeps
            // the loop from reading it as an option.
            value = args[++i];
        }
        if (!setter->second(*value)) {
            error = "bad value for " + name + ": '" + *value + "'";
            return ParseResult::Error;
        }
    }
    // CheckOptions returns an empty text when it objects to nothing, which also clears error for
    // Run.
    error = CheckOptions(o);
    return error.empty() ? ParseResult::Run : ParseResult::Error;
}

} // namespace sim
