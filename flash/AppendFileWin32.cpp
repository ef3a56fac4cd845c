#include "flash/AppendFile.h"

#include "tools/Files.h"
#include "tools/FilesWin32.h"
#include "tools/WinText.h"

#include <windows.h>

namespace korvo::flash {

TAppendFile::~TAppendFile() {
    Close();
}

void TAppendFile::Close() {
    if (FHandle)
        CloseHandle(FHandle);
    FHandle = nullptr;
}

bool TAppendFile::IsOpen() const {
    return FHandle != nullptr;
}

// Appending only (FILE_APPEND_DATA without FILE_WRITE_DATA) makes every write go to the end, as
// O_APPEND does. The link itself is opened, never what it leads to, and then refused. Windows
// keeps who may write to a folder in its access list, which is left to the system here.
bool TAppendFile::Open(const std::string& path, bool& created, std::string& error) {
    created = false;
    Close();
    const HANDLE handle =
        CreateFileW(files::WidePath(path).c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = wintext::SystemMessage(GetLastError());
        return false;
    }
    created = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        error = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT
                    ? "it is a symbolic link, which is not followed"
                    : "it is not a regular file";
        CloseHandle(handle);
        return false;
    }
    // Another name for the same file may lead to anything of anyone's.
    if (info.nNumberOfLinks > 1) {
        error = "it has more than one name (a hard link), so nothing is added to it";
        CloseHandle(handle);
        return false;
    }
    FHandle = handle;
    return true;
}

bool TAppendFile::Append(std::string_view bytes, std::string& error) {
    DWORD written = 0;
    if (!WriteFile(FHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        error = wintext::SystemMessage(GetLastError());
        return false;
    }
    if (written != bytes.size()) {
        error = "the disk is full";
        return false;
    }
    return true;
}

bool MakeFolder(const std::string& path, std::string& error) {
    if (files::MakeFolders(path, error))
        return true;
    error = "cannot make the folder " + path + ": " + error;
    return false;
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return wintext::Utf8(name, static_cast<int>(size));
}

} // namespace korvo::flash
