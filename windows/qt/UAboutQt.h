// The About box in Qt: a tool window on top of the others, its list filling it.
#pragma once

#include "windows/UAbout.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QListWidget;

class TFAboutQt : public QWidget, public TFAbout {
  public:
    // Main thread. Top-level and destroyed when closed (FAbout becomes nullptr again).
    explicit TFAboutQt(QWidget* parent = nullptr);

    void Show() override { show(); }

    QListWidget* ListBox1;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void SetLines(const std::vector<std::string>& lines) override;
    std::string ShortDate(std::int64_t day) const override;
};

// The build time text as a date in the locale's short format (BuildDay of it).
std::string BuildDateText(const std::string& buildTime);
