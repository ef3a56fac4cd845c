/*
 * Bridges the design's fixed pixel figures and UTF-8 texts to Win32 calls. The dpi functions of
 * later Windows versions are looked up in user32 when first needed and kept in static locals;
 * where one is absent, a system-wide call takes its place, so callers needn't know which system
 * they run on.
 */
#include "windows/win32/UControlsWin32.h"

#include "tools/WinText.h"

namespace korvo::win32 {
namespace {

// Windows 10 (1607) and later tell each window's dots per inch; earlier systems only their own.
using TGetDpiForWindow = UINT(WINAPI*)(HWND);
using TAdjustWindowRectExForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// Null when this Windows has no such function; linking to it directly would keep the program from
// starting there. T must match the function's real signature, as the cast checks nothing.
template <typename T> T User32(const char* name) {
    return reinterpret_cast<T>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

UINT SystemDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

RECT Frame(DWORD style, DWORD exStyle, UINT dpi) {
    // Adjusting an empty rectangle leaves just the borders, with left and top negative. For
    // example, -8, -31, 8, 8 makes a client area of 300 x 200 come to 316 x 239 outside.
    RECT frame{0, 0, 0, 0};
    static const auto adjust = User32<TAdjustWindowRectExForDpi>("AdjustWindowRectExForDpi");
    if (adjust)
        adjust(&frame, style, FALSE, exStyle, dpi);
    else
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    return frame;
}

} // namespace

UINT DpiOf(HWND window) {
    static const auto forWindow = User32<TGetDpiForWindow>("GetDpiForWindow");
    if (window && forWindow)
        if (const UINT dpi = forWindow(window); dpi > 0)
            return dpi;
    return SystemDpi();
}

SIZE OuterSize(DWORD style, DWORD exStyle, int width, int height, UINT dpi) {
    const RECT frame = Frame(style, exStyle, dpi);
    return {width + frame.right - frame.left, height + frame.bottom - frame.top};
}

SIZE ClientSize(DWORD style, DWORD exStyle, int width, int height, UINT dpi) {
    const RECT frame = Frame(style, exStyle, dpi);
    return {width - (frame.right - frame.left), height - (frame.bottom - frame.top)};
}

HFONT MakeFormFont(UINT dpi, bool bold) {
    LOGFONTW font{};
    // A negative height means the characters without their internal leading; 12 design pixels at
    // 144 dpi become -18.
    font.lfHeight = -Scale(korvo::design::kFontPixels, dpi);
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    // A TrueType face where the name also has a bitmap one: it scales with the screen.
    font.lfOutPrecision = OUT_TT_PRECIS;
    font.lfQuality = CLEARTYPE_QUALITY;
    const std::wstring face = Wide(korvo::design::kFontName);
    // Cut to 31 characters; copy adds no terminator, but font began zeroed, so one follows.
    face.copy(font.lfFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&font);
}

void SetFontOfAll(HWND window, HFONT font) {
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EnumChildWindows(
        window,
        [](HWND child, LPARAM font) {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

std::wstring Wide(const std::string& text) {
    return wintext::Wide(text);
}

std::string Utf8(const std::wstring& text) {
    return wintext::Utf8(text.data(), static_cast<int>(text.size()));
}

std::string TextOf(HWND window) {
    // One more for the terminator that GetWindowTextW writes; the resize then drops it and
    // whatever lies beyond the length really copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

void SetText(HWND window, const std::string& text) {
    SetWindowTextW(window, Wide(text).c_str());
}

const wchar_t* RegisterClassOnce(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Registering a name twice fails, so a known class is left as it is, with the procedure it was
    // first given.
    if (GetClassInfoExW(instance, name, &known))
        return name;
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = procedure;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    kind.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    kind.lpszClassName = name;
    RegisterClassExW(&kind);
    return name;
}

} // namespace korvo::win32
