// The traffic log window in Win32: a plain top-level window with one editable multi-line edit
// control (Memo1) that fills it.
#pragma once

#include "windows/ULog.h"

#include <windows.h>

class TForm2Win32 : public TForm2 {
  public:
    // Main thread. Created hidden; closing only hides it, so its text survives until next shown.
    TForm2Win32();
    ~TForm2Win32() override;

    void Show() override;
    bool Showing() const override;
    void AppendLine(const std::string& line) override;

    HWND Memo1 = nullptr;

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Receive(UINT message, WPARAM wParam, LPARAM lParam);
    void Fit(UINT dpi);

    HWND FWindow = nullptr;
    HFONT FFont = nullptr;
};
