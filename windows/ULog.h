// The traffic log window Form2: every frame sent, every batch of bytes received and the answers
// the protocol expects, one line each, while the window is showing. What a line does is decided
// here; a toolkit's window derives from TForm2 and holds the widgets (Memo1). Main thread, but
// for LogLine.
#pragma once

#include <string>

class TForm2 {
  public:
    TForm2() = default;
    // Form2 no longer names a window that is gone.
    virtual ~TForm2();
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // Shows the window; one already showing comes to the front. Closing it only hides it, and
    // its text is there again when it is next shown.
    virtual void Show() = 0;
    virtual bool Showing() const = 0;
    // Appends line unchanged to Memo1 as its new last line.
    virtual void AppendLine(const std::string& line) = 0;
};

// The program's log window, created hidden at start-up by the program entry (which owns it);
// nullptr while none exists. Main thread only.
extern TForm2* Form2;

// Any thread: appends line as the last line of Form2's memo if the window is showing, and drops
// it otherwise. The test and the append run on the main thread, so lines keep the order of the
// calls; a caller on another thread waits until its line has been handled.
void LogLine(const std::string& line);
