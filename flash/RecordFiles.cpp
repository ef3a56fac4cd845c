#include "flash/RecordFiles.h"

#include "flash/Json.h"
#include "korvo/Version.h"

#include <cstdio>
#include <cstring>

namespace korvo::flash {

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
    "result,failure,seconds,passes,resends\n";

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

bool TReportFile::Open(const std::string& path, std::string& error) {
    bool created = false;
    if (!FFile.Open(path, created, error))
        return false;
    FHost = HostName();
    return !created || FFile.Append(kHeader, error);
}

bool TReportFile::Append(const TPortJob& job, const TLoadedImage& image, std::string& error) {
    const bool failure = job.Result() == TResult::Failed || job.Result() == TResult::Stopped;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", job.ElapsedSeconds());
    const std::vector<std::int32_t> resends = job.PassResends();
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
                                  seconds,
                                  std::to_string(resends.size()),
                                  PassResendsText(resends)};
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : ",") + CsvField(field);
    line += '\n';
    return FFile.Append(line, error);
}

} // namespace korvo::flash
