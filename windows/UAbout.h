// The About box: the firmware image's version, build date and origin, and the loader's version,
// in a small list that stays on top. A click in the list closes it; a closed box is destroyed.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QListWidget;

class TFAbout : public QWidget {
  public:
    // Main thread. Top-level and destroyed when closed (FAbout becomes nullptr again).
    explicit TFAbout(QWidget* parent = nullptr);
    ~TFAbout() override;

    QListWidget* ListBox1;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormShow();
};

// The one About box; nullptr while none exists. Main thread only.
extern TFAbout* FAbout;

// Days since 30 December 1899 (seconds / 86400 + 25569), with no time-zone correction.
double SecondsToDateTime(std::int64_t seconds);
// The build time text as a date in the locale's short format: the text read as a signed 64-bit
// number of seconds since 1 January 1970, 0 when it is not such a number.
std::string BuildDateText(const std::string& buildTime);
