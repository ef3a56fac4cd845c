#include "flash/FirmwareSource.h"

#include "engine/UpdateEngine.h"
#include "flash/Json.h"
#include "flash/Sha256.h"
#include "image/ImageFormat.h"
#include "platform/Platform.h"
#include "resources/RcDane.h"

#include <charconv>
#include <memory>

namespace korvo::flash {

namespace {

// The header's bytes are 8-bit characters; the program's texts are UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// 9999-12-31T23:59:59Z: as far as an RFC 3339 year reaches.
constexpr long long kLastBuildSecond = 253402300799;

// The header's build time, a count of seconds since 1970, as RFC 3339; any other text as it is.
std::string BuildTimeText(const std::string& field) {
    long long seconds = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), seconds);
    if (field.empty() || ec != std::errc() || end != field.data() + field.size() || seconds < 0 ||
        seconds > kLastBuildSecond)
        return Latin1ToUtf8(field);
    return UtcTimeText(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

} // namespace

// The one place that chooses where the image comes from.
bool LoadFirmwareImage(const std::string& path, TLoadedImage& image, std::string& error) {
    // The loader falls back to the built-in image for a name that is no file, so a name that
    // is wrong is caught here.
    if (!path.empty() && !platform::FileExists(path)) {
        error = "the image " + path + " is not there (or is not a file)";
        return false;
    }
    const std::string name = path.empty() ? std::string("built-in image") : "image " + path;
    // No message is shown: the loader's FailureDetail makes the one line of the result.
    FirmWare = std::make_unique<TFirmWare>();
    FirmWare->SetBuiltinImage(korvo::builtin::RcDane());
    const bool loaded = FirmWare->LoadImage(path);
    const TImageHeader header = FirmWare->GetHeader();
    if (!loaded) {
        error = "the " + name + " is not usable: " + FirmWare->FailureDetail();
        return false;
    }
    if (header.FFormatCode != korvo::image::kFormatCode) {
        error = "the " + name + " has the format code \"" + header.FFormatCode + "\", not \"" +
                korvo::image::kFormatCode + "\"";
        return false;
    }
    image.Records = RecordList.get();
    image.VersionNumber = korvo::image::VersionNumber(header.FVersion);
    image.VersionText = Latin1ToUtf8(korvo::image::CaptionVersion(header.FVersion));
    image.BuildTime = BuildTimeText(header.FBuildTime);
    image.Sha256 = "built-in";
    if (!path.empty() && !FileSha256(path, image.Sha256, error)) {
        error = "the " + name + " cannot be read: " + error;
        return false;
    }
    return true;
}

} // namespace korvo::flash
