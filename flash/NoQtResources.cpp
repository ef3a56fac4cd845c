// The image loader still asks Qt's resources for the built-in image, and korvo_image links the
// Qt half of the platform layer for that one lookup. korvo-flash loads image files only
// (LoadFirmwareImage never lets the loader reach for the built-in image), so the program answers
// the lookup itself and the linker leaves Qt out. This file goes once the loader takes the
// built-in image as bytes (TFirmWare::SetBuiltinImage with korvo::builtin::RcDane()).
#include "platform/PlatformQt.h"

namespace platform {

std::optional<std::vector<std::uint8_t>> LoadResource(const std::string&) {
    return std::nullopt;
}

} // namespace platform
