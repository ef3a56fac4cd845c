// korvo-flash's command line through its parser (korvo::flash::ParseCommandLine), which reads
// nothing but its arguments: --ports-from only names files that the program reads later, so the
// fuzzer needs no sandbox. A device factory that aborts makes sure that no port is opened.
//
// Input: the words of the command line after the program's name, separated by NUL bytes.
//
// Beyond not crashing: the result is either an error of one non-empty line (a word that holds a
// line break may show in it) with every option left at its default, or a command whose fields
// fit it: update and identify name at least one port or ports file, identify and ports take no
// option of update's, no value is empty, --force and --ask never both, and every port and file
// is a value that the command line gave for its option. The same words parse the same again.
#include "FuzzCheck.h"
#include "flash/CommandLine.h"
#include "serial/SerialDevice.h"
#include "serial/async64.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using korvo::flash::TCommand;
using korvo::flash::TOptions;
using korvo::flash::TParseResult;

using korvo::fuzz::Require;

namespace {

bool SameOptions(const TOptions& a, const TOptions& b) {
    return a.Command == b.Command && a.Ports == b.Ports && a.PortFiles == b.PortFiles &&
           a.Image == b.Image && a.Force == b.Force && a.Ask == b.Ask && a.Verify == b.Verify &&
           a.Json == b.Json && a.LogDir == b.LogDir;
}

// The values given for option (as "--name VALUE" or "--name=VALUE"), in order.
std::vector<std::string> ValuesOf(const std::vector<std::string>& words, std::string_view option) {
    std::vector<std::string> values;
    const std::string prefix = std::string(option) + "=";
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == option && i + 1 < words.size())
            values.push_back(words[++i]);
        else if (words[i].rfind(prefix, 0) == 0)
            values.push_back(words[i].substr(prefix.size()));
    }
    return values;
}

// Whether every value in taken appears in given, in the same order.
bool InOrderWithin(const std::vector<std::string>& taken, const std::vector<std::string>& given) {
    std::size_t at = 0;
    for (const std::string& value : taken) {
        while (at < given.size() && given[at] != value)
            ++at;
        if (at == given.size())
            return false;
        ++at;
    }
    return true;
}

void CheckParsed(const TOptions& o, const std::vector<std::string>& words) {
    bool help = false;
    for (std::size_t i = 1; i < words.size(); ++i)
        help = help || words[i] == "--help" || words[i] == "-h";
    if (help || o.Command == TCommand::Help) {
        Require(SameOptions(o, TOptions{}), "help with options");
        return;
    }
    Require(!(o.Force && o.Ask), "--force and --ask together");
    for (const std::string& port : o.Ports)
        Require(!port.empty(), "an empty port");
    for (const std::string& file : o.PortFiles)
        Require(!file.empty(), "an empty ports file");
    Require(InOrderWithin(o.Ports, ValuesOf(words, "--port")), "a port that was not given");
    Require(InOrderWithin(o.PortFiles, ValuesOf(words, "--ports-from")),
            "a ports file that was not given");
    Require(o.Image.empty() || InOrderWithin({o.Image}, ValuesOf(words, "--image")),
            "an image that was not given");
    Require(o.LogDir.empty() || InOrderWithin({o.LogDir}, ValuesOf(words, "--log")),
            "a log folder that was not given");
    switch (o.Command) {
    case TCommand::Update:
        Require(!o.Ports.empty() || !o.PortFiles.empty(), "an update without a port");
        break;
    case TCommand::Identify:
        Require(!o.Ports.empty() || !o.PortFiles.empty(), "an identification without a port");
        Require(o.Image.empty() && !o.Force && !o.Ask && o.Verify,
                "identify with an option of update's");
        break;
    case TCommand::Ports:
        Require(o.Ports.empty() && o.PortFiles.empty() && o.Image.empty() && o.LogDir.empty() &&
                    !o.Force && !o.Ask && o.Verify,
                "ports with an option other than --json");
        break;
    case TCommand::Help:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TComm64::DeviceFactory = []() -> std::unique_ptr<serial::SerialDevice> {
        Require(false, "the parser opened a port");
        return nullptr;
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"korvo-flash"};
    if (size > 0) {
        std::string word;
        for (std::size_t i = 0; i <= size; ++i) {
            if (i < size && data[i] != 0) {
                word += static_cast<char>(data[i]);
                continue;
            }
            words.push_back(word);
            word.clear();
        }
    }
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    const TParseResult result = korvo::flash::ParseCommandLine(argc, argv.data());
    const TParseResult again = korvo::flash::ParseCommandLine(argc, argv.data());
    Require(result.Error == again.Error && SameOptions(result.Options, again.Options),
            "the same words parsed differently");
    if (!result.Ok()) {
        Require(SameOptions(result.Options, TOptions{}), "an error with options set");
        const bool wordBreaks =
            std::string_view(reinterpret_cast<const char*>(data), size).find('\n') !=
            std::string_view::npos;
        Require(wordBreaks || result.Error.find('\n') == std::string::npos,
                "an error of more than one line");
        return 0;
    }
    CheckParsed(result.Options, words);
    return 0;
}
