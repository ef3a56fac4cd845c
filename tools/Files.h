// Files named by path. A path is UTF-8 text, so that any name works on every system: Windows
// opens it through the wide API. Nothing here throws. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace korvo::files {

// std::fopen with the same modes; nullptr (errno set) when the file cannot be opened.
std::FILE* Open(const std::string& path, const char* mode);
// A regular file (not a folder) exists under path; false for an empty path.
bool IsRegularFile(const std::string& path);
// The size of the file under path; nothing when it cannot be told.
std::optional<std::uintmax_t> Size(const std::string& path);

} // namespace korvo::files
