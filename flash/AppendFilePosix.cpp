#include "flash/AppendFile.h"

#include "flash/Json.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvo::flash {

namespace {

constexpr int kFileMode = 0644;
constexpr int kFolderMode = 0755;
constexpr std::size_t kHostNameMax = 256;
// As the kernel: a path that leads through more links than this is refused.
constexpr int kMaxLinks = 40;

// A descriptor that closes itself.
class TFd {
  public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0)
            close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(TFd&& other) noexcept {
        std::swap(FFd, other.FFd);
        return *this;
    }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

  private:
    int FFd;
};

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string FolderText(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// The folder of path, opened one step at a time, so that no link is followed that the kernel's
// protected-symlinks rule would refuse, whether or not the rule is on here: a link in a folder
// everyone may write to that belongs neither to the user who follows it nor to the folder's
// owner (another user planted it). make: missing folders are made. Returns the folder's
// descriptor and leaves the last component in name, or -1 with error set.
int OpenFolderOf(const std::string& path, bool make, std::string& name, std::string& error) {
    const uid_t follower = geteuid();
    std::vector<std::string> rest = Components(path);
    if (rest.empty()) {
        error = "it names no file";
        return -1;
    }
    name = rest.back();
    rest.pop_back();
    TFd folder(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    std::string walked = path.starts_with('/') ? "/" : "";
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.erase(rest.begin());
        const std::string shown =
            walked + (walked.empty() || walked.ends_with('/') ? "" : "/") + part;
        struct stat info {};
        if (fstatat(folder.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !make) {
                error = "the folder " + VisibleText(shown) + ": " + std::strerror(errno);
                return -1;
            }
            if (mkdirat(folder.Get(), part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
                error =
                    "cannot make the folder " + VisibleText(shown) + ": " + std::strerror(errno);
                return -1;
            }
            if (fstatat(folder.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                error = "the folder " + VisibleText(shown) + ": " + std::strerror(errno);
                return -1;
            }
        }
        if (S_ISLNK(info.st_mode)) {
            struct stat parent {};
            if (fstat(folder.Get(), &parent) != 0 || ++links > kMaxLinks) {
                error = "the folder " + VisibleText(shown) + " leads through too many links";
                return -1;
            }
            if ((parent.st_mode & S_IWOTH) && info.st_uid != follower &&
                info.st_uid != parent.st_uid) {
                error = "the folder link " + VisibleText(shown) +
                        " belongs to another user, in a folder everyone may write to, so it is "
                        "not followed";
                return -1;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length =
                readlinkat(folder.Get(), part.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                error = "the folder link " + VisibleText(shown) + " cannot be read";
                return -1;
            }
            target.resize(static_cast<std::size_t>(length));
            std::vector<std::string> more = Components(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            if (target.starts_with('/'))
                folder = TFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        TFd next(openat(folder.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0) {
            error = "the folder " + VisibleText(shown) + ": " + std::strerror(errno);
            return -1;
        }
        folder = std::move(next);
        walked = shown;
    }
    if (folder.Get() < 0) {
        error = std::strerror(errno);
        return -1;
    }
    return folder.Release();
}

// Why a new file may not be made in the folder; empty when it may.
std::string UnsafeFolder(int folder, const std::string& path) {
    struct stat info {};
    if (fstat(folder, &info) == 0 && (info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
        return "the folder " + VisibleText(FolderText(path)) +
               " may be written by everyone and has no sticky bit, so no file is made there";
    return {};
}

} // namespace

TAppendFile::~TAppendFile() {
    Close();
}

bool TAppendFile::IsOpen() const {
    return FFd >= 0;
}

void TAppendFile::Close() {
    if (FFd >= 0)
        close(FFd);
    FFd = -1;
}

bool TAppendFile::Open(const std::string& path, bool& created, std::string& error) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    created = false;
    Close();
    std::string name;
    const TFd folder(OpenFolderOf(path, false, name, error));
    if (folder.Get() < 0)
        return false;
    int fd = openat(folder.Get(), name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (error = UnsafeFolder(folder.Get(), path); !error.empty())
            return false;
        fd = openat(folder.Get(), name.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) // another station made it meanwhile
            fd = openat(folder.Get(), name.c_str(), kFlags);
    }
    if (fd < 0) {
        // ENXIO: a pipe without a reader, or a socket.
        error = errno == ELOOP   ? "it is a symbolic link, which is not followed"
                : errno == ENXIO ? "it is not a regular file"
                                 : std::string(std::strerror(errno));
        return false;
    }
    TFd file(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
        return false;
    }
    // Another name for the same file may lead to anything of anyone's; root appends to no file of
    // another user's.
    if (info.st_nlink > 1) {
        error = "it has more than one name (a hard link), so nothing is added to it";
        return false;
    }
    if (geteuid() == 0 && info.st_uid != 0) {
        error = "it belongs to another user, so root adds nothing to it";
        return false;
    }
    // Opened without blocking (a planted pipe must not hang the run); written blocking.
    fcntl(fd, F_SETFL, O_APPEND);
    FFd = file.Release();
    return true;
}

bool TAppendFile::Append(std::string_view bytes, std::string& error) {
    const ssize_t written = write(FFd, bytes.data(), bytes.size());
    if (written == static_cast<ssize_t>(bytes.size()))
        return true;
    error = written < 0 ? std::strerror(errno) : "the disk is full";
    return false;
}

bool MakeFolder(const std::string& path, std::string& error) {
    std::string name;
    const TFd parent(OpenFolderOf(path + "/.", true, name, error));
    return parent.Get() >= 0;
}

std::string HostName() {
    char host[kHostNameMax] = {};
    return gethostname(host, sizeof host - 1) == 0 ? host : "";
}

} // namespace korvo::flash
