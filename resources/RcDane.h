// The built-in firmware image RC_DANE, compiled into every program that links korvo_rc_dane. The
// program hands it to the loader (TFirmWare::SetBuiltinImage) before the first load.
#pragma once

#include <cstdint>
#include <span>

namespace korvo::builtin {

// The packed image, as the build made it from firmware.hex (resources/BuiltinImage.h says how).
// Constant bytes that live as long as the program; any thread.
std::span<const std::uint8_t> RcDane();

} // namespace korvo::builtin
