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

// What a path names; Missing as well when the system cannot tell.
enum class TKind { Missing, File, Folder, Other };
TKind KindOf(const std::string& path);
// Makes the folder and every missing one above it; false, with the system's reason in error, when
// it cannot.
bool MakeFolders(const std::string& path, std::string& error);
// The path of name inside folder, with the system's separator.
std::string Join(const std::string& folder, const std::string& name);

} // namespace korvo::files
