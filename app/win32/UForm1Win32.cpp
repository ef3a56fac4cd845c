// Before windows.h, which makes macros of the names of the serial device's constants.
#include "app/URoot.h"

#include "UBoxesWin32.h"
#include "UPhotoWin32.h"
#include "app/win32/UForm1Win32.h"
#include "platform/Platform.h"
#include "windows/UDesign.h"
#include "windows/UTexts.h"
#include "windows/win32/UAboutWin32.h"
#include "windows/win32/UControlsWin32.h"

#include <commctrl.h>

#include <algorithm>

using namespace korvo::design;
using namespace korvo::win32;

namespace {

// A fixed frame: the form is laid out in pixels for its size.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// The panels leave the port box and the bar, which lie on them, alone when they paint.
constexpr DWORD kPanelStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_OWNERDRAW;
// Without CBS_SORT the list keeps the order in which SetPortList adds the entries, so an entry's
// index is also its port's index in FPorts; PortPicked depends on that. The box starts disabled
// until EnablePortBox turns it on.
constexpr DWORD kComboStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_CLIPSIBLINGS |
                              CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_DISABLED;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

// Control IDs, above the dialog's own IDOK and IDCANCEL.
constexpr int kPanelId = 100; // + the panel's number
constexpr int kComboBox1Id = 110;
constexpr int kBarId = 111;
constexpr int kImage1Id = 112;
constexpr int kButtonId = 120; // + the button's number

constexpr UINT_PTR kTimer1Id = 1;
// A posted wake of the main thread, and a port picked from the list.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kPortPickedMessage = WM_APP + 2;

// The drop-down list's room below the port box, and the space around an entry's text.
constexpr int kListHeight = 200;
constexpr int kEntryMargin = 12;
// Between the second step's text and the port box.
constexpr int kTextGap = 4;

} // namespace

