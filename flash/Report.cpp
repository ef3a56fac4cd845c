/*
 * Turns the state of the port jobs into output by looking at the jobs on each call and comparing
 * them with what was last shown. Update picks the path by mode: UpdateTerminal composes a line per
 * job for TTerminalBlock to redraw, while UpdateLines writes the steps, tenths and results not yet
 * written. Both keep their notes in FShown, one per slot, so that a terminal that cannot be
 * redrawn can go over to plain lines midway. Summary belongs at the end of a run, as it first
 * brings the output up to date. Text is measured in code points, not bytes, to keep the columns
 * aligned.
 */
#include "flash/Report.h"

#include <algorithm>
#include <cstdio>

namespace korvo::flash {

namespace {

// Used when the terminal's width is unknown.
constexpr int kDefaultColumns = 80;
// Applies to the redrawn block only; the summary table shows port names whole.
constexpr std::size_t kMaxPortWidth = 32;
// The width of the heading PORT in the summary table.
constexpr std::size_t kMinPortWidth = 4;
constexpr int kBarWidth = 20;
// Terminal columns: the step's name, the record count ("123/456"), the elapsed time ("12:34").
constexpr std::size_t kStepWidth = 16;
// Holds four digits on each side, as in "1234/5678"; a longer count is not cut but pushes the bar
// to the right.
constexpr std::size_t kCountWidth = 9;
constexpr std::size_t kElapsedWidth = 5;
// ANSI: back to the start of the line and clear it.
constexpr char kClearLine[] = "\r\x1b[2K";

// Friendlier words for two steps, for people only: the JSON events take StepName for every step,
// so a change here does not reach them.
const char* StepText(TStep step) {
    switch (step) {
    case TStep::Asking:
        return "waiting for the answer";
    case TStep::EnteringLoader:
        return "entering loader";
    default:
        return StepName(step);
    }
}

// Code points, as a terminal mostly counts its columns.
std::size_t Width(const std::string& text) {
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Counting the
    // others counts characters: "é" is two bytes but one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first width code points of text, "..." ending a cut text.
std::string CutEnd(const std::string& text, std::size_t width) {
    if (Width(text) <= width)
        return text;
    std::string cut;
    std::size_t shown = 0;
    // Room for the dots comes out of width: 10 keeps 7 code points. At 3 or less nothing of the
    // text is kept.
    const std::size_t keep = width > 3 ? width - 3 : 0;
    for (const char c : text) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // Only a byte that starts a code point is counted or can end the loop, so a character of
        // several bytes is never split.
        if (starts && shown++ == keep)
            break;
        cut += c;
    }
    // Three dots normally, fewer when width is below 3: a width of 2 gives "..", and 0 gives an
    // empty text.
    return cut + std::string("...").substr(0, width - std::min(width, keep));
}

// The last width code points of text, "..." in front of a cut text: a port's name differs at
// its end.
std::string CutFront(const std::string& text, std::size_t width) {
    const std::size_t total = Width(text);
    // With no room for text beside the dots, CutEnd gives the dots alone, and the subtraction
    // below cannot wrap.
    if (total <= width || width <= 3)
        return CutEnd(text, width);
    // Code points to drop from the front. "/dev/ttyUSB0" has 12; for a width of 8 it drops 7 and
    // gives "...yUSB0".
    std::size_t skip = total - (width - 3);
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        if (starts && skip-- == 0)
            break;
    }
    return "..." + text.substr(at);
}

// The steps that show a record count: a bar on the terminal, numbers instead of nulls in the JSON
// events.
bool HasRecords(TStep step) {
    return step == TStep::Erasing || step == TStep::Programming || step == TStep::Finishing ||
           step == TStep::Verifying;
}

// The records programmed so far: the index of the record under way (never past the count), all
// of them once past.
int RecordsDone(const TPortJob& job) {
    if (job.Step() == TStep::Finishing || job.Step() == TStep::Verifying)
        return job.Records();
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    return std::clamp(job.Record(), 0, std::max(0, job.Records()));
}

// The records programmed as the job reached step: none before programming, all after it.
int RecordsAtStep(const TPortJob& job, TStep step) {
    // Goes by the step asked about, not by the job's present one: UpdateLines may write a step
    // after the job has moved on, and the present record would then belong to a later step.
    return step == TStep::Finishing || step == TStep::Verifying ? job.Records() : 0;
}

// A plain line's text for a step the job has reached in pass.
std::string StepLine(const TPortJob& job, TStep step, int pass) {
    switch (step) {
    case TStep::EnteringLoader:
        return "runs " + VersionText(job.VersionBefore().value_or(0)) + "; entering its loader";
    case TStep::Erasing:
        if (pass > 1) {
            const std::vector<std::int32_t> resends = job.PassResends();
            // Passes count from 1 and the list from 0, so pass 2 looks at entry 0, the pass before
            // it: "7 sent again in pass 1; erasing for pass 2". Without such an entry the text
            // names the new pass alone.
            const auto previous = static_cast<std::size_t>(pass - 2);
            std::string text = "erasing for pass " + std::to_string(pass);
            if (previous < resends.size())
                text = std::to_string(resends[previous]) + " sent again in pass " +
                       std::to_string(pass - 1) + "; " + text;
            return text;
        }
        return job.WasInLoader() ? "answers from its loader; erasing" : "erasing";
    case TStep::Programming:
        return "programming " + std::to_string(job.Records()) + " records";
    case TStep::Verifying:
        return "programmed; verifying the version after the restart";
    default:
        return StepText(step);
    }
}

} // namespace

