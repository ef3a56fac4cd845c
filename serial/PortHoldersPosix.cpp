// Finding the other holders of a serial device on Linux, and the UUCP lock files.
#include "serial/PortHoldersPosix.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace serial {
namespace {

// The pseudo-terminal multiplexer, /dev/ptmx and /dev/pts/ptmx alike (TTYAUX_MAJOR, minor 2).
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;
// A controller end's fdinfo names its pseudo-terminal on this line.
constexpr std::string_view kTtyIndexField = "tty-index:";
// Lock files, /proc/PID/comm and fdinfo are all far shorter than this.
constexpr std::size_t kSmallFileLimit = 4096;
// Rounds of looking at the lock file and creating ours, should others keep making it meanwhile.
constexpr int kLockAttempts = 3;
constexpr std::string_view kDevFolder = "/dev/";
// A lock file written this much before the process it names started was left by an earlier
// process of the same number; the margin covers the start time's clock-tick grain.
constexpr auto kReusedPidMargin = std::chrono::seconds(1);

// A folder of /proc, open for reading its names and for the *at calls on them.
class ProcFolder {
  public:
    explicit ProcFolder(const std::string& path)
        : FFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ProcFolder() {
        if (FFd >= 0)
            close(FFd);
    }
    ProcFolder(const ProcFolder&) = delete;
    ProcFolder& operator=(const ProcFolder&) = delete;
    int Fd() const { return FFd; }

    // Calls visit with each name but . and .. until it returns false. The kernel fills a read's
    // buffer until an entry does not fit, so a read that left room for the longest entry has
    // given the whole folder, and the empty read that readdir would make to see the end is
    // saved: the look at every process costs an open, one read and a close.
    template <typename Visit> void ForEachName(Visit&& visit) const {
        if (FFd < 0)
            return;
        alignas(dirent64) char buffer[32768];
        constexpr std::size_t kLongestEntry = offsetof(dirent64, d_name) + NAME_MAX + 1 + 8;
        for (;;) {
            const ssize_t n = getdents64(FFd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                if (entry->d_name[0] != '.' && !visit(entry->d_name))
                    return;
            }
            if (static_cast<std::size_t>(n) + kLongestEntry <= sizeof buffer)
                return;
        }
    }

