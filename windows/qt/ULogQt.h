// The traffic log window in Qt: a plain window with one editable memo that fills it.
#pragma once

#include "windows/ULog.h"

#include <QWidget>

class QPlainTextEdit;

class TForm2Qt : public QWidget, public TForm2 {
    Q_OBJECT
  public:
    // Main thread. Created hidden; closing only hides it, so its text survives until next shown.
    explicit TForm2Qt(QWidget* parent = nullptr);

    void Show() override;
    bool Showing() const override { return isVisible(); }
    void AppendLine(const std::string& line) override;

    QPlainTextEdit* Memo1;
};
