#include "windows/UAbout.h"

#include "windows/UTexts.h"

#include <charconv>
#include <cmath>

TFAbout* FAbout = nullptr;

namespace {

constexpr double kUnixEpochDay = 25569.0; // 1 January 1970, counted from 30 December 1899
constexpr double kSecondsPerDay = 86400.0;

} // namespace

TFAbout::~TFAbout() {
    if (FAbout == this)
        FAbout = nullptr;
}

void TFAbout::FormShow() {
    const TImageHeader header = FirmWare ? FirmWare->GetHeader() : TImageHeader();
    SetLines(AboutLines(header, ShortDate(BuildDay(header.FBuildTime))));
}

double SecondsToDateTime(std::int64_t seconds) {
    return static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDay;
}

std::int64_t BuildDay(const std::string& buildTime) {
    std::int64_t seconds = 0;
    const char* last = buildTime.data() + buildTime.size();
    const auto [end, error] = std::from_chars(buildTime.data(), last, seconds);
    if (error != std::errc() || end != last)
        seconds = 0;
    // The whole part of a date-time value is its date, also before day 0.
    return static_cast<std::int64_t>(std::trunc(SecondsToDateTime(seconds)));
}

std::vector<std::string> AboutLines(const TImageHeader& header, const std::string& buildDate) {
    // The version is the header's 8-bit text; the date and the path are UTF-8.
    std::string first = korvo::texts::kFirmwarePrefix +
                        korvo::image::Latin1ToUtf8(header.FVersion.Text()) + "  " + buildDate;
    if (header.FSource == 0)
        first += korvo::texts::kFromFile;
    else if (header.FSource == 1)
        first += korvo::texts::kFromMemory;
    std::vector<std::string> lines{first};
    if (header.FSource == 0)
        lines.push_back(header.FFileName);
    lines.emplace_back(korvo::texts::kLoaderLine);
    return lines;
}
