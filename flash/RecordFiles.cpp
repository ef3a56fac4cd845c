#include "flash/RecordFiles.h"

#include "flash/Json.h"
#include "korvo/Version.h"

#include <cerrno>
#include <cstdio>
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

int OpenAppendFile(const std::string& path, bool& created, std::string& error) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    created = false;
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (error = UnsafeFolder(path); !error.empty())
            return -1;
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
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
        close(fd);
        return -1;
    }
    // Opened without blocking (a planted pipe must not hang the run); written blocking.
    fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

std::string ImageIdentityText(const TLoadedImage& image) {
    return image.VersionText + ", built " + image.BuildTime + ", sha256 " + image.Sha256;
}

std::string LogRunHeader(const TLoadedImage* image) {
    std::string line = "# " + UtcTimeText(std::chrono::system_clock::now()) + " korvo-flash " +
                       kProgramVersion + " run starts";
    return image ? line + "; image " + ImageIdentityText(*image) : line;
}

const char* const TReportFile::kHeader =
    "time,station,port,adapter_serial,image_version,image_sha256,version_before,version_after,"
    "result,failure,seconds\n";

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

TReportFile::~TReportFile() {
    if (FFd >= 0)
        close(FFd);
}

bool TReportFile::Open(const std::string& path, std::string& error) {
    bool created = false;
    FFd = OpenAppendFile(path, created, error);
    if (FFd < 0)
        return false;
    char host[kHostNameMax] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        FHost = host;
    const std::size_t length = std::strlen(kHeader);
    if (created && write(FFd, kHeader, length) != static_cast<ssize_t>(length)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool TReportFile::Append(const TPortJob& job, const TLoadedImage& image, std::string& error) {
    const bool failure = job.Result() == TResult::Failed || job.Result() == TResult::Stopped;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", job.ElapsedSeconds());
    const std::string fields[] = {UtcTimeText(job.EndTime()),
                                  FHost,
                                  VisibleText(job.Port()),
                                  job.Adapter().Serial,
                                  image.VersionText,
                                  image.Sha256,
                                  BeforeVersionText(job).value_or(""),
                                  AfterVersionText(job).value_or(""),
                                  ResultName(job.Result()),
                                  failure ? job.Detail() : std::string(),
                                  seconds};
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : ",") + CsvField(field);
    line += '\n';
    // One write, appended as a whole: lines of stations that share the file never mix.
    if (write(FFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace korvo::flash
