// The traffic log window: every frame sent, every batch of bytes received and the answers the
// protocol expects, one line each, while the window is showing.
#pragma once

#include <QWidget>

#include <string>

class QPlainTextEdit;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // Main thread. Created hidden; closing only hides it, so its text survives until next shown.
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QPlainTextEdit* Memo1;
};

// The program's log window, created hidden at start-up by the program entry (which owns it);
// nullptr while none exists. Main thread only.
extern TForm2* Form2;

// Any thread: appends line as the last line of Form2's memo if the window is showing, and drops
// it otherwise. The test and the append run on the main thread, so lines keep the order of the
// calls; a caller on another thread waits until its line has been handled.
void LogLine(const std::string& line);
