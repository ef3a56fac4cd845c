#include "flash/FirmwareSource.h"

#include "flash/Json.h"
#include "image/ImageFormat.h"
#include "image/Sha256.h"
#include "korvo/Version.h"
#include "platform/Platform.h"
#include "resources/RcDane.h"

#include <charconv>
#include <memory>

namespace korvo::flash {

namespace {

// 9999-12-31T23:59:59Z: as far as an RFC 3339 year reaches.
constexpr long long kLastBuildSecond = 253402300799;

// The header's build time, a count of seconds since 1970, as RFC 3339; any other text as it is.
std::string BuildTimeText(const std::string& field) {
    long long seconds = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), seconds);
    if (field.empty() || ec != std::errc() || end != field.data() + field.size() || seconds < 0 ||
        seconds > kLastBuildSecond)
        return korvo::image::Latin1ToUtf8(field);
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
    // No message is shown: the load's error makes the one line of the result.
    TFirmWare firmware;
    firmware.SetBuiltinImage(korvo::builtin::RcDane());
    korvo::image::TImageLoad loaded = firmware.Load(path);
    const TImageHeader& header = loaded.Header;
    if (!loaded.Loaded) {
        error = "the " + name + " is not usable: " + loaded.Reason();
        return false;
    }
    if (!loaded.Runnable()) {
        error = "the " + name + " has the format code \"" + header.FFormatCode + "\", not \"" +
                korvo::image::kFormatCode + "\"";
        return false;
    }
    RecordList = std::move(loaded.Records);
    image.Records = RecordList.get();
    image.VersionNumber = korvo::image::VersionNumber(header.FVersion);
    image.VersionText = loaded.CaptionText();
    image.BuildTime = BuildTimeText(header.FBuildTime);
    // The digest of the very bytes that were loaded, not of a second read of the file; the
    // built-in image's bytes are those of the image file the build packed.
    image.Sha256 = path.empty() ? BuiltinSha256() : loaded.FileSha256;
    return true;
}

std::string BuiltinSha256() {
    const auto bytes = korvo::builtin::RcDane();
    korvo::image::TSha256 sha;
    sha.Add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return sha.HexDigest();
}

std::string VersionLine() {
    TLoadedImage image;
    std::string error;
    const std::string firmware =
        LoadFirmwareImage("", image, error) ? image.VersionText : "unusable (" + error + ")";
    return std::string("korvo-flash ") + kProgramVersion + ", built-in firmware " + firmware;
}

} // namespace korvo::flash
