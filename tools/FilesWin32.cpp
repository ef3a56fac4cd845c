#include "tools/FilesWin32.h"
#include "tools/Files.h"
#include "tools/WinText.h"

#include <windows.h>

namespace korvo::files {
namespace {

// A name Windows keeps for a device (COM7, NUL, LPT1) however it goes on: "COM7.log" would
// open the port.
bool IsDeviceName(std::wstring stem) {
    stem = stem.substr(0, stem.find(L'.'));
    for (wchar_t& c : stem)
        c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL")
        return true;
    return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

// Already in the verbatim form, or a device's (\\.\COM12).
bool IsSpecial(const std::wstring& path) {
    return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

// Where the last name of path begins.
std::size_t LastNameAt(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? 0 : cut + 1;
}

} // namespace

// A device's bare name (NUL, COM7) stays the device.
std::wstring WidePath(const std::string& path) {
    const std::wstring wide = wintext::Wide(path);
    const std::size_t at = LastNameAt(wide);
    const std::wstring name = wide.substr(at);
    if (IsSpecial(wide) || name.find(L'.') == std::wstring::npos || !IsDeviceName(name))
        return wide;
    const std::wstring folder = at == 0 ? L"." : wide.substr(0, at);
    const DWORD size = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size == 0 || GetFullPathNameW(folder.c_str(), size, full.data(), nullptr) >= size)
        return wide;
    full.resize(full.find(L'\0'));
    if (!full.ends_with(L'\\'))
        full += L'\\';
    return (full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full) +
           name;
}

std::FILE* Open(const std::string& path, const char* mode) {
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

bool IsRegularFile(const std::string& path) {
    return KindOf(path) == TKind::File;
}

std::optional<std::uintmax_t> Size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TKind KindOf(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES)
        return TKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return TKind::Folder;
    const bool device = wide.starts_with(L"\\\\.\\") ||
                        (!IsSpecial(wide) && IsDeviceName(wide.substr(LastNameAt(wide))));
    return device ? TKind::Other : TKind::File;
}

// Each folder along the path in turn, with CreateDirectoryW (std::filesystem's own walk, in the
// compiler's library for Windows, did not come back on some paths).
bool MakeFolders(const std::string& path, std::string& error) {
    const std::wstring wide = wintext::Wide(path);
    // The root (C:\, \\server\share\) is there or not; the folders start after it.
    std::size_t from = 0;
    if (wide.size() >= 2 && wide[1] == L':')
        from = 2;
    else if (wide.starts_with(L"\\\\") || wide.starts_with(L"//"))
        from = wide.find_first_of(L"\\/", wide.find_first_of(L"\\/", 2) + 1);
    for (std::size_t at = from; at != std::wstring::npos && at < wide.size();) {
        const std::size_t end = wide.find_first_of(L"\\/", at + 1);
        const std::wstring prefix = wide.substr(0, end);
        if (end != at + 1 && !CreateDirectoryW(prefix.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_ACCESS_DENIED) {
            error = wintext::SystemMessage(GetLastError());
            return false;
        }
        at = end;
    }
    if (KindOf(path) == TKind::Folder)
        return true;
    error = KindOf(path) == TKind::Missing ? wintext::SystemMessage(ERROR_PATH_NOT_FOUND)
                                           : "a file of that name is in the way";
    return false;
}

std::string Join(const std::string& folder, const std::string& name) {
    const bool ends =
        folder.ends_with('\\') || folder.ends_with('/') || (folder.size() == 2 && folder[1] == ':');
    return ends ? folder + name : folder + '\\' + name;
}

} // namespace korvo::files
