#include "flash/FirmwareSource.h"

#include "image/ImageFormat.h"
#include "platform/Platform.h"
#include "resources/RcDane.h"

#include <memory>

namespace korvo::flash {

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
        error = "the " + name + " is not usable: " + loaded.Error;
        return false;
    }
    if (!loaded.Runnable()) {
        error = "the " + name + " has the format code \"" + header.FFormatCode + "\", not \"" +
                korvo::image::kFormatCode + "\"";
        return false;
    }
    if (loaded.Records->empty()) {
        error = "the " + name + " holds no records";
        return false;
    }
    RecordList = std::move(loaded.Records);
    image.Records = RecordList.get();
    image.VersionNumber = korvo::image::VersionNumber(header.FVersion);
    image.VersionText = loaded.CaptionText();
    return true;
}

} // namespace korvo::flash
