// The wide path Windows is given for a UTF-8 path (tools/Files.h), for the wide calls made
// elsewhere. Windows only.
#pragma once

#include <string>

namespace korvo::files {

// The path in UTF-16; a file whose name begins with a device's name and has an extension
// ("COM7.log") in the verbatim form (\\?\C:\...), in which Windows takes it for a file, not the
// device.
std::wstring WidePath(const std::string& path);

} // namespace korvo::files
