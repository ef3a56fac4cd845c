/*
 * Creates a hidden popup with a list box in it and ties the C++ object to it through the window's
 * user data. Procedure finds the object there and hands it messages, while ListProcedure sits in
 * front of the list and turns a mouse press into a close request. Closing leads to WM_NCDESTROY,
 * where Procedure deletes the object; deleting the object directly destroys the window instead. A
 * null FWindow marks the window as gone or not yet there, which keeps the two ways from running
 * into each other.
 */
#include "windows/win32/UAboutWin32.h"

#include "windows/UDesign.h"
#include "windows/win32/UControlsWin32.h"

#include <commctrl.h>

using namespace korvo::design;
using namespace korvo::win32;

namespace {

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
// LBS_NOINTEGRALHEIGHT lets the list keep the height Fit gives it; otherwise it would shrink to
// whole items and leave a strip of the form below.
constexpr DWORD kListStyle = WS_CHILD | WS_VISIBLE | LBS_NOINTEGRALHEIGHT | LBS_NOSEL;
// Day 0 (30 December 1899) counted from 1 January 1601, where Windows' times start.
constexpr std::int64_t kDayZeroSince1601 = 109205;
constexpr std::int64_t kTicksPerDay = 864000000000; // of 100 ns

// The date of day (days since 30 December 1899) in the user's short date format; empty outside
// the dates Windows can tell (before 1601).
std::string ShortDateWin32(std::int64_t day) {
    const std::int64_t since1601 = day + kDayZeroSince1601;
    // Windows' times start at 0, and more than 10675199 days would overflow the product below. Day
    // 2, for example, gives 109207, which is 1 January 1900.
    if (since1601 < 0 || since1601 > INT64_MAX / kTicksPerDay)
        return {};
    const auto ticks = static_cast<std::uint64_t>(since1601 * kTicksPerDay);
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME date{};
    wchar_t text[128];
    if (!FileTimeToSystemTime(&time, &date) ||
        GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, text,
                        static_cast<int>(std::size(text)), nullptr) == 0)
        return {};
    return Utf8(text);
}

} // namespace

TFAboutWin32::TFAboutWin32() : FSilver(CreateSolidBrush(ColourRef(kSilver))) {
    FWindow = CreateWindowExW(kExStyle, RegisterClassOnce(L"TFAbout", Procedure), L"", kStyle, 0, 0,
                              0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    ListBox1 = CreateWindowExW(0, L"ListBox", L"", kListStyle, 0, 0, 0, 0, FWindow, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    SetWindowSubclass(ListBox1, ListProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    Fit(DpiOf(FWindow));
}

TFAboutWin32::~TFAboutWin32() {
    if (FWindow) {
        // Detached before it is destroyed: the WM_NCDESTROY sent inside DestroyWindow then finds
        // no object, so Procedure doesn't delete this one a second time.
        const HWND window = FWindow;
        FWindow = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    if (FFont)
        DeleteObject(FFont);
    DeleteObject(FSilver);
}

void TFAboutWin32::Show() {
    FormShow();
    ShowWindow(FWindow, SW_SHOWNORMAL);
}

void TFAboutWin32::SetLines(const std::vector<std::string>& lines) {
    SendMessageW(ListBox1, LB_RESETCONTENT, 0, 0);
    for (const std::string& line : lines)
        SendMessageW(ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
}

std::string TFAboutWin32::ShortDate(std::int64_t day) const {
    return ShortDateWin32(day);
}

// The client size of the design at dpi, centred on the work area of the monitor the box is on.
void TFAboutWin32::Fit(UINT dpi) {
    const HFONT font = MakeFormFont(dpi, true);
    SendMessageW(ListBox1, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The old font goes only now that the list has the new one, as a control must not be left with
    // a deleted font.
    if (FFont)
        DeleteObject(FFont);
    FFont = font;
    SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, Scale(kAboutItemHeight, dpi));
    const SIZE outer = OuterSize(kStyle, kExStyle, Scale(kAboutClientWidth, dpi),
                                 Scale(kAboutClientHeight, dpi), dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(FWindow, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    SetWindowPos(FWindow, nullptr, (work.left + work.right - outer.cx) / 2,
                 (work.top + work.bottom - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(FWindow, &client);
    MoveWindow(ListBox1, 0, 0, client.right, client.bottom, TRUE);
}

LRESULT CALLBACK TFAboutWin32::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* about = Of<TFAboutWin32>(window, message, lParam);
    if (message == WM_NCDESTROY && about && about->FWindow) {
        // Destroyed by its close box or a click: the box goes with its window.
        about->FWindow = nullptr;
        // FWindow is already null, so the destructor skips DestroyWindow; after this line only the
        // plain arguments may be used.
        delete about;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // FWindow is still null for messages sent while CreateWindowExW runs. Receive relies on it, so
    // those go to the default handler.
    if (about && about->FWindow)
        return about->Receive(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TFAboutWin32::Receive(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CTLCOLORLISTBOX:
        SetBkColor(reinterpret_cast<HDC>(wParam), ColourRef(kSilver));
        return reinterpret_cast<LRESULT>(FSilver);
    case WM_DPICHANGED:
        Fit(HIWORD(wParam));
        return 0;
    default:
        // WM_CLOSE comes here too: the default handling destroys the window, which deletes this
        // object before the call returns, so no member may be used afterwards.
        return DefWindowProcW(FWindow, message, wParam, lParam);
    }
}

// Any mouse button pressed over the list closes the box, once the list is done with the press.
LRESULT CALLBACK TFAboutWin32::ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR, DWORD_PTR about) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
        // Posted, not sent: closing destroys the list and the object, which mustn't happen while
        // this procedure is still running for the list.
        PostMessageW(reinterpret_cast<TFAboutWin32*>(about)->FWindow, WM_CLOSE, 0, 0);
        return 0;
    default:
        return DefSubclassProc(list, message, wParam, lParam);
    }
}
