// The files a run appends its records to: the ports' traffic logs and the --report file. Main
// thread, except where a function says otherwise.
#pragma once

#include "flash/AppendFile.h"
#include "flash/FirmwareSource.h"
#include "flash/PortJob.h"
#include "flash/Program.h"

#include <chrono>
#include <string>

namespace korvo::flash {

// The image's identity in one line: "1.30 EN, built 2024-05-17T09:30:12Z, sha256 ab12...".
std::string ImageIdentityText(const TLoadedImage& image);

// The header of a traffic log's run: the time, the program's version, the port and the station
// it logs, and the image's identity (none for identify).
std::string LogRunHeader(const TLoadedImage* image, const std::string& port,
                         const std::string& station);

// A station's traffic log file of port in folder for the local day of when: one file a day, so
// that a station that runs past midnight starts the next day's file.
std::string DayLogPath(const std::string& folder, const std::string& port,
                       std::chrono::system_clock::time_point when);

// The --report file: a CSV line per module result, appended with one write each, so that
// several stations may share one file; a new file starts with the header line. The file is
// opened for each line, so that a file moved away (rotated) is followed by a new one. The last
// two fields are the programming passes the update took and the requests sent again in each,
// blank between them ("7 0").
class TReportFile {
  public:
    // Checks that path can be written (making it, with its header, when it is new); station
    // names the station in every line.
    bool Open(const std::string& path, const std::string& station, std::string& error);
    bool IsOpen() const { return !FPath.empty(); }
    const std::string& Path() const { return FPath; }
    // Appends the job's line; false (the reason in error) when it was not written whole.
    bool Append(const TPortJob& job, const TLoadedImage& image, std::string& error);

    static const char* const kHeader;

  private:
    bool Write(const std::string& line, std::string& error);

    std::string FPath;
    std::string FStation;
};

// Says that a record was lost (a report line, a traffic log or some of its lines): an error line
// on standard error and, with json, a record_lost event, every time.
void TellLostRecord(const TConsole& console, bool json, const std::string& port,
                    const std::string& file, const std::string& reason);

// One field of a CSV line: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

} // namespace korvo::flash
