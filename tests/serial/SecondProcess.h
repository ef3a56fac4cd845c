// A second process on a test's pseudo-terminal, forked from the test: another program holding
// the port, or reading from it behind the component's back.
#pragma once

#include <sys/types.h>
#include <vector>

namespace serialtest {

class SecondProcess {
  public:
    // The program name the process runs under, as /proc/PID/comm shows it.
    static constexpr const char* kName = "korvo-holder";

    // The process keeps the descriptors in keep and closes every other one, so that it holds
    // exactly what it is given. It takes the flock of flockFd when that is not -1, and reads
    // from stealFd when told to. Returns once the process is ready.
    explicit SecondProcess(std::vector<int> keep = {}, int flockFd = -1, int stealFd = -1);
    // Kills and reaps the process.
    ~SecondProcess() { Stop(); }
    SecondProcess(const SecondProcess&) = delete;
    SecondProcess& operator=(const SecondProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // Has the process read everything that stealFd holds; returns how many bytes it took.
    int Steal();

  private:
    void Stop();

    pid_t FPid = -1;
    int FCommands = -1; // write end
    int FReplies = -1;  // read end
};

// The PID of a process that has ended and been reaped.
pid_t EndedProcessId();

} // namespace serialtest
