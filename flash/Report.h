// What a run shows of its jobs: on a terminal one line per port redrawn in place, elsewhere a
// plain line at each step and every tenth of the records, or JSON Lines; then a summary. Main
// thread; it only reads the jobs.
#pragma once

#include "flash/PortJob.h"

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::flash {

enum class TOutputMode { Terminal, Plain, Json };

// A terminal's size in characters; 0 where unknown.
struct TTerminalSize {
    int Columns = 0;
    int Rows = 0;
};

using TJobs = std::vector<std::unique_ptr<TPortJob>>;

class TReporter {
  public:
    // size: the terminal's size now; used in Terminal mode only. A terminal with fewer rows than
    // ports gets plain lines, as a block taller than the screen cannot be redrawn. identify: the
    // jobs only identify, so the summary has no version after.
    TReporter(TOutputMode mode, std::ostream& out, std::function<TTerminalSize()> size,
              bool identify);

    // After every turn of the main loop: whatever changed since the last call. On a terminal the
    // block is redrawn when something changed, at most every kRedrawMinMs, and at least every
    // kRedrawMaxMs for the elapsed times.
    void Update(const TJobs& jobs);
    // A question is about to be asked below the block: no redraws until Resume, which starts a
    // new block under the answer.
    void Pause();
    void Resume();
    // The final table (or the summary object) with the exit status.
    void Summary(const TJobs& jobs, int exitStatus, bool interrupted);

    static constexpr int kRedrawMinMs = 100;
    static constexpr int kRedrawMaxMs = 500;

  private:
    using Clock = std::chrono::steady_clock;
    // What was last shown of a job.
    struct TShown {
        TStep Step = TStep::Identifying;
        bool StepShown = false;
        int Tenth = 0;
        int Record = -1;
        bool ResultShown = false;
    };

    void UpdateLines(const TJobs& jobs);
    void UpdateTerminal(const TJobs& jobs);
    void Emit(const TPortJob& job, const char* event);
    std::string TerminalBody(const TPortJob& job) const;

    TOutputMode FMode;
    std::ostream& FOut;
    std::function<TTerminalSize()> FSize;
    bool FIdentify;
    std::vector<TShown> FShown;
    std::size_t FLinesDrawn = 0; // terminal: lines of the block to go back over
    bool FPaused = false;
    Clock::time_point FLastDraw{};
};

// One line that says how a job ended, as the reports show it.
std::string ResultText(const TPortJob& job);

} // namespace korvo::flash
