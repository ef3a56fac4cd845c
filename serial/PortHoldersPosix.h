// Who else holds a serial device on Linux: other processes with the device open, found through
// /proc, and the UUCP lock files that serial programs leave in the lock folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace serial {

// A process that holds a device, named by its program as ps shows it.
struct PortHolder {
    pid_t Pid = 0;
    std::string Program;  // empty when the process cannot be looked at
    std::string LockFile; // the lock file that names it; empty when it holds the device itself
};

// Device numbers of pseudo-terminal device ends (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
constexpr unsigned kPtyMajorFirst = 136;
constexpr unsigned kPtyMajorLast = 143;
constexpr unsigned kPtyMinorsPerMajor = 256;

// The index of the pseudo-terminal whose device end rdev is (N of /dev/pts/N); none for any other.
std::optional<unsigned> PtyIndex(dev_t rdev);

// "in use by NAME (process N)", and ", after its lock file PATH" when only a lock file says so.
std::string DescribeHolder(const PortHolder& holder);

// Another process that has the device (as fstat describes it) open. This process does not count,
// nor does a process that also holds the controller end of the same pseudo-terminal: that is the
// line's far end. Processes whose descriptors this user may not look at are not seen. Any thread,
// once the device is held exclusively: callers on several threads at once share one look at the
// processes, which begins after each of them asked.
std::optional<PortHolder> FindPortHolder(const struct stat& device);

// The UUCP lock file of one opening: LCK..NAME in the lock folder, holding the PID in ASCII.
// Any thread, one opening at a time.
class PortLockFile {
  public:
    // Where lock files live; tests point it at a folder of their own. Read by Take only.
    static inline std::string Folder = "/run/lock";
    // Told, in one line, when a lock file cannot be taken and the port is used without one (a
    // folder planted at its path, a lock folder that cannot be written); a missing lock folder
    // is not told. Called on the thread that takes the lock. Empty: nothing is told.
    static inline std::function<void(const std::string&)> OnWarning;

    PortLockFile() = default;
    ~PortLockFile() { Release(); }
    PortLockFile(const PortLockFile&) = delete;
    PortLockFile& operator=(const PortLockFile&) = delete;

    // Takes the lock of the device at devicePath, replacing a stale one. False, with holder set,
    // when a live lock names another process. A folder that is missing or not writable leaves
    // the port without a lock file but is no reason to refuse it: true (see OnWarning).
    bool Take(const std::string& devicePath, PortHolder& holder);
    // Removes the lock file taken, if it still names this process.
    void Release();

  private:
    // The file that guards devicePath: LCK.. and the device's name.
    static std::string PathFor(const std::string& devicePath);

    std::string FPath; // empty while no lock file is held
};

} // namespace serial
