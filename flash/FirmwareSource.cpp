#include "flash/FirmwareSource.h"

#include "engine/UpdateEngine.h"
#include "image/ImageFormat.h"
#include "platform/Platform.h"
#include "resources/RcDane.h"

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
    return true;
}

} // namespace korvo::flash
