#include "flash/AppendFile.h"

#include "flash/Json.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::flash {

namespace {

constexpr int kFileMode = 0644;
constexpr std::size_t kHostNameMax = 256;

// Why a new file may not be made in the folder of path; empty when it may.
std::string UnsafeFolder(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
        return "the folder " + VisibleText(folder) +
               " may be written by everyone and has no sticky bit, so no file is made there";
    return {};
}

} // namespace

TAppendFile::~TAppendFile() {
    if (FFd >= 0)
        close(FFd);
}

bool TAppendFile::IsOpen() const {
    return FFd >= 0;
}

bool TAppendFile::Open(const std::string& path, bool& created, std::string& error) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    created = false;
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (error = UnsafeFolder(path); !error.empty())
            return false;
        fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) // another station made it meanwhile
            fd = open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        // ENXIO: a pipe without a reader, or a socket.
        error = errno == ELOOP   ? "it is a symbolic link, which is not followed"
                : errno == ENXIO ? "it is not a regular file"
                                 : std::string(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
        close(fd);
        return false;
    }
    // Opened without blocking (a planted pipe must not hang the run); written blocking.
    fcntl(fd, F_SETFL, O_APPEND);
    FFd = fd;
    return true;
}

bool TAppendFile::Append(std::string_view bytes, std::string& error) {
    const ssize_t written = write(FFd, bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size()))
        return true;
    error = written < 0 ? std::strerror(errno) : "the disk is full";
    return false;
}

std::string HostName() {
    char host[kHostNameMax] = {};
    return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

} // namespace korvo::flash
