/*
 * Turns the argument vector into a TOptions, or into one line of error text, and holds the help
 * text. ParseCommandLine hands the work to Parse, which settles help, version and the command
 * first and then walks the options: each is looked up in kOptionNames, checked against the command
 * by Allowed, and stored by Set or Take. Errors travel upwards as plain strings, and an empty
 * string means success. Options are filled in place while parsing goes on, so a refused line
 * leaves them half filled until ParseCommandLine resets them. No state is kept between calls.
 */
#include "flash/CommandLine.h"

#include <optional>
#include <string_view>

namespace korvo::flash {

// What differs on Windows: port names, the console's Ctrl-C in place of signals, the log's path.
#ifdef _WIN32
#define KORVO_STOPS "Ctrl-C, Ctrl-Break or the console window closing"
// The escapes halve when compiled, so the help shows \\.\COM12.
#define KORVO_PORT_EXAMPLES "(COM3, \\\\.\\COM12)"
#define KORVO_ASK_WHERE "on the console"
#define KORVO_LOG_PATH "DIR\\<port>.log (COM7.log)"
#else
#define KORVO_STOPS "Ctrl-C, SIGTERM or SIGHUP"
#define KORVO_PORT_EXAMPLES "(/dev/ttyUSB0, /dev/serial/by-id/...)"
#define KORVO_ASK_WHERE "on the terminal"
#define KORVO_LOG_PATH "DIR/<port>.log"
#endif

// Adjacent literals join into one string, so both platform branches above must define the same
// four macros, each as a string literal. The defaults and exit statuses are typed out here rather
// than taken from constants, so a change to either has to be repeated in this text.
const char* const kUsage =
    "usage: korvo-flash update --port PORT [--port PORT ...] [--ports-from FILE] [--image FILE]\n"
    "                          [--force | --ask] [--no-verify] [--json] [--log DIR]\n"
    "                          [--report FILE] [--max-resends N] [--max-passes N]\n"
    "       korvo-flash watch  (the options of update) [--station NAME] [--presence LINE]\n"
    "                          [--status ADDRESS:PORT]\n"
    "       korvo-flash identify --port PORT [--port PORT ...] [--ports-from FILE] [--json]\n"
    "                            [--log DIR]\n"
    "       korvo-flash ports [--json]\n"
    "       korvo-flash --version\n"
    "\n"
    "update     programs every named module at once, each on its own port, and checks after\n"
    "           the restart that the module runs the image's version.\n"
    "watch      a production station: each port waits for a module, updates and checks it,\n"
    "           reports it, and waits until it is taken off before taking the next; until\n"
    "           " KORVO_STOPS ".\n"
    "identify   reports each module's firmware version and status; writes nothing to it.\n"
    "ports      lists the system's serial ports and what the system knows of them.\n"
    "\n"
    "  --port PORT        a serial port " KORVO_PORT_EXAMPLES "; repeat it\n"
    "  --ports-from FILE  more ports, one a line ('#' starts a comment); UTF-8, or UTF-16\n"
    "                     with its byte-order mark\n"
    "  --image FILE       the firmware image to program instead of the built-in one\n"
    "  --force            also update a module that runs the same or a newer version\n"
    "  --ask              ask " KORVO_ASK_WHERE ", as the window does, before updating a module\n"
    "                     that runs firmware\n"
    "  --no-verify        take an update as done without asking the restarted module its version\n"
    "  --json             JSON Lines on standard output, one object per event\n"
    "  --log DIR          each port's traffic log in " KORVO_LOG_PATH " (appended)\n"
    "  --report FILE      a CSV line per module result, appended to FILE\n"
    "  --max-resends N    requests a programming pass may send again and still be trusted\n"
    "                     (default 0); a pass that needs more is erased and done again\n"
    "  --max-passes N     programming passes before the update fails (default 3)\n"
    "  --station NAME     the station's name in every record (default: the host name)\n"
    "  --presence LINE    watch: the modem line (CTS, DSR or DCD) that the fixture turns on\n"
    "                     while a module is on it\n"
    "  --status ADDRESS:PORT  watch: a read-only status page over HTTP (a page, JSON at\n"
    "                     /status.json, Prometheus text at /metrics); ADDRESS defaults to\n"
    "                     127.0.0.1 (:8080 serves the loopback address only)\n"
    "\n"
    "A module in its loader or with older firmware is updated; the same or a newer version is\n"
    "left alone unless --force; a module of version 2.00 or later is refused.\n"
    "\n"
    "exit status: 0 every module updated (and verified), or identified\n"
    "             1 an update failed, or a module did not answer or could not be opened\n"
    "             2 a wrong command line or a bad image (nothing was sent)\n"
    "             3 nothing failed, but modules were left alone by the version policy\n"
    "             4 nothing failed, but a module was refused as another generation\n"
    "             5 a record (a report line, a traffic log) could not be written\n"
    "             70 stopped by an unforeseen error (a fault of the program), told in one line\n"
    "             130 stopped by " KORVO_STOPS "\n"
    "                 (watch: a module was stopped mid-update)\n"
    "           when several apply: 5 before 1 before 4 before 3. watch: 0, 1, 5 or 130.\n";

#undef KORVO_STOPS
#undef KORVO_PORT_EXAMPLES
#undef KORVO_ASK_WHERE
#undef KORVO_LOG_PATH

namespace {

// Options that stand alone go through Set; those in TValued need a value and go through Take.
enum class TFlag { Force, Ask, NoVerify, Json };
enum class TValued {
    Port,
    PortsFrom,
    Image,
    Log,
    Report,
    Station,
    Presence,
    Status,
    MaxResends,
    MaxPasses
};

// Exactly one of Flag and Valued is set in each row. Parse tests Flag and otherwise dereferences
// Valued unchecked, so a row with neither would be undefined behaviour.
struct TOptionName {
    std::string_view Name;
    std::optional<TFlag> Flag;
    std::optional<TValued> Valued;
};

// A new option needs a row here, an enumerator, a case in Set or Take, and a look at Allowed:
// watch takes it at once, update unless it is excluded, identify and ports only if it is listed.
constexpr TOptionName kOptionNames[] = {
    {"--port", std::nullopt, TValued::Port},
    {"--ports-from", std::nullopt, TValued::PortsFrom},
    {"--image", std::nullopt, TValued::Image},
    {"--log", std::nullopt, TValued::Log},
    {"--report", std::nullopt, TValued::Report},
    {"--force", TFlag::Force, std::nullopt},
    {"--ask", TFlag::Ask, std::nullopt},
    {"--no-verify", TFlag::NoVerify, std::nullopt},
    {"--json", TFlag::Json, std::nullopt},
    {"--station", std::nullopt, TValued::Station},
    {"--presence", std::nullopt, TValued::Presence},
    {"--status", std::nullopt, TValued::Status},
    {"--max-resends", std::nullopt, TValued::MaxResends},
    {"--max-passes", std::nullopt, TValued::MaxPasses},
};

// Names match whole, so "--port" is never taken for "--ports-from" and abbreviations are unknown
// options. The pointer leads into the constant table and stays valid.
const TOptionName* FindOption(std::string_view name) {
    for (const TOptionName& option : kOptionNames)
        if (option.Name == name)
            return &option;
    return nullptr;
}

// Which options each command takes.
bool Allowed(TCommand command, const TOptionName& option) {
    switch (command) {
    case TCommand::Watch:
        return true;
    case TCommand::Update:
        // An empty optional differs from every enumerator, so flag rows such as --force pass both
        // tests.
        return option.Valued != TValued::Presence && option.Valued != TValued::Status;
    case TCommand::Identify:
        // Here the same comparison works the other way: --force has no Valued and is not Json, so
        // it is refused.
        return option.Valued == TValued::Port || option.Valued == TValued::PortsFrom ||
               option.Valued == TValued::Log || option.Flag == TFlag::Json;
    case TCommand::Ports:
        return option.Flag == TFlag::Json;
    // Parse returns before its option loop for these two commands.
    case TCommand::Help:
    case TCommand::Version:
        return false;
    }
    return false;
}

// "--version" is missing here because Parse takes it earlier, and only as the sole argument;
// "--version extra" therefore ends as an unknown command.
std::optional<TCommand> CommandNamed(std::string_view name) {
    if (name == "update")
        return TCommand::Update;
    if (name == "identify")
        return TCommand::Identify;
    if (name == "ports")
        return TCommand::Ports;
    if (name == "watch")
        return TCommand::Watch;
    if (name == "help" || name == "--help" || name == "-h")
        return TCommand::Help;
    return std::nullopt;
}

std::string_view CommandText(TCommand command) {
    switch (command) {
    case TCommand::Update:
        return "update";
    case TCommand::Identify:
        return "identify";
    case TCommand::Ports:
        return "ports";
    case TCommand::Watch:
        return "watch";
    case TCommand::Help:
        return "help";
    case TCommand::Version:
        return "--version";
    }
    return "";
}

// A whole number from least to most, or none.
std::optional<std::int32_t> Count(const std::string& text, std::int32_t least, std::int32_t most) {
    // Nine digits at most keep std::stoi from overflowing: 999999999 fits in 32 bits. Allowing
    // digits only also shuts out signs and spaces. Leading zeros pass, so "007" is 7.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int32_t value = std::stoi(text);
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// Stores value; false with error set when it cannot be taken.
bool Take(TValued which, const std::string& name, const std::string& value, TOptions& options,
          std::string& error) {
    // Reached by "--image=" or by an empty argument. An empty string in TOptions means "not
    // given", so it must not be stored as a value.
    if (value.empty()) {
        error = name + " needs a value";
        return false;
    }
    // Relies on the check above: a field that is not empty has already been set. A repeat is
    // refused even when both values are equal.
    auto once = [&](std::string& field) {
        if (!field.empty()) {
            error = name + " is given twice";
            return false;
        }
        field = value;
        return true;
    };
    switch (which) {
    case TValued::Port:
        options.Ports.push_back(value);
        return true;
    case TValued::PortsFrom:
        options.PortFiles.push_back(value);
        return true;
    case TValued::Image:
        return once(options.Image);
    case TValued::Log:
        return once(options.LogDir);
    case TValued::Report:
        return once(options.Report);
    case TValued::Station:
        return once(options.Station);
    case TValued::Presence:
        if (value != "CTS" && value != "DSR" && value != "DCD") {
            error = name + " takes CTS, DSR or DCD";
            return false;
        }
        return once(options.Presence);
    case TValued::Status:
        return once(options.Status);
    case TValued::MaxResends:
    case TValued::MaxPasses: {
        // Both counts share this path and differ only in field and range: "--max-passes 0" is
        // refused with "from 1 to 100", while "--max-resends 0" is accepted.
        const bool resends = which == TValued::MaxResends;
        std::optional<std::int32_t>& field = resends ? options.MaxResends : options.MaxPasses;
        const std::int32_t least = resends ? 0 : 1;
        const std::int32_t most = resends ? kMostResends : kMostPasses;
        // The optional itself marks a repeat, since 0 is a valid count of resends and could not
        // serve as the mark.
        if (field) {
            error = name + " is given twice";
            return false;
        }
        field = Count(value, least, most);
        if (!field)
            error = name + " takes a whole number from " + std::to_string(least) + " to " +
                    std::to_string(most) + ", not '" + value + "'";
        return field.has_value();
    }
    }
    return false;
}

// Setting a flag twice changes nothing, so repeated flags are accepted, unlike most repeated
// valued options.
void Set(TFlag flag, TOptions& options) {
    switch (flag) {
    case TFlag::Force:
        options.Force = true;
        break;
    case TFlag::Ask:
        options.Ask = true;
        break;
    case TFlag::NoVerify:
        options.Verify = false;
        break;
    case TFlag::Json:
        options.Json = true;
        break;
    }
}

// Returns the error line, or an empty string. A help argument anywhere wins over mistakes
// elsewhere: "update --bogus --help" succeeds with Command still at its default, Help.
std::string Parse(int argc, const char* const* argv, TOptions& options) {
    std::vector<std::string> args;
    // Skips the program's name and stops at a null vector or a null entry, so an argc of 0 is
    // fine.
    for (int i = 1; argv && i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    // /? is the help as Windows programs give it.
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h" || arg == "/?")
            return {};
    if (args.size() == 1 && args[0] == "--version") {
        options.Command = TCommand::Version;
        return {};
    }
    if (args.empty())
        return "name a command: update, watch, identify or ports";
    const std::optional<TCommand> command = CommandNamed(args[0]);
    if (!command)
        return "unknown command '" + args[0] +
               "'; the commands are update, watch, identify and ports";
    options.Command = *command;
    if (*command == TCommand::Help)
        return args.size() > 1 ? "help takes no arguments" : std::string();

    // A round uses up one argument, or two when the value stands in the next one.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Splits at the first '=', so "--image=a=b" gives the value "a=b". Only names that begin
        // with "--" are split; "x=1" is reported whole as an unexpected argument.
        if (const auto equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const TOptionName* option = FindOption(name);
        if (!option)
            return name.rfind("-", 0) == 0 ? "unknown option " + name
                                           : "unexpected argument '" + name + "'";
        if (!Allowed(*command, *option))
            return name + " does not go with " + std::string(CommandText(*command));
        if (option->Flag) {
            if (value)
                return name + " takes no value";
            Set(*option->Flag, options);
            continue;
        }
        // A value that begins with "--" can still be given with '=', as in "--station=--x". A
        // single dash is let through: "--max-passes -1" reaches Count, which refuses it.
        if (!value) {
            // A following option is taken for a forgotten value, not for a port named "--json".
            if (i + 1 == args.size() || args[i + 1].rfind("--", 0) == 0)
                return name + " needs a value";
            // Moves past the value, so that the loop does not read it as an option.
            value = args[++i];
        }
        std::string error;
        if (!Take(*option->Valued, name, *value, options, error))
            return error;
    }

    // Checks across options wait until the loop is done, because options may come in any order.
    if (options.Force && options.Ask)
        return "--force and --ask do not go together";
    if (!options.Status.empty()) {
        // The parsed parts are dropped; only the text stays in options.Status. The messages of
        // ParseStatusAddress begin with a verb so that they read on from "--status ".
        std::string host, error;
        int port = 0;
        if (!ParseStatusAddress(options.Status, host, port, error))
            return "--status " + error;
    }
    // A port file counts as naming a port, though it is not opened here, so the list can still
    // turn out empty later.
    if (*command != TCommand::Ports && options.Ports.empty() && options.PortFiles.empty())
        return "name at least one port with --port or --ports-from";
    return {};
}

} // namespace

// host and port are written even when the result is false, so use them only after true.
bool ParseStatusAddress(const std::string& text, std::string& host, int& port, std::string& error) {
    // The last colon parts address from port: "[::1]:8080" gives "[::1]" and "8080". Without a
    // colon the whole text is the port.
    const std::size_t colon = text.rfind(':');
    std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    // Brackets are stripped, leaving "::1". Colons without brackets are refused, since in
    // "::1:8080" the port could as well be part of the address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) {
        error = "takes an IPv6 address in brackets: [::1]:8080";
        return false;
    }
    if (host.empty())
        host = "127.0.0.1";
    port = 0;
    for (const char c : number) {
        // Testing port before it grows keeps it at or below 655359, so a long run of digits cannot
        // overflow. "70000" passes the loop and fails the range check below.
        if (c < '0' || c > '9' || port > 65535) {
            port = -1;
            break;
        }
        port = port * 10 + (c - '0');
    }
    if (number.empty() || port < 1 || port > 65535) {
        error = "takes ADDRESS:PORT with a port from 1 to 65535";
        return false;
    }
    // Checks characters only, not that the address exists or is well formed. A colon can get here
    // only from inside brackets.
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
        if (!plain) {
            error = "takes an address of letters, digits, dots, colons and hyphens";
            return false;
        }
    }
    return true;
}

TParseResult ParseCommandLine(int argc, const char* const* argv) {
    TParseResult result;
    result.Error = Parse(argc, argv, result.Options);
    if (!result.Ok()) {
        // Drops what was stored before the error, so a refused line yields defaults only.
        result.Options = TOptions{};
        // Scans the raw arguments because parsing may have stopped before it reached --json. Only
        // the exact text counts, wherever it stands.
        for (int i = 1; argv && i < argc && argv[i]; ++i)
            result.ErrorAsJson = result.ErrorAsJson || std::string_view(argv[i]) == "--json";
    }
    return result;
}

} // namespace korvo::flash
