#include "flash/Report.h"

#include "flash/Json.h"

#include <algorithm>
#include <cstdio>

namespace korvo::flash {

namespace {

constexpr int kDefaultColumns = 80;
constexpr std::size_t kMaxPortWidth = 32;
constexpr int kBarWidth = 20;
// Terminal columns: the step's name, the record count ("123/456"), the elapsed time ("12:34").
constexpr std::size_t kStepWidth = 16;
constexpr std::size_t kCountWidth = 9;
constexpr std::size_t kElapsedWidth = 5;
constexpr int kTenths = 10;
// ANSI: back to the start of the line and clear it; n lines up.
constexpr char kClearLine[] = "\r\x1b[2K";

const char* StepName(TStep step) {
    switch (step) {
    case TStep::Identifying:
        return "identifying";
    case TStep::Asking:
        return "asking";
    case TStep::EnteringLoader:
        return "entering_loader";
    case TStep::Erasing:
        return "erasing";
    case TStep::Programming:
        return "programming";
    case TStep::Finishing:
        return "finishing";
    case TStep::Verifying:
        return "verifying";
    case TStep::Finished:
        return "finished";
    }
    return "";
}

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

const char* ResultName(TResult result) {
    switch (result) {
    case TResult::None:
        return "";
    case TResult::Updated:
        return "updated";
    case TResult::LeftAlone:
        return "left_alone";
    case TResult::Refused:
        return "refused";
    case TResult::Failed:
        return "failed";
    case TResult::Stopped:
        return "stopped";
    case TResult::Identified:
        return "identified";
    case TResult::InLoader:
        return "in_loader";
    }
    return "";
}

std::optional<std::string> BeforeVersion(const TPortJob& job) {
    if (job.WasInLoader())
        return std::string("loader");
    if (job.VersionBefore())
        return VersionText(*job.VersionBefore());
    return std::nullopt;
}

std::optional<std::string> AfterVersion(const TPortJob& job) {
    if (job.VersionAfter())
        return VersionText(*job.VersionAfter());
    return std::nullopt;
}

std::string Elapsed(double seconds) {
    const long whole = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Code points, as a terminal mostly counts its columns.
std::size_t Width(const std::string& text) {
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
    const std::size_t keep = width > 3 ? width - 3 : 0;
    for (const char c : text) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && shown++ == keep)
            break;
        cut += c;
    }
    return cut + std::string("...").substr(0, width - std::min(width, keep));
}

// The last width code points of text, "..." in front of a cut text: a port's name differs at
// its end.
std::string CutFront(const std::string& text, std::size_t width) {
    const std::size_t total = Width(text);
    if (total <= width || width <= 3)
        return CutEnd(text, width);
    std::size_t skip = total - (width - 3);
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        if (starts && skip-- == 0)
            break;
    }
    return "..." + text.substr(at);
}

std::string Pad(const std::string& text, std::size_t width) {
    const std::size_t shown = Width(text);
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

int Tenth(const TPortJob& job) {
    const int records = job.Records();
    return records > 0 ? std::max(0, job.Record()) * kTenths / records : 0;
}

bool HasRecords(TStep step) {
    return step == TStep::Erasing || step == TStep::Programming || step == TStep::Finishing ||
           step == TStep::Verifying;
}

// The records programmed so far: the index of the record under way, all of them once past.
int RecordsDone(const TPortJob& job) {
    if (job.Step() == TStep::Finishing || job.Step() == TStep::Verifying)
        return job.Records();
    return std::max(0, job.Record());
}

// A plain line's text for the step a job has reached.
std::string StepLine(const TPortJob& job) {
    switch (job.Step()) {
    case TStep::EnteringLoader:
        return "runs " + VersionText(job.VersionBefore().value_or(0)) + "; entering its loader";
    case TStep::Erasing:
        return job.WasInLoader() ? "answers from its loader; erasing" : "erasing";
    case TStep::Programming:
        return "programming " + std::to_string(job.Records()) + " records";
    case TStep::Verifying:
        return "programmed; verifying the version after the restart";
    default:
        return StepText(job.Step());
    }
}

} // namespace

std::string ResultText(const TPortJob& job) {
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
        return job.Detail().empty() ? text : text + "; " + job.Detail();
    }
    case TResult::InLoader:
        return "answers from its loader: no firmware runs";
    }
    return {};
}

