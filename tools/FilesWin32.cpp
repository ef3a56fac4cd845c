#include "tools/Files.h"
#include "tools/WinText.h"

#include <windows.h>

#include <cerrno>

namespace korvo::files {
namespace {

// The path for the wide API. Text that is not UTF-8 is taken in the system's code page, as the
// narrow API would take it: a program that still hands on its narrow command line (korvo-flash)
// keeps finding the files it named.
std::wstring WidePath(const std::string& path) {
    const int length = static_cast<int>(path.size());
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0) > 0 ||
        path.empty())
        return wintext::Wide(path);
    const int size = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, path.data(), length, wide.data(), size);
    return wide;
}

} // namespace

std::FILE* Open(const std::string& path, const char* mode) {
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

bool IsRegularFile(const std::string& path) {
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::uintmax_t> Size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace korvo::files
