// What a run shows of its jobs: on a terminal one line per port redrawn in place, elsewhere a
// plain line at each step and every tenth of the records, or JSON Lines; then a summary. Main
// thread; it only reads the jobs.
#pragma once

#include "flash/Json.h"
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

// A block of lines at the bottom of a terminal, redrawn in place. A block taller than the screen,
// or a screen made narrower or lower than it was at the last draw (where the terminal may have
// wrapped or scrolled the old lines), cannot be redrawn: Draw then returns false and the caller
// goes on with plain lines.
class TTerminalBlock {
  public:
    // A line: the port's column (cut at its front), the body (cut at its end), and a short tail.
    struct TLine {
        std::string Port;
        std::string Body;
        std::string Tail;
    };

    TTerminalBlock(std::ostream& out, std::function<TTerminalSize()> size);
    bool Draw(const std::vector<TLine>& lines);
    // The next Draw starts a new block below whatever was written meanwhile.
    void Detach() { FLinesDrawn = 0; }

  private:
    std::ostream& FOut;
    std::function<TTerminalSize()> FSize;
    std::size_t FLinesDrawn = 0; // lines of the block to go back over
    TTerminalSize FDrawnSize;
};

class TReporter {
  public:
    // size: the terminal's size now; used in Terminal mode only. image: the image the jobs
    // program, named on every result; null when the jobs only identify (and the summary then
    // has no version after).
    TReporter(TOutputMode mode, std::ostream& out, std::function<TTerminalSize()> size,
              const TLoadedImage* image);

    // The station named in every result (JSON); empty: none.
    void SetStation(const std::string& station) { FStation = station; }
    // After every turn of the main loop: whatever changed since the last call. On a terminal the
    // block is redrawn when something changed, at most every kRedrawMinMs, and at least every
    // kRedrawMaxMs for the elapsed times.
    void Update(const TJobs& jobs);
    // Plain lines or JSON only: the events of each job since the last call. A slot may be empty,
    // and may hold a new job from one call to the next (a station's next module).
    void UpdateLines(const std::vector<const TPortJob*>& jobs);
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
        const TPortJob* Job = nullptr;
        std::size_t Steps = 0; // of Job->Steps()
        int Tenth = 0;
        int Pass = 0; // of the tenth shown
        int Record = -1;
        TStep Step = TStep::Identifying;
        bool ResultShown = false;
    };

    void UpdateTerminal(const TJobs& jobs);
    // pass: the programming pass the event belongs to.
    TJsonObject Event(const TPortJob& job, const char* event, TStep step, int pass) const;

    TOutputMode FMode;
    std::ostream& FOut;
    const TLoadedImage* FImage;
    std::string FStation;
    TTerminalBlock FBlock;
    std::vector<TShown> FShown;
    bool FPaused = false;
    Clock::time_point FLastDraw{};
};

// One line that says how a job ended, as the reports show it.
std::string ResultText(const TPortJob& job);
// The passes and the requests sent again in each, once any was: "pass 2, sent again: 7, 0";
// empty otherwise.
std::string ResendsText(const TPortJob& job);
// What a terminal line shows of a job between its port and its elapsed time.
std::string TerminalBody(const TPortJob& job);
// "12:34" minutes and seconds.
std::string Elapsed(double seconds);
// Pads text with blanks to width code points.
std::string Pad(const std::string& text, std::size_t width);

} // namespace korvo::flash