TReporter::TReporter(TOutputMode mode, std::ostream& out, std::function<TTerminalSize()> size,
                     bool identify)
    : FMode(mode), FOut(out), FSize(std::move(size)), FIdentify(identify) {}

void TReporter::Update(const TJobs& jobs) {
    FShown.resize(jobs.size());
    if (FMode == TOutputMode::Terminal)
        UpdateTerminal(jobs);
    else
        UpdateLines(jobs);
}

void TReporter::Emit(const TPortJob& job, const char* event) {
    const TResult result = job.Result();
    const bool failure = result == TResult::Failed || result == TResult::Stopped;
    TJsonObject object;
    object.Add("event", event).Add("port", job.Port()).Add("step", StepName(job.Step()));
    if (HasRecords(job.Step()))
        object.Add("record", RecordsDone(job)).Add("records", job.Records());
    else
        object.AddNull("record").AddNull("records");
    if (result == TResult::None)
        object.AddNull("result");
    else
        object.Add("result", ResultName(result));
    object.Add("version_before", BeforeVersion(job))
        .Add("version_after", AfterVersion(job))
        .Add("status", job.Status())
        .AddSeconds("elapsed", job.ElapsedSeconds());
    if (failure)
        object.Add("failure", job.Detail());
    else
        object.AddNull("failure");
    if (!failure && !job.Detail().empty())
        object.Add("note", job.Detail());
    else
        object.AddNull("note");
    object.Add("left_mid_programming", job.LeftMidProgramming());
    FOut << object.Text() << '\n';
}

void TReporter::UpdateLines(const TJobs& jobs) {
    bool wrote = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const TPortJob& job = *jobs[i];
        TShown& shown = FShown[i];
        if (shown.ResultShown)
            continue;
        if (job.Done()) {
            shown.ResultShown = true;
            wrote = true;
            if (FMode == TOutputMode::Json)
                Emit(job, "result");
            else
                FOut << job.Port() << ": " << ResultText(job) << " ("
                     << Elapsed(job.ElapsedSeconds()) << ")\n";
            continue;
        }
        if (!shown.StepShown || shown.Step != job.Step()) {
            shown.StepShown = true;
            shown.Step = job.Step();
            wrote = true;
            if (FMode == TOutputMode::Json)
                Emit(job, "step");
            else
                FOut << job.Port() << ": " << StepLine(job) << '\n';
        }
        if (job.Step() == TStep::Programming && Tenth(job) > shown.Tenth) {
            shown.Tenth = Tenth(job);
            wrote = true;
            if (FMode == TOutputMode::Json)
                Emit(job, "progress");
            else
                FOut << job.Port() << ": programming record " << job.Record() + 1 << " of "
                     << job.Records() << " (" << shown.Tenth * kTenths << " %)\n";
        }
    }
    if (wrote)
        FOut.flush();
}

// What a terminal line shows of a job between its port and its elapsed time.
std::string TReporter::TerminalBody(const TPortJob& job) const {
    if (job.Done())
        return ResultText(job);
    std::string body = Pad(StepText(job.Step()), kStepWidth);
    if (!HasRecords(job.Step()) || job.Records() <= 0)
        return body;
    const int done = RecordsDone(job);
    const int filled = done * kBarWidth / job.Records();
    // The record under way counts from 1 while programming.
    const int shown = job.Step() == TStep::Programming ? std::min(done + 1, job.Records()) : done;
    const std::string count = std::to_string(shown) + "/" + std::to_string(job.Records());
    return body + std::string(kCountWidth - std::min(kCountWidth, count.size()), ' ') + count +
           " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
}