  private:
    int FFd;
};

// The text of a small regular file; nothing for a missing file, a symbolic link or anything that
// is not a regular file, so that nothing planted in the shared lock folder is followed or blocks.
std::optional<std::string> ReadSmallFile(const std::string& path, bool* missing = nullptr) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (missing)
        *missing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return std::nullopt;
    std::string text;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[512];
        ssize_t n;
        while (text.size() < kSmallFileLimit && (n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// A positive number at the start of text, after blanks; 0 when there is none.
pid_t LeadingNumber(std::string_view text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return 0;
    pid_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    (void)end;
    return ec == std::errc() && value > 0 ? value : 0;
}

pid_t ProcessId(const char* name) {
    pid_t value = 0;
    const std::string_view text(name);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool IsAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// When process pid started, on the wall clock; nothing when /proc does not tell. The start time in
// /proc/PID/stat counts clock ticks since boot, on the clock that includes suspended time.
std::optional<std::chrono::system_clock::time_point> StartOf(pid_t pid) {
    const auto stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::nullopt;
    // The program's name, in parentheses, may itself hold blanks and parentheses.
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    // After the name: state is the 3rd field, starttime the 22nd.
    for (int field = 3; field < 22; ++field) {
        const auto blank = rest.find_first_not_of(' ');
        if (blank == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(blank);
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    unsigned long long ticks = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), ticks).ec != std::errc())
        return std::nullopt;
    const long perSecond = sysconf(_SC_CLK_TCK);
    timespec boot{};
    if (perSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    using namespace std::chrono;
    const auto sinceBoot = seconds(boot.tv_sec) + nanoseconds(boot.tv_nsec);
    const auto startedAfterBoot = duration_cast<nanoseconds>(
        duration<double>(static_cast<double>(ticks) / static_cast<double>(perSecond)));
    return system_clock::now() -
           duration_cast<system_clock::duration>(sinceBoot - startedAfterBoot);
}

// A lock file written before the process it names had started cannot be that process's: its
// writer ended without removing it, and the number has since been given to another process.
bool WrittenBeforeStartOf(const std::string& path, pid_t pid) {
    struct stat file {};
    const auto started = StartOf(pid);
    if (stat(path.c_str(), &file) != 0 || !started)
        return false;
    using namespace std::chrono;
    const system_clock::time_point written{duration_cast<system_clock::duration>(
        seconds(file.st_mtim.tv_sec) + nanoseconds(file.st_mtim.tv_nsec))};
    return written + kReusedPidMargin < *started;
}

std::string ProgramOf(pid_t pid) {
    std::string name = ReadSmallFile("/proc/" + std::to_string(pid) + "/comm").value_or("");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

// The pseudo-terminal whose controller end the descriptor fd of process pid is, from the
// "tty-index" line of its fdinfo; nothing where the kernel does not show it.
std::optional<unsigned> ControllerIndex(pid_t pid, const char* fd) {
    const auto info = ReadSmallFile("/proc/" + std::to_string(pid) + "/fdinfo/" + std::string(fd));
    if (!info)
        return std::nullopt;
    const auto at = info->find(kTtyIndexField);
    if (at == std::string::npos)
        return std::nullopt;
    const std::string_view rest = std::string_view(*info).substr(at + kTtyIndexField.size());
    const auto start = rest.find_first_not_of(" \t");
    unsigned index = 0;
    if (start == std::string_view::npos ||
        std::from_chars(rest.data() + start, rest.data() + rest.size(), index).ec != std::errc())
        return std::nullopt;
    return index;
}

// The memory devices, which every process may hold and none is a serial port: not worth a stat.
bool IsMemoryDevice(std::string_view path) {
    for (const std::string_view name :
         {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"})
        if (path == name)
            return true;
    return false;
}

// One opener's question: which other process holds its device, asked once it holds the device
// exclusively, so that any look that begins afterwards sees every holder there can be.
struct HolderQuestion {
    const struct stat* Device = nullptr;
    std::optional<unsigned> PtyIndex;
    std::optional<PortHolder> Holder;
    bool Answered = false;
};

// Answers the questions that pid's descriptors settle: a process that holds a device is its
// holder unless it also holds the controller end of the same pseudo-terminal (the line's far
// end). The controller ends are asked for their pseudo-terminal only when the process holds one
// of the devices, since only then does it matter.
void LookAt(pid_t pid, const std::vector<HolderQuestion*>& questions) {
    std::vector<HolderQuestion*> held;
    std::vector<std::string> controllers;
    const ProcFolder fds("/proc/" + std::to_string(pid) + "/fd");
    fds.ForEachName([&](const char* name) {
        // Only descriptors of device nodes are looked at: following any other (a file on a hung
        // network or FUSE mount) could block the open for as long as that mount hangs.
        char target[64];
        const ssize_t n = readlinkat(fds.Fd(), name, target, sizeof target);
        if (n < 0 && errno == EACCES)
            return false; // another user's process: none of its descriptors can be read
        const std::string_view path(target, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (!path.starts_with(kDevFolder) || IsMemoryDevice(path))
            return true;
        struct stat info {};
        if (fstatat(fds.Fd(), name, &info, 0) != 0 || !S_ISCHR(info.st_mode))
            return true;
        if (info.st_rdev == makedev(kPtmxMajor, kPtmxMinor))
            controllers.emplace_back(name);
        for (HolderQuestion* question : questions) {
            const struct stat& device = *question->Device;
            // Pseudo-terminals of another devpts instance (a container) share device numbers.
            if (!question->Holder && info.st_rdev == device.st_rdev &&
                (!question->PtyIndex || info.st_dev == device.st_dev))
                held.push_back(question);
        }
        return true;
    });
    if (held.empty())
        return;
    std::vector<std::optional<unsigned>> served;
    for (const std::string& name : controllers)
        served.push_back(ControllerIndex(pid, name.c_str()));
    for (HolderQuestion* question : held) {
        // Where the kernel does not name the pseudo-terminal, any controller end may be this
        // line's far end: its process gets the benefit of the doubt.
        const bool farEnd =
            question->PtyIndex && std::any_of(served.begin(), served.end(), [&](const auto& index) {
                return !index || index == question->PtyIndex;
            });
        if (!farEnd && !question->Holder)
            question->Holder = PortHolder{pid, ProgramOf(pid), {}};
    }
}

// Looks at every other process once for all the questions.
void LookForHolders(const std::vector<HolderQuestion*>& questions) {
    const pid_t self = getpid();
    ProcFolder("/proc").ForEachName([&](const char* name) {
        const pid_t pid = ProcessId(name);
        if (pid > 0 && pid != self)
            LookAt(pid, questions);
        return std::any_of(questions.begin(), questions.end(),
                           [](const HolderQuestion* question) { return !question->Holder; });
    });
}

// Openers on several threads at once share the looks: the questions asked while a look is under
// way wait for the next one, which answers them all.
struct HolderLooks {
    std::mutex Lock;
    std::condition_variable Answered;
    bool Looking = false;
    std::vector<HolderQuestion*> Waiting;
};

HolderLooks& Looks() {
    static HolderLooks looks;
    return looks;
}

// A device in a sub-folder of /dev is named by its path below /dev with '_' for '/', as ser2net
// and gensio name it (LCK..pts_3 for /dev/pts/3); any other device by its base name.
std::string LockName(const std::string& devicePath) {
    char* real = realpath(devicePath.c_str(), nullptr);
    std::string path = real ? real : devicePath;
    std::free(real);
    if (path.starts_with(kDevFolder)) {
        std::string name = path.substr(kDevFolder.size());
        for (char& c : name)
            if (c == '/')
                c = '_';
        return name;
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The PID a lock file names: nothing when there is no lock file, 0 when it names nobody.
std::optional<pid_t> LockOwner(const std::string& path) {
    bool missing = false;
    const auto text = ReadSmallFile(path, &missing);
    if (missing)
        return std::nullopt;
    return text ? LeadingNumber(*text) : 0;
}

enum class Creation { Created, Exists, Unusable };

// Tells why the port goes without the lock file at path; a missing lock folder is no news.
void WarnUnusable(const std::string& path, int err) {
    if (!PortLockFile::OnWarning || (err == ENOENT && access(PortLockFile::Folder.c_str(), F_OK)))
        return;
    PortLockFile::OnWarning("cannot take the lock file " + path + " (" + std::strerror(err) +
                            "); the port is used without one");
}

// Writes the lock file under a name of its own and links it into place, so that it never exists
// half written and an existing one is never overwritten.
Creation CreateLockFile(const std::string& path, pid_t self) {
    std::string temporary = PortLockFile::Folder + "/LTMP.XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        WarnUnusable(path, errno);
        return Creation::Unusable;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(self));
    // Readable by every program that looks at the lock folder, whatever the umask.
    const bool written = fchmod(fd, 0644) == 0 && write(fd, text, length) == length;
    close(fd);
    const int linked = written ? link(temporary.c_str(), path.c_str()) : -1;
    const int err = errno;
    unlink(temporary.c_str());
    if (linked == 0)
        return Creation::Created;
    if (written && err == EEXIST)
        return Creation::Exists;
    WarnUnusable(path, written ? err : EIO);
    return Creation::Unusable;
}

} // namespace

std::string DescribeHolder(const PortHolder& holder) {
    return "in use by " +
           (holder.Program.empty() ? std::string("another program") : holder.Program) +
           " (process " + std::to_string(holder.Pid) + ")" +
           (holder.LockFile.empty() ? "" : ", after its lock file " + holder.LockFile);
}

std::optional<unsigned> PtyIndex(dev_t rdev) {
    if (major(rdev) < kPtyMajorFirst || major(rdev) > kPtyMajorLast)
        return std::nullopt;
    return (major(rdev) - kPtyMajorFirst) * kPtyMinorsPerMajor + minor(rdev);
}

std::optional<PortHolder> FindPortHolder(const struct stat& device) {
    HolderQuestion question{&device, PtyIndex(device.st_rdev), std::nullopt};
    HolderLooks& looks = Looks();
    std::unique_lock lock(looks.Lock);
    looks.Waiting.push_back(&question);
    while (!question.Answered) {
        if (looks.Looking) {
            looks.Answered.wait(lock);
            continue;
        }
        looks.Looking = true;
        std::vector<HolderQuestion*> batch;
        batch.swap(looks.Waiting);
        lock.unlock();
        // What may be thrown (no memory) still ends this look, so that the others go on; the
        // questions it leaves open are answered with no holder.
        struct EndLook {
            HolderLooks& looks;
            std::unique_lock<std::mutex>& lock;
            const std::vector<HolderQuestion*>& batch;
            ~EndLook() {
                lock.lock();
                for (HolderQuestion* asked : batch)
                    asked->Answered = true;
                looks.Looking = false;
                looks.Answered.notify_all();
            }
        } end{looks, lock, batch};
        LookForHolders(batch);
    }
    return question.Holder;
}

std::string PortLockFile::PathFor(const std::string& devicePath) {
    return Folder + "/LCK.." + LockName(devicePath);
}

bool PortLockFile::Take(const std::string& devicePath, PortHolder& holder) {
    Release();
    const std::string path = PathFor(devicePath);
    const pid_t self = getpid();
    auto liveOther = [&](pid_t owner) {
        if (owner <= 0 || owner == self || !IsAlive(owner) || WrittenBeforeStartOf(path, owner))
            return false;
        holder = PortHolder{owner, ProgramOf(owner), path};
        return true;
    };
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const auto owner = LockOwner(path);
        if (owner && liveOther(*owner))
            return false;
        // Stale, naming nobody, left by an earlier process of the number it names, or left by this
        // very process: it guards nothing.
        if (owner && unlink(path.c_str()) != 0 && errno != ENOENT) {
            WarnUnusable(path, errno);
            return true;
        }
        switch (CreateLockFile(path, self)) {
        case Creation::Created:
            FPath = path;
            return true;
        case Creation::Unusable:
            return true;
        case Creation::Exists:
            break;
        }
    }
    const auto owner = LockOwner(path);
    return !(owner && liveOther(*owner));
}

void PortLockFile::Release() {
    if (FPath.empty())
        return;
    if (LockOwner(FPath) == getpid())
        unlink(FPath.c_str());
    FPath.clear();
}

} // namespace serial
