/*
 * Keeps a growing text in an edit control, inside a window that lives as long as its C++ object.
 * Procedure finds the object through the window's user data, and Receive handles closing, resizing
 * and a change of dpi, leaving the rest to the default handler. Fit makes the font anew for a dpi
 * and lays out the memo.
 */
#include "windows/win32/ULogWin32.h"

#include "windows/UDesign.h"
#include "windows/UTexts.h"
#include "windows/win32/UControlsWin32.h"

using namespace korvo::design;
using namespace korvo::win32;

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// Word wrap on, no scroll bars, editable, no length limit (set after creation).
constexpr DWORD kMemoStyle = WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL;

} // namespace

TForm2Win32::TForm2Win32() {
    // There is no window to ask yet, so the system's dpi sizes it; Fit below uses the window's
    // own.
    const UINT dpi = DpiOf(nullptr);
    FWindow = CreateWindowExW(
        0, RegisterClassOnce(L"TForm2", Procedure), Wide(korvo::texts::kForm2Caption).c_str(),
        kStyle, Scale(kForm2.left, dpi), Scale(kForm2.top, dpi), Scale(kForm2.width, dpi),
        Scale(kForm2.height, dpi), nullptr, nullptr, GetModuleHandleW(nullptr), this);
    Memo1 = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", kMemoStyle, 0, 0, 0, 0, FWindow,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0);
    Fit(DpiOf(FWindow));
}

TForm2Win32::~TForm2Win32() {
    if (FWindow) {
        // The link is cut first, so that messages sent during DestroyWindow don't reach an object
        // being destroyed.
        SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
        DestroyWindow(FWindow);
    }
    if (FFont)
        DeleteObject(FFont);
}

void TForm2Win32::Show() {
    // SW_SHOW would leave a minimised window minimised.
    ShowWindow(FWindow, IsIconic(FWindow) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(FWindow);
}

bool TForm2Win32::Showing() const {
    return IsWindowVisible(FWindow) != FALSE;
}

// Each line after the first begins a line of its own, as the edit control's line breaks go.
void TForm2Win32::AppendLine(const std::string& line) {
    const int length = GetWindowTextLengthW(Memo1);
    const std::wstring text = (length > 0 ? L"\r\n" : L"") + Wide(line);
    // An empty selection at the end turns the replacement into an insertion there: with "a" in the
    // memo, adding "b" brings the length to 4, line break included. FALSE below keeps it from
    // being undone.
    SendMessageW(Memo1, EM_SETSEL, length, length);
    SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void TForm2Win32::Fit(UINT dpi) {
    const HFONT font = MakeFormFont(dpi, false);
    SetFontOfAll(FWindow, font);
    if (FFont)
        DeleteObject(FFont);
    FFont = font;
    RECT client{};
    GetClientRect(FWindow, &client);
    MoveWindow(Memo1, 0, 0, client.right, client.bottom, TRUE);
}

LRESULT CALLBACK TForm2Win32::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (auto* form = Of<TForm2Win32>(window, message, lParam); form && form->FWindow)
        return form->Receive(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TForm2Win32::Receive(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        // The default handling would destroy the window, and the memo's text with it.
        ShowWindow(FWindow, SW_HIDE);
        return 0;
    case WM_SIZE:
        MoveWindow(Memo1, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_DPICHANGED: {
        const RECT* place = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(FWindow, nullptr, place->left, place->top, place->right - place->left,
                     place->bottom - place->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // After the move, since Fit reads the client area at its new size.
        Fit(HIWORD(wParam));
        return 0;
    }
    default:
        return DefWindowProcW(FWindow, message, wParam, lParam);
    }
}
