/*
 * Turns the words of argv into one call of Pack, Inspect or Unpack and passes that call's exit
 * status back. Main drops the program name and catches exceptions, Run picks the command, and
 * Split sorts the remaining words into files and options. Split knows the option names but not
 * which command takes them, so Run checks that afterwards, before any command touches a file. A
 * malformed line ends in Usage with one line on err, while the full usage text goes to out on
 * request.
 */
#include "imagetool/CommandLine.h"

#include "imagetool/Commands.h"

#include <algorithm>
#include <exception>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace imagetool {
namespace {

constexpr char kUsageText[] =
    "usage: korvo-image pack FIRMWARE.hex -o IMAGE --version \"125 EN\" [--build-time SECONDS] "
    "[--seed N]\n"
    "       korvo-image inspect IMAGE\n"
    "       korvo-image unpack IMAGE -o FIRMWARE.hex\n"
    "       korvo-image --version\n"
    "\n"
    "pack reads Intel HEX (records 00, 01, 02, 04; 03 and 05 are skipped) with data in 0x00000-\n"
    "0x1FFFF, and refuses firmware whose information block (4B 56 V1 V2 V3 at 0x00000) does not\n"
    "carry the three digits of --version. The build time defaults to SOURCE_DATE_EPOCH, else\n"
    "the current time; without --seed the record keys are random and the seed is reported.\n"
    "inspect loads IMAGE with the utility's own loader and exits with 0 only for an image the\n"
    "utility accepts and runs with (format code exactly \"00\").\n"
    "\n"
    "exit status: 0 done; 1 bad input, an image the utility refuses, or a file that cannot be\n"
    "read or written; 2 a wrong command line; 70 stopped by an unforeseen error (a fault of the\n"
    "program), told in one line.\n";

int Usage(std::ostream& err, const std::string& problem) {
    err << "korvo-image: " << problem << " (korvo-image --help shows the usage)\n";
    return kUsage;
}

// Run sets Command before Split fills the rest, because the checks in Run name the command in
// their messages.
struct CommandLine {
    std::string Command;
    std::vector<std::string> Files;
    std::map<std::string, std::string> Options; // by long name: output, version, build-time, seed
};

// Splits the arguments after the command; false with problem set for a malformed line.
bool Split(const std::vector<std::string>& args, CommandLine& line, std::string& problem) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and an empty word count as files. A file whose name starts with a dash has to
        // be given with a path, such as ./-x.hex, since "--" does not end the options here.
        if (arg.size() < 2 || arg[0] != '-') {
            line.Files.push_back(arg);
            continue;
        }
        std::string name, value;
        bool hasValue = false;
        if (arg == "-o") {
            name = "output";
        } else if (arg.rfind("--", 0) == 0) {
            name = arg.substr(2);
            // The split is at the first '=', so --output=a=b gives the value a=b. The value must
            // be copied before the name is shortened. hasValue keeps "--seed=" (an empty value)
            // apart from "--seed", which takes the next word.
            if (const auto equals = name.find('='); equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                hasValue = true;
            }
        } else {
            problem = "unknown option " + arg;
            return false;
        }
        if (name != "output" && name != "version" && name != "build-time" && name != "seed") {
            problem = "unknown option " + arg;
            return false;
        }
        if (!hasValue) {
            if (i + 1 == args.size()) {
                problem = "option " + arg + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like: in "-o --seed 5" the output is
            // "--seed" and 5 becomes a file.
            value = args[++i];
        }
        // -o and --output share one key, so giving both counts as a repeat.
        if (line.Options.count(name)) {
            problem = "option --" + name + " given twice";
            return false;
        }
        line.Options[name] = value;
    }
    return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty())
        return Usage(err, "no command given");
    // Help is recognised only as the first word; "pack --help" fails in Split as an unknown
    // option.
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "/?") {
        out << kUsageText;
        return kOk;
    }
    CommandLine line;
    line.Command = args[0];
    std::string problem;
    if (!Split(std::vector<std::string>(args.begin() + 1, args.end()), line, problem))
        return Usage(err, problem);

    // The map is walked in name order, so with several foreign options the alphabetically first is
    // reported, not the first typed.
    const auto allowOnly = [&](std::initializer_list<const char*> names) {
        for (const auto& [name, value] : line.Options) {
            bool allowed = false;
            for (const char* n : names)
                allowed = allowed || name == n;
            if (!allowed) {
                problem = "option --" + name + " does not belong to " + line.Command;
                return false;
            }
        }
        return true;
    };
    const auto oneFile = [&] {
        if (line.Files.size() != 1) {
            problem = line.Command + " takes one input file, " + std::to_string(line.Files.size()) +
                      " given";
            return false;
        }
        return true;
    };
    const auto needOutput = [&] {
        // "--output=" stores an empty value, which is refused like a missing one.
        if (!line.Options.count("output") || line.Options["output"].empty()) {
            problem = line.Command + " needs -o FILE";
            return false;
        }
        return true;
    };

    // The checks stop at the first failure, so problem holds that one's message.
    if (line.Command == "pack") {
        if (!allowOnly({"output", "version", "build-time", "seed"}) || !oneFile() || !needOutput())
            return Usage(err, problem);
        if (!line.Options.count("version"))
            return Usage(err, "pack needs --version, for instance --version \"125 EN\"");
        TPackRequest request;
        request.HexPath = line.Files[0];
        request.ImagePath = line.Options["output"];
        request.Version = line.Options["version"];
        // An option left out leaves its request field unset, and Pack then chooses the value
        // itself.
        for (const char* name : {"build-time", "seed"}) {
            if (!line.Options.count(name))
                continue;
            const auto value = ParseDecimal(line.Options[name]);
            // This tests for a missing number, not for zero: "--seed 0" is a valid seed.
            if (!value)
                return Usage(err, std::string("--") + name + " \"" + line.Options[name] +
                                      "\" is not a whole number");
            (std::string(name) == "seed" ? request.Seed : request.BuildTime) = value;
        }
        return Pack(request, out, err);
    }
    if (line.Command == "inspect") {
        if (!allowOnly({}) || !oneFile())
            return Usage(err, problem);
        return Inspect(line.Files[0], out, err);
    }
    if (line.Command == "unpack") {
        if (!allowOnly({"output"}) || !oneFile() || !needOutput())
            return Usage(err, problem);
        return Unpack(line.Files[0], line.Options["output"], out, err);
    }
    // Reached only after Split succeeded, so a bad option is reported ahead of an unknown command.
    return Usage(err, "unknown command " + line.Command);
}

} // namespace

int Main(int argc, const char* const argv[], std::ostream& out, std::ostream& err) {
    try {
        // With argc 0 the range is empty instead of starting past its end, and Run reports that no
        // command was given.
        return Run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), out, err);
    } catch (const std::exception& error) {
        err << "korvo-image: " << error.what() << '\n';
    } catch (...) {
        err << "korvo-image: unexpected error\n";
    }
    return kFailed;
}

} // namespace imagetool
