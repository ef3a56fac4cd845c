#include "imagetool/Commands.h"

#include "image/FileIo.h"
#include "image/ImageFormat.h"
#include "image/ImageWriter.h"
#include "image/IntelHex.h"
#include "image/UDaneBina.h"
#include "tools/Files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>

namespace imagetool {
namespace {

using namespace korvo::image;

constexpr char kProgram[] = "korvo-image: ";
// The header's build-time field holds 15 digits.
constexpr std::uint64_t kMaxBuildTime = 999'999'999'999'999ULL;

int Fail(std::ostream& err, const std::string& line) {
    err << kProgram << line << '\n';
    return kFailed;
}

// Bytes below 0x20 and from 0x7F on as \xNN, so that a header field prints on one line.
std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return '"' + shown + '"';
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The build time as the About box reads it: a signed number of seconds, 0 when not a number.
std::string BuildDate(const std::string& buildTime) {
    long long seconds = 0;
    try {
        std::size_t used = 0;
        seconds = std::stoll(buildTime, &used);
        if (used != buildTime.size())
            seconds = 0;
    } catch (...) {
        seconds = 0;
    }
    using namespace std::chrono;
    const sys_seconds when{std::chrono::seconds(seconds)};
    const auto day = floor<days>(when);
    // A 15-digit field reaches far past the years a calendar date can name; they would wrap.
    if (day < sys_days{year::min() / January / 1} || day > sys_days{year::max() / December / 31})
        return "beyond the calendar";
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

// The reason an image path cannot be loaded as a file, or empty when it names a regular file.
// The loader itself would fall back to the built-in image, which the tool does not carry.
std::string NotAFile(const std::string& path) {
    switch (korvo::files::KindOf(path)) {
    case korvo::files::TKind::File:
        return {};
    case korvo::files::TKind::Folder:
        return "cannot read " + path + ": it is a directory";
    case korvo::files::TKind::Other:
        return "cannot read " + path + ": not a regular file";
    case korvo::files::TKind::Missing:
        break;
    }
    return "cannot read " + path + ": No such file or directory";
}

// Loads imagePath with the utility's own loader; on failure sets refusal to the line for err.
// A path that is no file is refused before any load (nothing read, Loaded false).
TImageLoad LoadWithTheUtilitysLoader(const std::string& imagePath, std::string& refusal) {
    if (std::string reason = NotAFile(imagePath); !reason.empty()) {
        refusal = reason;
        return {};
    }
    // Whether the utility would say anything: an image whose format code is not the number 0
    // ends it silently, which is worth knowing beside the reason.
    bool shown = false;
    TFirmWare firmware;
    firmware.OnMessage = [&shown](const std::string&) { shown = true; };
    TImageLoad image = firmware.Load(imagePath);
    if (image.Loaded)
        return image;
    refusal = imagePath + ": refused: " + image.Reason() +
              (shown ? "" : " (the utility ends without a message)");
    return image;
}

std::uint64_t DefaultBuildTime(std::string& error) {
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        const auto value = ParseDecimal(epoch);
        if (!value || *value > kMaxBuildTime) {
            error = "SOURCE_DATE_EPOCH \"" + std::string(epoch) +
                    "\" is not a number of seconds of at most 15 digits";
            return 0;
        }
        return *value;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

} // namespace

std::optional<std::uint64_t> ParseDecimal(const std::string& text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

int Pack(const TPackRequest& request, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!CheckVersionText(request.Version, error))
        return Fail(err, error);
    // The utility refuses such an image, and a module that ran it would refuse the utility.
    if (const auto numbers = VersionNumbers(request.Version);
        100 * numbers[0] + 10 * numbers[1] + numbers[2] >= korvo::wire::kFirstUnsupportedVersion)
        return Fail(err, "version " + Shown(request.Version) +
                             " is for modules of another generation (2.00 and later), which the "
                             "utility refuses: no image is packed for them");
    TPackOptions options;
    options.Version = request.Version;
    if (request.BuildTime) {
        if (*request.BuildTime > kMaxBuildTime)
            return Fail(err, "build time " + std::to_string(*request.BuildTime) +
                                 " has more than 15 digits");
        options.BuildTime = *request.BuildTime;
    } else {
        options.BuildTime = DefaultBuildTime(error);
        if (!error.empty())
            return Fail(err, error);
    }
    if (request.Seed) {
        options.Seed = *request.Seed;
    } else {
        std::random_device device;
        options.Seed = (std::uint64_t{device()} << 32) ^ device();
    }

    TFirmwareMemory memory;
    if (!ReadIntelHexFile(request.HexPath, memory, error))
        return Fail(err, error);
    // The module reports the version of its information block; an image that says another
    // version would make the utility misjudge every module it has updated.
    if (!CheckInfoBlock(memory, request.Version, error))
        return Fail(err, request.HexPath + ": " + error);

    const ByteString image = PackImage(memory, options);
    std::string reason;
    if (!WriteFileBytes(request.ImagePath, image, reason))
        return Fail(err, "cannot write " + request.ImagePath + ": " + reason);

    // The image must be one the utility accepts: load it back with the utility's loader.
    std::string refusal;
    const TImageLoad check = LoadWithTheUtilitysLoader(request.ImagePath, refusal);
    if (!check.Loaded) {
        std::remove(request.ImagePath.c_str());
        return Fail(err, "internal error, the packed image does not load: " + refusal);
    }
    out << "packed " << request.ImagePath << ": " << image.size() << " bytes, "
        << check.Records->size() << " record(s) with " << memory.Count()
        << " firmware bytes; version " << Shown(request.Version) << ", build time "
        << options.BuildTime << ", seed " << options.Seed << '\n';
    return kOk;
}

int Inspect(const std::string& imagePath, std::ostream& out, std::ostream& err) {
    std::string refusal;
    const TImageLoad image = LoadWithTheUtilitysLoader(imagePath, refusal);
    const TImageHeader& header = image.Header;
    out << "image:        " << imagePath << '\n';
    if (image.HeaderRead) {
        std::string slot;
        for (int position = 1; position <= 10; ++position)
            slot += header.FVersion.At(position);
        out << "file name:    " << Shown(header.FFileName) << '\n';
        out << "source:       " << int{header.FSource}
            << (header.FSource == 0 ? " (file)" : " (memory)") << '\n';
        out << "version:      " << Shown(header.FVersion.Text()) << '\n';
        out << "version slot: " << Shown(slot) << '\n';
        out << "caption:      " << Shown(CaptionVersion(header.FVersion)) << '\n';
        out << "build time:   " << Shown(header.FBuildTime) << " (" << BuildDate(header.FBuildTime)
            << ")\n";
        out << "format code:  " << Shown(header.FFormatCode) << '\n';
    }
    if (image.Records) {
        out << "records:      " << image.Records->size() << '\n';
        for (std::size_t i = 0; i < image.Records->size(); ++i) {
            const TLDane& record = (*image.Records)[i];
            const TRecordView view = DecodeRecord(record);
            out << "record " << i + 1 << ": key " << Hex(record.Key, 4) << " command "
                << Hex(view.Command, 2) << " address " << Hex(view.Address, 4) << " count "
                << view.Count << " length " << record.Length << " checksum "
                << (view.ChecksumOk ? "ok" : "BAD") << '\n';
        }
    }
    if (!image.Loaded) {
        out << "result:       refused\n";
        return Fail(err, refusal);
    }
    if (!image.Runnable()) {
        out << "result:       loads, but the utility quits at start-up\n";
        return Fail(err, imagePath + ": refused: format code " + Shown(header.FFormatCode) +
                             " is not exactly \"00\" (the utility quits at start-up)");
    }
    out << "result:       accepted\n";
    return kOk;
}

int Unpack(const std::string& imagePath, const std::string& hexPath, std::ostream& out,
           std::ostream& err) {
    std::string refusal;
    const TImageLoad image = LoadWithTheUtilitysLoader(imagePath, refusal);
    if (!image.Loaded)
        return Fail(err, refusal);
    TFirmwareMemory memory;
    std::string error;
    if (!UnpackRecords(*image.Records, memory, error))
        return Fail(err, imagePath + ": " + error);
    const std::string text = WriteIntelHex(memory);
    std::string reason;
    if (!WriteFileBytes(hexPath, ByteString(text.begin(), text.end()), reason))
        return Fail(err, "cannot write " + hexPath + ": " + reason);
    out << "unpacked " << imagePath << ": " << image.Records->size() << " record(s) with "
        << memory.Count() << " firmware bytes into " << hexPath << '\n';
    return kOk;
}

} // namespace imagetool
