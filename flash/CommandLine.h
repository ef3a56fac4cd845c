// The command line of korvo-flash. Parsing reads nothing but its arguments: it opens no file,
// prints nothing and never exits, so that a fuzzer can call it with any argument vector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvo::flash {

// Exit statuses of the program; when several apply, the first in this order wins: 130, 2, 5, 1,
// 4, 3, 0 (a lost record outweighs a failure, which is in the records that were kept; a failure
// outweighs a refusal, a refusal a module left alone).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2; // a wrong command line or a bad image
inline constexpr int kExitLeftAlone = 3;
inline constexpr int kExitUnsupported = 4;
// A record (a report line, a traffic log) could not be written; the run went on.
inline constexpr int kExitRecordsLost = 5;
inline constexpr int kExitInterrupted = 130;

enum class TCommand { Help, Version, Update, Identify, Ports, Watch };

struct TOptions {
    TCommand Command = TCommand::Help;
    std::vector<std::string> Ports;     // --port, in the order given
    std::vector<std::string> PortFiles; // --ports-from, read after parsing
    std::string Image;                  // --image; empty: the built-in image
    bool Force = false;
    bool Ask = false;
    bool Verify = true; // --no-verify clears it
    bool Json = false;
    std::string LogDir;   // --log; empty: no traffic logs
    std::string Report;   // --report; empty: no report file
    std::string Station;  // --station; empty: the host name
    std::string Presence; // --presence: CTS, DSR or DCD; empty: the station probes
    std::string Status;   // --status ADDRESS:PORT; empty: no status server
    // --max-resends, --max-passes: the programming passes' policy; none: the engine's default.
    std::optional<std::int32_t> MaxResends;
    std::optional<std::int32_t> MaxPasses;
};

// The largest values of --max-resends and --max-passes.
inline constexpr std::int32_t kMostResends = 100000;
inline constexpr std::int32_t kMostPasses = 100;

struct TParseResult {
    TOptions Options;
    std::string Error; // one line; empty when the command line is good
    // The refused command line asked for JSON: the error goes to standard output as JSON too.
    bool ErrorAsJson = false;
    bool Ok() const { return Error.empty(); }
};

// args: the whole argument vector, the program's name first (argc may be 0).
TParseResult ParseCommandLine(int argc, const char* const* argv);

// --status's ADDRESS:PORT: "8080", ":8080", "0.0.0.0:8080", "[::1]:8080"; an address left out is
// the loopback address. False, with error set, when text is none of these.
bool ParseStatusAddress(const std::string& text, std::string& host, int& port, std::string& error);

// The help text: the commands, the options and the exit statuses.
extern const char* const kUsage;

} // namespace korvo::flash