std::string Elapsed(double seconds) {
    // Cuts off the fraction: 754.9 gives "12:34". Minutes are not carried into hours, so 3725
    // gives "62:05".
    const long whole = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string Pad(const std::string& text, std::size_t width) {
    const std::size_t shown = Width(text);
    // A text already wider than the column comes back whole; callers that need a fixed width cut
    // it first.
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

namespace {

// How the job ended, or its step while it runs.
std::string OutcomeText(const TPortJob& job) {
    switch (job.Result()) {
    case TResult::None:
        return StepText(job.Step());
    case TResult::Updated:
        return job.VersionAfter() ? "updated, now runs " + VersionText(*job.VersionAfter())
                                  : "updated (version not checked)";
    case TResult::LeftAlone:
        return "left alone: " + job.Detail();
    case TResult::Refused:
        return "refused: " + job.Detail();
    case TResult::Failed:
        return "FAILED: " + job.Detail();
    case TResult::Stopped:
        return job.Detail();
    case TResult::Identified: {
        std::string text = "runs firmware " + VersionText(job.VersionBefore().value_or(0));
        if (job.Status())
            text += ", status " + std::to_string(*job.Status());
        // An identified module may carry a detail as well; it follows the version and status after
        // a semicolon.
        return job.Detail().empty() ? text : text + "; " + job.Detail();
    }
    case TResult::InLoader:
        return "answers from its loader: no firmware runs";
    }
    return {};
}

} // namespace

std::string ResendsText(const TPortJob& job) {
    const std::vector<std::int32_t> resends = job.PassResends();
    // Also true for an empty list, so a job without passes gives an empty text too.
    if (std::all_of(resends.begin(), resends.end(), [](std::int32_t n) { return n == 0; }))
        return {};
    // Once one pass had resends every pass is listed, zeros included, so that a count's place
    // tells its pass.
    std::string counts;
    for (const std::int32_t count : resends)
        counts += (counts.empty() ? "" : ", ") + std::to_string(count);
    return "pass " + std::to_string(resends.size()) + ", sent again: " + counts;
}

std::string ResultText(const TPortJob& job) {
    std::string text = OutcomeText(job);
    // OutcomeText also serves a running job, but the resends are added only once the job is done
    // and its counts are final.
    if (const std::string resends = ResendsText(job); !resends.empty() && job.Done())
        text += " (" + resends + ")";
    return text;
}

std::string TerminalBody(const TPortJob& job) {
    if (job.Done())
        return ResultText(job);
    std::string body = Pad(StepText(job.Step()), kStepWidth);
    // Leaving here when there are no records also keeps the bar's division below from dividing by
    // zero.
    if (!HasRecords(job.Step()) || job.Records() <= 0)
        return body;
    const int done = RecordsDone(job);
    // Rounds down, so the bar is full only when all records are done: 122 of 456 fills 2440 / 456
    // = 5 of the 20 places. RecordsDone stays within the count, so neither part of the bar gets a
    // negative length.
    const int filled = done * kBarWidth / job.Records();
    // The record under way counts from 1 while programming.
    const int shown = job.Step() == TStep::Programming ? std::min(done + 1, job.Records()) : done;
    const std::string count = std::to_string(shown) + "/" + std::to_string(job.Records());
    // Right-aligns the count: "123/456" gets two blanks in front. The min keeps the unsigned
    // difference from wrapping for a count longer than the column.
    body += std::string(kCountWidth - std::min(kCountWidth, count.size()), ' ') + count + " [" +
            std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
    if (const std::string resends = ResendsText(job); !resends.empty())
        body += "  " + resends;
    return body;
}

TTerminalBlock::TTerminalBlock(std::ostream& out, std::function<TTerminalSize()> size)
    : FOut(out), FSize(std::move(size)) {}

bool TTerminalBlock::Draw(const std::vector<TLine>& lines) {
    const TTerminalSize size = FSize ? FSize() : TTerminalSize{};
    // Each line ends with a line feed, so the cursor rests on a row below the block and the block
    // needs one row more than it has lines: 24 rows hold at most 23 lines.
    if (size.Rows > 0 && lines.size() >= static_cast<std::size_t>(size.Rows))
        return false;
    // An unknown size, 0, never counts as smaller. The check matters only while there are drawn
    // lines to go back over; after Detach a smaller screen is fine.
    const bool smaller = (size.Rows > 0 && size.Rows < FDrawnSize.Rows) ||
                         (size.Columns > 0 && size.Columns < FDrawnSize.Columns);
    if (FLinesDrawn > 0 && smaller)
        return false;
    const int columns = size.Columns > 0 ? size.Columns : kDefaultColumns;
    std::size_t portWidth = kMinPortWidth;
    // The 3 are the blank and the two brackets around the bar. Starting from this width, 48, keeps
    // the elapsed times in place while shorter bodies come and go.
    std::size_t bodyWidth = kStepWidth + kCountWidth + kBarWidth + 3;
    for (const TLine& line : lines) {
        portWidth = std::max(portWidth, std::min(kMaxPortWidth, Width(line.Port)));
        bodyWidth = std::max(bodyWidth, Width(line.Body));
    }
    // The port takes a third of the line at most, 26 of 80 columns, and leaves the rest to the
    // body.
    portWidth = std::min<std::size_t>(portWidth, static_cast<std::size_t>(columns) / 3);
    // The line never reaches the last column, so that no terminal wraps it.
    const std::size_t room = static_cast<std::size_t>(columns) - 1;
    // The port, two gaps of two blanks and the time. With 80 columns and a port of 12 that is 21,
    // which leaves 79 - 21 = 58 for the body; a terminal too narrow for these leaves it 0.
    const std::size_t fixed = portWidth + 2 + 2 + kElapsedWidth;
    bodyWidth = std::min(bodyWidth, room > fixed ? room - fixed : 0);
    std::string text;
    // Moves the cursor up to the block's first line. It must be left out for a new block, since
    // terminals take a count of 0 as 1 and would climb over the line above.
    if (FLinesDrawn > 0)
        text += "\x1b[" + std::to_string(FLinesDrawn) + "A";
    for (const TLine& line : lines) {
        const std::string shown = Pad(CutFront(line.Port, portWidth), portWidth) + "  " +
                                  Pad(CutEnd(line.Body, bodyWidth), bodyWidth) + "  " + line.Tail;
        // Clearing first removes what a longer old line left behind. The last cut holds the line
        // within room even when the tail outgrows its column, as "100:00" does.
        text += kClearLine + CutEnd(shown, room) + "\n";
    }
    // Kept for the next call: how far to climb, and the size to compare with.
    FLinesDrawn = lines.size();
    FDrawnSize = size;
    FOut << text;
    FOut.flush();
    return true;
}

TReporter::TReporter(TOutputMode mode, std::ostream& out, std::function<TTerminalSize()> size,
                     const TLoadedImage* image)
    : FMode(mode), FOut(out), FImage(image), FBlock(out, std::move(size)) {}

void TReporter::Update(const TJobs& jobs) {
    if (FMode == TOutputMode::Terminal) {
        UpdateTerminal(jobs);
        return;
    }
    // UpdateLines takes plain pointers, as its slots may be empty; the jobs passed here are also
    // used by UpdateTerminal, which needs every one to be set.
    std::vector<const TPortJob*> slots;
    for (const auto& job : jobs)
        slots.push_back(job.get());
    UpdateLines(slots);
}

// Builds the object for all three kinds of event. Only step, pass and the step's record count
// belong to the event; the result, versions and elapsed time are the job's as of now.
TJsonObject TReporter::Event(const TPortJob& job, const char* event, TStep step, int pass) const {
    const TResult result = job.Result();
    const bool failure = result == TResult::Failed || result == TResult::Stopped;
    TJsonObject object = TJsonObject::Event(event);
    object.Add("port", job.Port()).Add("step", StepName(step)).Add("pass", pass);
    // A "step" event gives the count as the step began, a "progress" event the count so far. The
    // "result" event comes with the step Finished and so has nulls here.
    if (HasRecords(step))
        object
            .Add("record",
                 std::string(event) == "step" ? RecordsAtStep(job, step) : RecordsDone(job))
            .Add("records", job.Records());
    else
        object.AddNull("record").AddNull("records");
    if (result == TResult::None)
        object.AddNull("result");
    else
        object.Add("result", ResultName(result));
    object.Add("version_before", BeforeVersionText(job))
        .Add("version_after", AfterVersionText(job))
        .Add("status", job.Status())
        .AddSeconds("elapsed", job.ElapsedSeconds());
    // The job's detail goes into one of two fields: failure when it failed or was stopped, note
    // otherwise. The other one is null, so both keys are present in every event.
    if (failure)
        object.Add("failure", job.Detail());
    else
        object.AddNull("failure");
    if (!failure && !job.Detail().empty())
        object.Add("note", job.Detail());
    else
        object.AddNull("note");
    object.Add("left_mid_programming", job.LeftMidProgramming());
    // Fields that describe the finished job as a whole; events of a running job go without them.
    if (result != TResult::None) {
        object.Add("resends", job.PassResends());
        if (FImage)
            object.Add("image_version", FImage->VersionText)
                .Add("image_build_time", FImage->BuildTime)
                .Add("image_sha256", FImage->Sha256);
        object.Add("adapter_by_id", job.Adapter().ById).Add("adapter_serial", job.Adapter().Serial);
        if (!FStation.empty())
            object.Add("station", FStation);
    }
    return object;
}

void TReporter::UpdateLines(const std::vector<const TPortJob*>& jobs) {
    // Grows but does not shrink, so a call with fewer slots does not forget what was shown of the
    // others.
    if (FShown.size() < jobs.size())
        FShown.resize(jobs.size());
    const bool json = FMode == TOutputMode::Json;
    bool wrote = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i])
            continue;
        const TPortJob& job = *jobs[i];
        TShown& shown = FShown[i];
        // A new job in the slot starts afresh, or its first steps would be taken as already
        // written.
        if (shown.Job != &job)
            shown = TShown{.Job = &job};
        if (shown.ResultShown)
            continue;
        const std::string port = VisibleText(job.Port());
        const std::vector<TStep>& steps = job.Steps();
        // Writes every step since the last call, in order, even when the job passed several
        // between two calls. Each goes with the pass it was reached in, not the present one.
        for (; shown.Steps < steps.size(); ++shown.Steps) {
            const TStep step = steps[shown.Steps];
            const int pass = job.StepPasses()[shown.Steps];
            // The end of a job is told by the result below, not by a step line.
            if (step == TStep::Finished)
                break;
            wrote = true;
            if (json)
                FOut << Event(job, "step", step, pass).Text() << '\n';
            else
                FOut << port << ": " << StepLine(job, step, pass) << '\n';
        }
        if (shown.Pass != job.Pass()) { // another pass counts its tenths afresh
            shown.Pass = job.Pass();
            shown.Tenth = 0;
        }
        // One line for the highest tenth reached: a jump from the second to the fifth gives a
        // single line.
        if (job.Step() == TStep::Programming && job.Tenth() > shown.Tenth) {
            shown.Tenth = job.Tenth();
            wrote = true;
            if (json)
                FOut << Event(job, "progress", TStep::Programming, job.Pass()).Text() << '\n';
            else
                FOut << port << ": programming record " << std::min(job.Record() + 1, job.Records())
                     << " of " << job.Records() << " (" << shown.Tenth * (100 / TPortJob::kTenths)
                     << " %" << (job.Pass() > 1 ? ", pass " + std::to_string(job.Pass()) : "")
                     << ")\n";
        }
        // Comes after the steps, so that the result is the job's last line; ResultShown then keeps
        // later calls from repeating it.
        if (job.Done()) {
            shown.ResultShown = true;
            wrote = true;
            if (json)
                FOut << Event(job, "result", TStep::Finished, job.Pass()).Text() << '\n';
            else
                FOut << port << ": " << ResultText(job) << " (" << Elapsed(job.ElapsedSeconds())
                     << ")\n";
        }
    }
    // A quiet turn of the main loop does not touch the stream.
    if (wrote)
        FOut.flush();
}

