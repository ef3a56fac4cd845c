// korvo_rc_dane carries the built-in firmware image as the Qt resource ":/RC_DANE"; rcc's code
// for it is an object library that reaches every program linking korvo_rc_dane. This file only
// gives the static library a source of its own: a library without sources cannot be declared.
#include "resources/BuiltinImage.h"

namespace korvo::builtin {

// Keeps the packing settings visible in the library, for a look with a debugger or nm.
extern const std::uint64_t kLinkedSeed = kSeed;

} // namespace korvo::builtin
