#include "tools/Files.h"
#include "tools/FilesWin32.h"
#include "tools/WinText.h"

#include <windows.h>

#include <filesystem>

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

std::wstring LastName(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

} // namespace

// A device's bare name (NUL, COM7) stays the device.
std::wstring WidePath(const std::string& path) {
    const std::wstring wide = wintext::Wide(path);
    const std::size_t cut = wide.find_last_of(L"\\/:");
    const std::wstring name = LastName(wide);
    if (IsSpecial(wide) || name.find(L'.') == std::wstring::npos || !IsDeviceName(name))
        return wide;
    const std::wstring folder = cut == std::wstring::npos ? L"." : wide.substr(0, cut + 1);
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
                        (!IsSpecial(wide) && IsDeviceName(LastName(wide)));
    return device ? TKind::Other : TKind::File;
}

bool MakeFolders(const std::string& path, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(wintext::Wide(path)), made);
    if (made)
        error = made.message();
    return !made;
}

std::string Join(const std::string& folder, const std::string& name) {
    const bool ends = folder.ends_with('\\') || folder.ends_with('/') ||
                      (folder.size() == 2 && folder[1] == ':');
    return ends ? folder + name : folder + '\\' + name;
}

} // namespace korvo::files