void TReporter::UpdateTerminal(const TJobs& jobs) {
    FShown.resize(jobs.size());
    bool changed = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const TPortJob& job = *jobs[i];
        TShown& shown = FShown[i];
        if (shown.Job != &job || shown.Step != job.Step() || shown.Record != job.Record() ||
            shown.ResultShown != job.Done()) {
            // The steps so far count as shown, so that plain lines, should Draw fail below, go on
            // from here rather than retell the job from its start.
            shown = TShown{.Job = &job,
                           .Steps = job.Steps().size(),
                           .Tenth = job.Tenth(),
                           .Record = job.Record(),
                           .Step = job.Step(),
                           .ResultShown = job.Done()};
            changed = true;
        }
    }
    const Clock::time_point now = Clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - FLastDraw);
    // With a change 100 ms since the last draw are enough; without one the block waits for 500 ms,
    // which still keeps the elapsed times moving.
    const bool due = since.count() >= (changed ? kRedrawMinMs : kRedrawMaxMs);
    // The notes above are kept up even while paused; only the drawing is held back.
    if (FPaused || !due)
        return;
    FLastDraw = now;
    std::vector<TTerminalBlock::TLine> lines;
    for (const auto& job : jobs)
        lines.push_back(
            {VisibleText(job->Port()), TerminalBody(*job), Elapsed(job->ElapsedSeconds())});
    // The change to plain lines is for good: nothing sets the mode back. The call to Update then
    // takes the line path, so this cannot recurse again.
    if (!FBlock.Draw(lines)) {
        FMode = TOutputMode::Plain;
        Update(jobs);
    }
}

