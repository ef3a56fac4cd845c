// The files a run appends its records to: the ports' traffic logs and the --report file. Main
// thread, except where a function says otherwise.
#pragma once

#include "flash/AppendFile.h"
#include "flash/FirmwareSource.h"
#include "flash/PortJob.h"

#include <string>

namespace korvo::flash {

// The image's identity in one line: "1.30 EN, built 2024-05-17T09:30:12Z, sha256 ab12...".
std::string ImageIdentityText(const TLoadedImage& image);

// The header of a traffic log's run: the time, the program's version and the image's identity
// (none for identify).
std::string LogRunHeader(const TLoadedImage* image);

// The --report file: a CSV line per module result, appended with one write each, so that
// several stations may share one file; a new file starts with the header line. The last two
// fields are the programming passes the update took and the requests sent again in each, blank
// between them ("7 0").
class TReportFile {
  public:
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return FFile.IsOpen(); }
    // Appends the job's line; false (errno's text in error) when it was not written whole.
    bool Append(const TPortJob& job, const TLoadedImage& image, std::string& error);

    static const char* const kHeader;

  private:
    TAppendFile FFile;
    std::string FHost;
};

// One field of a CSV line: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

} // namespace korvo::flash