void TReporter::UpdateTerminal(const TJobs& jobs) {
    bool changed = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const TPortJob& job = *jobs[i];
        TShown& shown = FShown[i];
        const int record = job.Record();
        if (!shown.StepShown || shown.Step != job.Step() || shown.Record != record ||
            shown.ResultShown != job.Done()) {
            shown.StepShown = true;
            shown.Step = job.Step();
            shown.Record = record;
            shown.ResultShown = job.Done();
            changed = true;
        }
    }
    const Clock::time_point now = Clock::now();
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - FLastDraw);
    const bool due = since.count() >= (changed ? kRedrawMinMs : kRedrawMaxMs);
    if (FPaused || !due)
        return;
    FLastDraw = now;
    const TTerminalSize size = FSize ? FSize() : TTerminalSize{};
    if (FLinesDrawn == 0 && size.Rows > 0 && jobs.size() >= static_cast<std::size_t>(size.Rows)) {
        FMode = TOutputMode::Plain;
        UpdateLines(jobs);
        return;
    }
    const int columns = size.Columns > 0 ? size.Columns : kDefaultColumns;
    std::size_t portWidth = 4;
    for (const auto& job : jobs)
        portWidth = std::max(portWidth, std::min(kMaxPortWidth, Width(job->Port())));
    portWidth = std::min<std::size_t>(portWidth, static_cast<std::size_t>(columns) / 3);
    std::vector<std::string> bodies;
    std::size_t bodyWidth = kStepWidth + kCountWidth + kBarWidth + 3;
    for (const auto& job : jobs) {
        bodies.push_back(TerminalBody(*job));
        bodyWidth = std::max(bodyWidth, Width(bodies.back()));
    }
    // The line never reaches the last column, so that no terminal wraps it.
    const std::size_t room = static_cast<std::size_t>(columns) - 1;
    const std::size_t fixed = portWidth + 2 + 2 + kElapsedWidth;
    bodyWidth = std::min(bodyWidth, room > fixed ? room - fixed : 0);
    std::string text;
    if (FLinesDrawn > 0)
        text += "\x1b[" + std::to_string(FLinesDrawn) + "A";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string line = Pad(CutFront(jobs[i]->Port(), portWidth), portWidth) + "  " +
                                 Pad(CutEnd(bodies[i], bodyWidth), bodyWidth) + "  " +
                                 Elapsed(jobs[i]->ElapsedSeconds());
        text += kClearLine + CutEnd(line, room) + "\n";
    }
    FLinesDrawn = jobs.size();
    FOut << text;
    FOut.flush();
}

void TReporter::Pause() {
    FPaused = true;
}

void TReporter::Resume() {
    FPaused = false;
    FLinesDrawn = 0;
    FLastDraw = {};
}

void TReporter::Summary(const TJobs& jobs, int exitStatus, bool interrupted) {
    FShown.resize(jobs.size());
    std::vector<std::string> midProgramming;
    for (const auto& job : jobs)
        if (job->LeftMidProgramming())
            midProgramming.push_back(job->Port());

    if (FMode != TOutputMode::Terminal)
        UpdateLines(jobs);
    if (FMode == TOutputMode::Json) {
        const auto count = [&](TResult result) {
            return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [&](const auto& job) {
                return job->Result() == result;
            }));
        };
        TJsonObject object;
        object.Add("event", "summary")
            .Add("exit_status", exitStatus)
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
        FLastDraw = {};
        FPaused = false;
        UpdateTerminal(jobs);
    }
    std::size_t portWidth = 4;
    for (const auto& job : jobs)
        portWidth = std::max(portWidth, Width(job->Port()));
    FOut << '\n'
         << Pad("PORT", portWidth) << "  " << Pad(FIdentify ? "VERSION" : "BEFORE", 8)
         << (FIdentify ? "" : Pad("AFTER", 8)) << Pad("TIME", 7) << "RESULT\n";
    for (const auto& job : jobs) {
        FOut << Pad(job->Port(), portWidth) << "  " << Pad(BeforeVersion(*job).value_or("-"), 8);
        if (!FIdentify)
            FOut << Pad(AfterVersion(*job).value_or("-"), 8);
        FOut << Pad(Elapsed(job->ElapsedSeconds()), 7) << ResultText(*job) << '\n';
    }
    if (interrupted) {
        FOut << "\nInterrupted.";
        if (midProgramming.empty()) {
            FOut << " No module was left mid-programming.\n";
        } else {
            FOut << " Left mid-programming (in their loader, where the next update finds them):";
            for (const std::string& port : midProgramming)
                FOut << ' ' << port;
            FOut << '\n';
        }
    }
    FOut << "exit status " << exitStatus << '\n';
    FOut.flush();
}

} // namespace korvo::flash
