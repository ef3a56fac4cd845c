// The About box in Win32: a tool window on top of the others, without a caption text, its list
// (ListBox1, bold on silver) filling it. A click in the list, or the close box, destroys it.
#pragma once

#include "windows/UAbout.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class TFAboutWin32 : public TFAbout {
  public:
    // Main thread. Hidden until shown; owns itself from then on: closing destroys it.
    TFAboutWin32();
    ~TFAboutWin32() override;

    void Show() override;

    HWND ListBox1 = nullptr;

  protected:
    void SetLines(const std::vector<std::string>& lines) override;
    std::string ShortDate(std::int64_t day) const override;

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR about);
    LRESULT Receive(UINT message, WPARAM wParam, LPARAM lParam);
    void Fit(UINT dpi);

    HWND FWindow = nullptr;
    HFONT FFont = nullptr;
    HBRUSH FSilver = nullptr;
};
