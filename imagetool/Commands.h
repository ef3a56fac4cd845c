// The three commands of the image tool korvo-image. Each writes its report to out, at most one
// line for a person to err when it fails, and returns the exit status.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace imagetool {

enum ExitStatus : int {
    kOk = 0,
    kFailed = 1, // bad input, an image the utility refuses, a file that cannot be read or written
    kUsage = 2,  // the command line itself is wrong
};

struct TPackRequest {
    std::string HexPath;
    std::string ImagePath;
    std::string Version;
    std::optional<std::uint64_t> BuildTime; // default: SOURCE_DATE_EPOCH, else now
    std::optional<std::uint64_t> Seed;      // default: a random seed, reported on out
};

int Pack(const TPackRequest& request, std::ostream& out, std::ostream& err);
int Inspect(const std::string& imagePath, std::ostream& out, std::ostream& err);
int Unpack(const std::string& imagePath, const std::string& hexPath, std::ostream& out,
           std::ostream& err);

// A whole decimal number without sign, or nothing.
std::optional<std::uint64_t> ParseDecimal(const std::string& text);

} // namespace imagetool
