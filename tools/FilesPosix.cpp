/*
 * Opens paths with fopen and classifies them with stat; IsRegularFile and MakeFolders both rest on
 * KindOf's answer.
 */
#include "tools/Files.h"

#include <filesystem>
#include <sys/stat.h>

namespace korvo::files {

std::FILE* Open(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool IsRegularFile(const std::string& path) {
    return KindOf(path) == TKind::File;
}

std::optional<std::uintmax_t> Size(const std::string& path) {
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return std::nullopt;
    // The kind is not checked here: a folder yields the size stat reports for it.
    return static_cast<std::uintmax_t>(status.st_size);
}

// stat follows symbolic links, so a link counts as what it leads to and a dangling one as Missing.
// Sockets, pipes and device nodes are Other.
TKind KindOf(const std::string& path) {
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return TKind::Missing;
    if (S_ISREG(status.st_mode))
        return TKind::File;
    return S_ISDIR(status.st_mode) ? TKind::Folder : TKind::Other;
}

bool MakeFolders(const std::string& path, std::string& error) {
    std::error_code made;
    std::filesystem::create_directories(path, made);
    // A file of that name is no error to the library.
    if (!made && KindOf(path) == TKind::Folder)
        return true;
    error = made ? made.message() : "a file of that name is in the way";
    return false;
}

std::string Join(const std::string& folder, const std::string& name) {
    // "logs" and "logs/" both give "logs/a" for the name "a".
    return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

} // namespace korvo::files
