// What the Win32 windows share: the design's pixels scaled for a window's dots per inch, the
// forms' font, the design's colours, window classes of the program's own, and UTF-8 texts on the
// wide API. Main thread.
#pragma once

#include "windows/UDesign.h"

#include <windows.h>

#include <string>

namespace korvo::win32 {

// The dots per inch of the monitor that window is on (per-monitor aware), else the system's.
UINT DpiOf(HWND window);
// pixels of the design (96 dots per inch) at dpi.
inline int Scale(int pixels, UINT dpi) {
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}
// The outer size of a window of style and extended style whose client area is width x height,
// at dpi; and the other way round, the client size in an outer size.
SIZE OuterSize(DWORD style, DWORD exStyle, int width, int height, UINT dpi);
SIZE ClientSize(DWORD style, DWORD exStyle, int width, int height, UINT dpi);

// The forms' font at dpi, bold or not. The caller deletes it.
HFONT MakeFormFont(UINT dpi, bool bold);
// Gives window and each of its children font (not owned).
void SetFontOfAll(HWND window, HFONT font);

inline COLORREF ColourRef(const korvo::design::TColour& colour) {
    return RGB(colour.red, colour.green, colour.blue);
}

// UTF-8 to the wide API's text and back.
std::wstring Wide(const std::string& text);
std::string Utf8(const std::wstring& text);
// A window's text, and a new one.
std::string TextOf(HWND window);
void SetText(HWND window, const std::string& text);

// Registers (once) a window class of the program's own: the button face behind, the arrow
// cursor, the program's icon (resource 1) and procedure. Returns its name.
const wchar_t* RegisterClassOnce(const wchar_t* name, WNDPROC procedure);

// The C++ object behind a window, for its window procedure: at WM_NCCREATE it is stored with the
// window (the object is the lpParam of CreateWindowEx), at every later message it is found again.
template <typename T> T* Of(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* object = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
        return object;
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

} // namespace korvo::win32
