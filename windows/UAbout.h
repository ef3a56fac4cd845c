// The About box: the firmware image's version, build date and origin, and the loader's version,
// in a small list that stays on top. At most one exists (FAbout); a click in the list closes it
// and a closed box is destroyed. The lines are decided here; a toolkit's box derives from TFAbout
// and holds the widgets (ListBox1). Main thread.
#pragma once

#include "image/UDaneBina.h"

#include <cstdint>
#include <string>
#include <vector>

class TFAbout {
  public:
    TFAbout() = default;
    // FAbout becomes none again.
    virtual ~TFAbout();
    TFAbout(const TFAbout&) = delete;
    TFAbout& operator=(const TFAbout&) = delete;

    // Shows the box; the toolkit runs FormShow each time it is shown.
    virtual void Show() = 0;

  protected:
    // Fills ListBox1 with the lines of the loaded image's header.
    void FormShow();
    // Replaces the items of ListBox1.
    virtual void SetLines(const std::vector<std::string>& lines) = 0;
    // The date of day (days since 30 December 1899) in the short date format of the user's
    // locale.
    virtual std::string ShortDate(std::int64_t day) const = 0;
};

// The one About box; nullptr while none exists. Main thread only.
extern TFAbout* FAbout;

// Days since 30 December 1899 (seconds / 86400 + 25569), with no time-zone correction.
double SecondsToDateTime(std::int64_t seconds);
// The day of the build time: the text read as a signed 64-bit number of seconds since 1 January
// 1970 (0 when it is not such a number), as whole days since 30 December 1899.
std::int64_t BuildDay(const std::string& buildTime);
// The lines of ListBox1 for header, in UTF-8, with buildDate the build day's text.
std::vector<std::string> AboutLines(const TImageHeader& header, const std::string& buildDate);
