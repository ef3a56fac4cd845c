// The image a run programs, loaded and verified by the window's own loader. Main thread, once,
// before any engine exists.
#pragma once

#include "image/UDaneBina.h"

#include <cstdint>
#include <string>

namespace korvo::flash {

struct TLoadedImage {
    const TRecordList* Records = nullptr; // the loader's RecordList; read-only from here on
    std::int32_t VersionNumber = 0;       // 1.25 is 125, as the engine compares it
    std::string VersionText;              // as the window's caption shows it: "1.25 EN"
    // Its identity in the records: the header's build time (RFC 3339 when the header holds a
    // count of seconds, else its text), and the SHA-256 of the image's bytes (64 hex digits).
    std::string BuildTime;
    std::string Sha256;
};

// Loads path, or the built-in image when path is empty, with the window's verification of the
// header and of every record. False, with error set to one line, when there is nothing to program:
// a missing or unreadable file, a damaged image, another format, no records.
bool LoadFirmwareImage(const std::string& path, TLoadedImage& image, std::string& error);

// The SHA-256 of the built-in image, as sha256sum gives it for the image file the build packed.
std::string BuiltinSha256();

// What --version prints: "korvo-flash 1.0.0, built-in firmware 1.25 EN". Loads the built-in
// image, so it replaces RecordList.
std::string VersionLine();

} // namespace korvo::flash
