/*
 * Builds the texts that identify a run and keeps the CSV report. TReportFile stores only the path
 * and the station; each write opens the file anew, so Open is a trial write without a line, and
 * Append makes one row from a finished job. A failed write comes back as false with a reason,
 * which the caller can pass to TellLostRecord.
 */
#include "flash/RecordFiles.h"

#include "flash/Json.h"
#include "korvo/Version.h"
#include "tools/Files.h"

#include <cstdio>
#include <cstring>

namespace korvo::flash {

std::string ImageIdentityText(const TLoadedImage& image) {
    return image.VersionText + ", built " + image.BuildTime + ", sha256 " + image.Sha256;
}

std::string LogRunHeader(const TLoadedImage* image, const std::string& port,
                         const std::string& station) {
    std::string line = "# " + UtcTimeText(std::chrono::system_clock::now()) + " korvo-flash " +
                       kProgramVersion + " run starts on " + VisibleText(port) + ", station " +
                       VisibleText(station);
    // A null image, as for identify, leaves the image part out.
    return image ? line + "; image " + ImageIdentityText(*image) : line;
}

// The date is local time, so a port's file changes at local midnight; the run header above uses
// UTC.
std::string DayLogPath(const std::string& folder, const std::string& port,
                       std::chrono::system_clock::time_point when) {
    return files::Join(folder, SafeFileName(port) + "_" + LocalTimeText(when, "%Y-%m-%d") + ".log");
}

const char* const TReportFile::kHeader =
    "time,station,port,adapter_serial,image_version,image_sha256,version_before,version_after,"
    "result,failure,seconds,reason,passes,resends\n";

// Text with a comma, a quote or a line break is put in quotes, and quotes inside are doubled:
// a,"b" becomes "a,""b""". Other text stays as it is.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

bool TReportFile::Open(const std::string& path, const std::string& station, std::string& error) {
    FPath = path;
    FStation = station;
    // Writing no line still opens the file and gives a new one its header, which shows whether it
    // can be written.
    if (Write({}, error))
        return true;
    FPath.clear();
    return false;
}

// A file opened anew, with the header when it is new, and line in one write.
bool TReportFile::Write(const std::string& line, std::string& error) {
    TAppendFile file;
    bool created = false;
    if (!file.Open(FPath, created, error))
        return false;
    // Only the call that created the file writes the header, so runs that add to an existing
    // report do not repeat it.
    if (created && !file.Append(kHeader, error))
        return false;
    return line.empty() || file.Append(line, error);
}

bool TReportFile::Append(const TPortJob& job, const TLoadedImage& image, std::string& error) {
    // The failure column is filled for these two results only; the reason column holds the same
    // detail for every result.
    const bool failure = job.Result() == TResult::Failed || job.Result() == TResult::Stopped;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", job.ElapsedSeconds());
    const std::vector<std::int32_t> resends = job.PassResends();
    // The order must match kHeader, column for column.
    const std::string fields[] = {UtcTimeText(job.EndTime()),
                                  FStation,
                                  VisibleText(job.Port()),
                                  job.Adapter().Serial,
                                  image.VersionText,
                                  image.Sha256,
                                  BeforeVersionText(job).value_or(""),
                                  AfterVersionText(job).value_or(""),
                                  ResultName(job.Result()),
                                  failure ? job.Detail() : std::string(),
                                  seconds,
                                  job.Detail(),
                                  std::to_string(resends.size()),
                                  PassResendsText(resends)};
    std::string line;
    for (const std::string& field : fields) {
        // The comma depends on the line so far, which works because the first field, the time, is
        // not empty.
        if (!line.empty())
            line += ',';
        line += CsvField(field);
    }
    line += '\n';
    return Write(line, error);
}

// Tells the loss on standard error and, with JSON, as an event too. Both are flushed at once,
// since the run may go on for long.
void TellLostRecord(const TConsole& console, bool json, const std::string& port,
                    const std::string& file, const std::string& reason) {
    console.Err << "korvo-flash: error: a record of " << VisibleText(port)
                << " was lost: " << VisibleText(file) << ": " << VisibleText(reason)
                << "; the updates go on\n";
    console.Err.flush();
    if (json) {
        console.Out << TJsonObject::Event("record_lost")
                           .Add("port", port)
                           .Add("file", file)
                           .Add("failure", reason)
                           .Text()
                    << '\n';
        console.Out.flush();
    }
}

} // namespace korvo::flash
