// korvo-image's command line in-process (imagetool::Main): arbitrary words, as a script or a
// person would type them, against a few files in a sandbox folder.
//
// Input: the words of the command line, separated by NUL bytes. The fuzzer works in a fresh
// folder of its own under the system's temporary folder (so give it its corpus and artifact
// paths as absolute paths: it changes into that folder before it reads them). The folder holds
// a good firmware file (fw.hex), a good image (a.img) and a damaged one (bad.img), restored
// before every run; a command that fails must leave them as they were and add nothing.
//
// No word may reach a file outside the folder: a word that starts with '/' (or whose value after
// "=" does) loses those slashes, and every ".." becomes "__". So "-o /etc/passwd" names
// sandbox/etc/passwd (which fails, there being no such folder), never the real one.
#include "FuzzCheck.h"
#include "imagetool/CommandLine.h"
#include "imagetool/Commands.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

using korvo::fuzz::Require;

namespace {

// The information block of version 1.25, a few bytes in both banks, and the end.
constexpr char kFirmwareHex[] = ":050000004B5601020552\n"
                                ":020000040001F9\n"
                                ":04FFFC0001020304F7\n"
                                ":00000001FF\n";

// The 80-byte image that the module's loader and the utility agree on.
constexpr std::uint8_t kImage[] = {
    0x34, 0x12, 0xC6, 0xCE, 0x2D, 0xEF, 0x0A, 0xA3, 0x84, 0x84, 0xC0, 0x38, 0x28, 0xEE, 0xF5, 0x00,
    0x3B, 0xE1, 0x0A, 0xFF, 0x95, 0x94, 0xE4, 0x7F, 0x34, 0x0D, 0x93, 0x12, 0x27, 0xDF, 0xA3, 0xC8,
    0x23, 0x6B, 0x6C, 0x8A, 0xCC, 0xC7, 0xC3, 0xA9, 0x65, 0x76, 0x8A, 0xF4, 0x17, 0x03, 0x6B, 0xEA,
    0x87, 0xBC, 0x9B, 0x2C, 0xCC, 0x4F, 0xD6, 0xF1, 0x41, 0x4C, 0xA4, 0x51, 0x2A, 0x4D, 0x7A, 0xF0,
    0x51, 0x6D, 0x71, 0xE1, 0x63, 0xF8, 0x84, 0xB4, 0x00, 0x01, 0xC7, 0x48, 0x64, 0xA7, 0xC2, 0x37};

fs::path gSandbox;

void RemoveSandbox() {
    std::error_code ignored;
    if (!gSandbox.empty())
        fs::remove_all(gSandbox, ignored);
}

void Write(const char* name, const void* bytes, std::size_t size) {
    std::ofstream(name, std::ios::binary)
        .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// Empties the sandbox and puts the three files back, so that no run sees what another left.
void RestoreSandbox() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(gSandbox, error))
        fs::remove_all(entry.path(), error);
    Write("fw.hex", kFirmwareHex, sizeof kFirmwareHex - 1);
    Write("a.img", kImage, sizeof kImage);
    Write("bad.img", kImage, sizeof kImage - 1);
}

// Whether the sandbox holds the three files as RestoreSandbox left them, and nothing else.
bool SandboxAsRestored() {
    const std::pair<const char*, std::uintmax_t> files[] = {{"fw.hex", sizeof kFirmwareHex - 1},
                                                            {"a.img", sizeof kImage},
                                                            {"bad.img", sizeof kImage - 1}};
    std::error_code error;
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(gSandbox, error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++entries;
    if (error || entries != std::size(files))
        return false;
    for (const auto& [name, size] : files)
        if (fs::file_size(name, error) != size || error)
            return false;
    return true;
}

// The word with its paths kept inside the working folder (see the top of the file).
std::string Confined(std::string word) {
    for (std::size_t at = word.find(".."); at != std::string::npos; at = word.find(".."))
        word.replace(at, 2, "__");
    for (std::size_t at = 0; at < word.size();) {
        if (word[at] == '/' && (at == 0 || word[at - 1] == '='))
            word.erase(at, 1);
        else
            ++at;
    }
    return word;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "korvo-fuzz-imagetool-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr, "cannot make the sandbox folder");
    Require(::chdir(pattern.c_str()) == 0, "cannot enter the sandbox folder");
    gSandbox = fs::current_path();
    std::atexit(RemoveSandbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"korvo-image"};
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) {
            word += static_cast<char>(data[i]);
            continue;
        }
        words.push_back(Confined(word));
        word.clear();
    }
    for (const std::string& w : words)
        Require(w.find("..") == std::string::npos && w.find("=/") == std::string::npos &&
                    (w.empty() || w[0] != '/'),
                "a word that leaves the sandbox");
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);

    RestoreSandbox();
    std::ostringstream out, err;
    const int status = imagetool::Main(static_cast<int>(words.size()), argv.data(), out, err);
    Require(status == imagetool::kOk || status == imagetool::kFailed || status == imagetool::kUsage,
            "an unknown exit status");
    const std::string errors = err.str();
    if (status == imagetool::kOk) {
        Require(errors.empty(), "success with an error line");
    } else {
        Require(errors.rfind("korvo-image: ", 0) == 0, "a failure without its line");
        // A word that holds a line break may show in the line; the tool adds none of its own.
        const bool wordBreaks =
            std::string_view(reinterpret_cast<const char*>(data), size).find('\n') !=
            std::string_view::npos;
        Require(wordBreaks || errors.find('\n') == errors.size() - 1,
                "a failure of more than one line");
    }
    Require(fs::current_path() == gSandbox, "the tool left the sandbox folder");
    if (status != imagetool::kOk)
        Require(SandboxAsRestored(), "a failed command left a file behind or changed one");
    return 0;
}
