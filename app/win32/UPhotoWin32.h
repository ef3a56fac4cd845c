// The module's photograph, built into the program as the resource MODULE_JPG, decoded by the
// system's imaging component (WIC). Main thread, with COM initialised.
#pragma once

#include <windows.h>

// A 32-bit bitmap of the photograph (the caller deletes it), or nullptr when the program carries
// none or the system cannot decode it.
HBITMAP LoadModulePhoto();