// Holds back the terminal block only; plain lines and JSON events do not look at FPaused.
void TReporter::Pause() {
    FPaused = true;
}

void TReporter::Resume() {
    FPaused = false;
    // Without this the next draw would climb over the question and its answer and overwrite them.
    FBlock.Detach();
    // Makes the last draw count as long past, so that the next Update draws at once.
    FLastDraw = {};
}

void TReporter::Summary(const TJobs& jobs, int exitStatus, bool interrupted) {
    std::vector<std::string> midProgramming;
    for (const auto& job : jobs)
        if (job->LeftMidProgramming())
            midProgramming.push_back(job->Port());

    // Writes the steps and results since the last call, so that they stand before the summary.
    if (FMode != TOutputMode::Terminal)
        Update(jobs);
    if (FMode == TOutputMode::Json) {
        // A job without a result is counted in ports but under none of the results, so the counts
        // may add up to less than ports.
        const auto count = [&](TResult result) {
            return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [&](const auto& job) {
                return job->Result() == result;
            }));
        };
        TJsonObject object = TJsonObject::Event("summary");
        object.Add("exit_status", exitStatus)
            .Add("interrupted", interrupted)
            .Add("ports", static_cast<int>(jobs.size()));
        for (const TResult result :
             {TResult::Updated, TResult::LeftAlone, TResult::Refused, TResult::Failed,
              TResult::Stopped, TResult::Identified, TResult::InLoader})
            object.Add(ResultName(result), count(result));
        object.Add("left_mid_programming", midProgramming);
        FOut << object.Text() << '\n';
        FOut.flush();
        return;
    }

    if (FMode == TOutputMode::Terminal) {
        // Forces a last draw with the final states, even right after another one or while paused.
        // Should it fail, the mode becomes plain and the table below follows all the same.
        FLastDraw = {};
        FPaused = false;
        UpdateTerminal(jobs);
    }
    std::size_t portWidth = kMinPortWidth;
    for (const auto& job : jobs)
        portWidth = std::max(portWidth, Width(VisibleText(job->Port())));
    // Without an image nothing was programmed: the table then has one version column, and the rows
    // below must leave out the same column as the heading.
    const bool identify = FImage == nullptr;
    FOut << '\n'
         << Pad("PORT", portWidth) << "  " << Pad(identify ? "VERSION" : "BEFORE", 8)
         << (identify ? "" : Pad("AFTER", 8)) << Pad("TIME", 7) << "RESULT\n";
    for (const auto& job : jobs) {
        FOut << Pad(VisibleText(job->Port()), portWidth) << "  "
             << Pad(BeforeVersionText(*job).value_or("-"), 8);
        if (!identify)
            FOut << Pad(AfterVersionText(*job).value_or("-"), 8);
        FOut << Pad(Elapsed(job->ElapsedSeconds()), 7) << ResultText(*job) << '\n';
    }
    if (interrupted) {
        FOut << "\nInterrupted.";
        if (midProgramming.empty()) {
            FOut << " No module was left mid-programming.\n";
        } else {
            FOut << " Left mid-programming (in their loader, where the next update finds them):";
            for (const std::string& port : midProgramming)
                FOut << ' ' << VisibleText(port);
            FOut << '\n';
        }
    }
    FOut << "exit status " << exitStatus << '\n';
    FOut.flush();
}

} // namespace korvo::flash