// The window is created hidden, since kStyle has no WS_VISIBLE. The controls must exist before
// Layout places them, and the wake message is registered once the window can answer it. Timer
// ticks that come before FForm is set are dropped in Receive.
TForm1Win32::TForm1Win32() {
    const UINT systemDpi = DpiOf(nullptr);
    FWindow = CreateWindowExW(
        0, RegisterClassOnce(L"TForm1", Procedure), Wide(korvo::texts::kCaption).c_str(), kStyle,
        CW_USEDEFAULT, CW_USEDEFAULT, Scale(kForm1Width, systemDpi), Scale(kForm1Height, systemDpi),
        nullptr, nullptr, GetModuleHandleW(nullptr), this);
    FLights.fill(TLight::ButtonFace);
    FPhoto = LoadModulePhoto();
    BITMAP photo{};
    if (FPhoto && GetObjectW(FPhoto, sizeof photo, &photo))
        FPhotoSize = {photo.bmWidth, photo.bmHeight};
    CreateControls();
    FDpi = DpiOf(FWindow);
    // The size at creation was for the system's DPI. The monitor the window landed on may have
    // another, so the frame is resized before Layout measures its client area.
    SetWindowPos(FWindow, nullptr, 0, 0, Scale(kForm1Width, FDpi), Scale(kForm1Height, FDpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(FDpi);
    platform::PostWakeTo(FWindow, kWakeMessage);
    StartTimer1();
}

// Hand-offs stop waking the window before it goes. The user data is cleared so that messages sent
// during DestroyWindow do not reach this object. The fonts and the bitmap are deleted after the
// windows that use them.
TForm1Win32::~TForm1Win32() {
    platform::PostWakeTo(nullptr, 0);
    SetWindowLongPtrW(FWindow, GWLP_USERDATA, 0);
    DestroyWindow(FWindow);
    for (HFONT font : {FFont, FBoldFont})
        if (font)
            DeleteObject(font);
    if (FPhoto)
        DeleteObject(FPhoto);
}

// The controls are created with no size, and Layout gives them their places. For a child window
// the menu argument is its ID, so FPanels[3] answers to ID 103. The named members are the same
// handles as those in the arrays.
void TForm1Win32::CreateControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto child = [&](const wchar_t* kind, DWORD style, int id) {
        return CreateWindowExW(0, kind, L"", style, 0, 0, 0, 0, FWindow,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    for (int i = 0; i < kPanelCount; ++i)
        FPanels[i] = child(L"Static", kPanelStyle, kPanelId + i);
    PanelDipSwitch = FPanels[0];
    PanelRS232 = FPanels[1];
    PanelFndKorvo = FPanels[2];
    PanelClrMemory = FPanels[3];
    PanelProg = FPanels[4];
    PanelKoniecProg = FPanels[5];
    ComboBox1 = child(WC_COMBOBOXW, kComboStyle, kComboBox1Id);
    Bar = child(PROGRESS_CLASSW, WS_CHILD | WS_CLIPSIBLINGS, kBarId);
    Image1 = child(L"Static", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, kImage1Id);
    // This order must agree with TButton's values, which Command compares with the ID less
    // kButtonId, and with the order of lefts in Layout.
    for (int i = 0; i < kButtonCount; ++i)
        FButtons[i] = child(WC_BUTTONW, kButtonStyle, kButtonId + i);
    ButDalej = FButtons[0];
    ButStop = FButtons[1];
    Button1 = FButtons[2];
    ButInfo = FButtons[3];
    // Above the panels they lie on.
    SetWindowPos(Bar, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(ComboBox1, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Places the controls for one DPI by the client area the window has now, so the frame must already
// have its size for that DPI. Runs at construction and again when the DPI changes, making both
// fonts anew and releasing the previous pair.
void TForm1Win32::Layout(UINT dpi) {
    const auto s = [dpi](int pixels) { return Scale(pixels, dpi); };
    for (HFONT font : {FFont, FBoldFont})
        if (font)
            DeleteObject(font);
    FFont = MakeFormFont(dpi, false);
    FBoldFont = MakeFormFont(dpi, true);
    SetFontOfAll(FWindow, FFont);

    RECT client{};
    GetClientRect(FWindow, &client);
    const int width = client.right;
    const int height = client.bottom;
    const int step = s(kStepPanelHeight);
    for (int i = 0; i < kPanelCount; ++i)
        MoveWindow(FPanels[i], 0, i * step, width, step, TRUE);
    // The port box keeps the design's place, inside the panel's edge when the frame leaves the
    // client area narrower than the design's.
    const int comboWidth = s(kComboBox1.width);
    // With 390 pixels of client width, a box of 150 and a margin of 2, the left edge can be 238 at
    // most; a design place further right is pulled back to that.
    const int comboLeft = std::min(s(kComboBox1.left), width - s(2) - comboWidth);
    MoveWindow(ComboBox1, comboLeft, step + s(kComboBox1.top), comboWidth,
               s(kComboBox1.height) + s(kListHeight), TRUE);
    // The selection field's height is the design's: the item's height and the box's edges.
    RECT field{};
    GetWindowRect(ComboBox1, &field);
    const auto itemHeight =
        static_cast<int>(SendMessageW(ComboBox1, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    // A closed combo box reports its selection field alone, without the list height given to
    // MoveWindow. If the field measures 24 pixels and its item 16, the edges take 8, and a wanted
    // height of 21 makes the item 13.
    const int edges = (field.bottom - field.top) - itemHeight;
    SendMessageW(ComboBox1, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                 std::max(1, s(kComboBox1.height) - edges));
    const int edge = std::max(1, s(1));
    // The bar lies along the lower edge of the fifth panel, PanelProg. With a step of 30, an edge
    // of 1 and a bar of 10 pixels, its top is 150 - 1 - 10 = 139 and it ends at 149, clear of the
    // panel's border.
    MoveWindow(Bar, edge, 5 * step - edge - s(kBarHeight), width - 2 * edge, s(kBarHeight), TRUE);
    const int bottom = height - s(kPanelDolnyHeight);
    MoveWindow(Image1, 0, s(kPanel1Height), width, std::max(0, bottom - s(kPanel1Height)), TRUE);
    const int lefts[kButtonCount] = {kButDalejLeft, kButStopLeft, kButton1Left, kButInfoLeft};
    for (int i = 0; i < kButtonCount; ++i)
        MoveWindow(FButtons[i], s(lefts[i]), bottom + s(kButtonTop), s(kButtonWidth),
                   s(kButtonHeight), TRUE);
    InvalidateRect(FWindow, nullptr, TRUE);
}

void TForm1Win32::SetCaption(const std::string& text) {
    SetText(FWindow, text);
}

void TForm1Win32::SetPanelText(TPanel panel, const std::string& text) {
    SetText(Panel(panel), text);
    InvalidateRect(Panel(panel), nullptr, FALSE);
}

void TForm1Win32::Paint(TPanel panel, TLight light) {
    if (FLights[static_cast<int>(panel)] == light)
        return;
    FLights[static_cast<int>(panel)] = light;
    InvalidateRect(Panel(panel), nullptr, FALSE);
}

void TForm1Win32::SetButtonText(TButton button, const std::string& text) {
    SetText(Button(button), text);
}

void TForm1Win32::EnableButton(TButton button, bool enabled) {
    EnableWindow(Button(button), enabled);
}

void TForm1Win32::EnablePortBox(bool enabled) {
    EnableWindow(ComboBox1, enabled);
}

std::string TForm1Win32::PortBoxText() const {
    return TextOf(ComboBox1);
}

void TForm1Win32::SetPortBoxText(const std::string& text) {
    SetText(ComboBox1, text);
    ShowTextEnd();
}

// Clearing the list empties the edit text: the text and its selection come back, since a refill
// is no choice of the user's.
void TForm1Win32::SetPortList(const std::vector<SerialPortInfo>& ports) {
    const std::wstring text = Wide(TextOf(ComboBox1));
    DWORD start = 0, end = 0;
    SendMessageW(ComboBox1, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    SendMessageW(ComboBox1, WM_SETREDRAW, FALSE, 0);
    SendMessageW(ComboBox1, CB_RESETCONTENT, 0, 0);
    int widest = 0;
    const HDC dc = GetDC(ComboBox1);
    // A fresh device context has the system font selected, so the box's own font goes in before
    // measuring; otherwise the widths would not match the entries as shown.
    const HGDIOBJ old = SelectObject(dc, FFont);
    for (const SerialPortInfo& port : ports) {
        const std::wstring entry = Wide(PortDisplayText(port));
        SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        SIZE extent{};
        GetTextExtentPoint32W(dc, entry.c_str(), static_cast<int>(entry.size()), &extent);
        widest = std::max(widest, static_cast<int>(extent.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(ComboBox1, dc);
    // Deselecting empties the edit field as well, so it has to come before the saved text and
    // selection are put back.
    SendMessageW(ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextW(ComboBox1, text.c_str());
    SendMessageW(ComboBox1, CB_SETEDITSEL, 0, MAKELPARAM(start, end));
    // The list opens as wide as its longest entry, however narrow the box.
    SendMessageW(ComboBox1, CB_SETDROPPEDWIDTH,
                 widest + Scale(kEntryMargin, FDpi) + GetSystemMetrics(SM_CXVSCROLL), 0);
    SendMessageW(ComboBox1, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(ComboBox1, nullptr, TRUE);
    FPorts = ports;
}

// Puts the caret behind the last character and scrolls to it, so a path longer than the field
// shows its end. Equal start and end in EM_SETSEL select nothing.
void TForm1Win32::ShowTextEnd() {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(ComboBox1, &info) || !info.hwndItem)
        return;
    const int length = GetWindowTextLengthW(info.hwndItem);
    SendMessageW(info.hwndItem, EM_SETSEL, length, length);
    SendMessageW(info.hwndItem, EM_SCROLLCARET, 0, 0);
}

void TForm1Win32::SetBarRange(int maximum) {
    SendMessageW(Bar, PBM_SETRANGE32, 0, maximum);
}

void TForm1Win32::SetBarPosition(int position) {
    SendMessageW(Bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TForm1Win32::ShowBar(bool shown) {
    ShowWindow(Bar, shown ? SW_SHOWNA : SW_HIDE);
}

// Setting a timer whose ID is already in use replaces it, so a second call restarts the interval
// instead of adding another timer.
void TForm1Win32::StartTimer1() {
    SetTimer(FWindow, kTimer1Id, static_cast<UINT>(kTimer1Interval), nullptr);
}

void TForm1Win32::StopTimer1() {
    KillTimer(FWindow, kTimer1Id);
}

void TForm1Win32::Tell(const std::string& text) {
    ShowBox(FWindow, text, false);
}

bool TForm1Win32::Ask(const std::string& text) {
    return ShowBox(FWindow, text, true);
}

TFAbout* TForm1Win32::CreateAbout() {
    return new TFAboutWin32();
}

void TForm1Win32::Idle() {
    if (FForm)
        FForm->UpdateProgress();
}

// Sorts control notices by ID. Those that come before FForm is set are dropped, and a port box
// notice that is no pick, such as typing, ends without a call.
void TForm1Win32::Command(int id, int code) {
    if (!FForm)
        return;
    if (id == kComboBox1Id) {
        // A pick: an entry chosen from the open list, or stepped to while the list is closed.
        const bool picked =
            code == CBN_SELENDOK ||
            (code == CBN_SELCHANGE && !SendMessageW(ComboBox1, CB_GETDROPPEDSTATE, 0, 0));
        // The box puts the entry's text into the edit field after it has told: the path goes in
        // once it is done.
        if (picked && !FPickPosted) {
            // One pick can raise both CBN_SELENDOK and CBN_SELCHANGE; the flag lets a single
            // message through until PortPicked clears it.
            FPickPosted = true;
            PostMessageW(FWindow, kPortPickedMessage, 0, 0);
        }
        return;
    }
    if (code != BN_CLICKED)
        return;
    // An ID outside the buttons matches no case: IDCANCEL, which is 2, gives 2 - 120 = -118 and
    // does nothing.
    switch (id - kButtonId) {
    case static_cast<int>(TButton::ButDalej):
        FForm->ButDalejClick();
        break;
    case static_cast<int>(TButton::ButStop):
        FForm->ButStopClick();
        break;
    case static_cast<int>(TButton::Button1):
        FForm->Button1Click();
        break;
    case static_cast<int>(TButton::ButInfo):
        FForm->ButInfoClick();
        break;
    default:
        break;
    }
}

// Runs from the posted message, when the combo box has written the entry's display text, and
// replaces that with the bare path before telling the form. The flag is cleared first, so the next
// pick is posted even if this one is dropped.
void TForm1Win32::PortPicked() {
    FPickPosted = false;
    const auto index = static_cast<int>(SendMessageW(ComboBox1, CB_GETCURSEL, 0, 0));
    // A refill between the pick and this message leaves no entry current, so the index is -1 and
    // the pick is dropped.
    if (index < 0 || index >= static_cast<int>(FPorts.size()))
        return;
    const std::string path = FPorts[static_cast<std::size_t>(index)].path;
    SetPortBoxText(path);
    if (FForm)
        FForm->ComboBox1Change(path);
}

namespace {

COLORREF LightColour(TLight light) {
    switch (light) {
    case TLight::Lime:
        return ColourRef(kLime);
    case TLight::Red:
        return ColourRef(kRed);
    case TLight::ButtonFace:
        break;
    }
    return GetSysColor(COLOR_BTNFACE);
}

} // namespace

void TForm1Win32::DrawPanel(const DRAWITEMSTRUCT& item) {
    const int index = static_cast<int>(item.CtlID) - kPanelId;
    const HDC dc = item.hDC;
    RECT area = item.rcItem;
    const HBRUSH fill = CreateSolidBrush(LightColour(FLights[static_cast<std::size_t>(index)]));
    FillRect(dc, &area, fill);
    DeleteObject(fill);
    DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
    RECT text = area;
    InflateRect(&text, -Scale(2, FDpi), 0);
    if (item.hwndItem == PanelRS232) {
        // The step's text stays clear of the port box: its area ends where the box starts.
        RECT box{};
        GetWindowRect(ComboBox1, &box);
        // Turns the box's screen rectangle into the panel's coordinates; the 2 counts its corners
        // as points. A box starting at 240 with a gap of 4 ends the text's area at 236, and the
        // text is centred in what is left.
        MapWindowPoints(HWND_DESKTOP, PanelRS232, reinterpret_cast<POINT*>(&box), 2);
        text.right = std::min(text.right, box.left - Scale(kTextGap, FDpi));
    }
    const std::wstring words = Wide(TextOf(item.hwndItem));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const HGDIOBJ old = SelectObject(dc, FBoldFont);
    DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &text,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, old);
}

// The photograph centred and stretched to fill its place.
void TForm1Win32::DrawImage(const DRAWITEMSTRUCT& item) {
    const RECT& area = item.rcItem;
    if (!FPhoto) {
        FillRect(item.hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    const HDC source = CreateCompatibleDC(item.hDC);
    const HGDIOBJ old = SelectObject(source, FPhoto);
    SetStretchBltMode(item.hDC, HALFTONE);
    // Windows asks for the brush origin to be set after switching to HALFTONE, or brushes may be
    // misaligned.
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    StretchBlt(item.hDC, area.left, area.top, area.right - area.left, area.bottom - area.top,
               source, 0, 0, FPhotoSize.cx, FPhotoSize.cy, SRCCOPY);
    // The bitmap has to leave the context before the destructor can delete it.
    SelectObject(source, old);
    DeleteDC(source);
}

LRESULT CALLBACK TForm1Win32::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExW sends messages before it returns, while FWindow is still null. Receive
    // passes FWindow to DefWindowProcW, so those early messages go there directly with the handle
    // they came with.
    if (auto* form = Of<TForm1Win32>(window, message, lParam); form && form->FWindow)
        return form->Receive(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TForm1Win32::Receive(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kWakeMessage:
        platform::ServeHandOffs();
        return 0;
    case WM_TIMER:
        if (wParam == kTimer1Id && FForm)
            FForm->Timer1Timer();
        return 0;
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case kPortPickedMessage:
        PortPicked();
        return 0;
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item.CtlID == kImage1Id)
            DrawImage(item);
        else
            DrawPanel(item);
        return TRUE;
    }
    case WM_CLOSE:
        // The program ends in any state, a box open included; the windows go at its end.
        if (FForm)
            FForm->FormClose();
        // DefWindowProcW would destroy the window here; answering 0 leaves that to the destructor.
        return 0;
    case WM_DPICHANGED: {
        const RECT* place = reinterpret_cast<const RECT*>(lParam);
        FDpi = HIWORD(wParam);
        // Windows suggests the new rectangle in lParam. Taking it first lets Layout measure the
        // right client area, and FDpi is already changed because DrawPanel scales by it.
        SetWindowPos(FWindow, nullptr, place->left, place->top, place->right - place->left,
                     place->bottom - place->top, SWP_NOZORDER | SWP_NOACTIVATE);
        Layout(FDpi);
        return 0;
    }
    default:
        return DefWindowProcW(FWindow, message, wParam, lParam);
    }
}
