/*
 * Runs the system's message box over the form while the form's own frame stays usable. ShowBox
 * lets TInputPause disable the form's children and the thread's visible windows, then sets a CBT
 * hook that enables the form again once the box is activated. The hook finds its form through
 * variables shared by the whole file, so these steps must keep their order and stay on one thread.
 */
#include "UBoxesWin32.h"

#include "platform/Platform.h"
#include "windows/UTexts.h"
#include "windows/win32/UControlsWin32.h"

#include <vector>

using korvo::win32::Wide;

namespace {

HHOOK gHook = nullptr;
HWND gForm = nullptr;

// The system disables a box's owner before it shows the box: once the box is up, the form takes
// its frame back.
LRESULT CALLBACK OnBoxActivated(int code, WPARAM wParam, LPARAM lParam) {
    // Copied first, as gHook is cleared before the call is passed on.
    const HHOOK hook = gHook;
    if (code == HCBT_ACTIVATE && gForm) {
        EnableWindow(gForm, TRUE);
        gForm = nullptr;
        UnhookWindowsHookEx(gHook);
        gHook = nullptr;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

// Disables what would take input while the box is open, and enables it again afterwards.
class TInputPause {
  public:
    explicit TInputPause(HWND form) {
        EnumChildWindows(form, Disable, reinterpret_cast<LPARAM>(&FDisabled));
        EnumThreadWindows(GetCurrentThreadId(), DisableOthers, reinterpret_cast<LPARAM>(this));
        FForm = form;
    }
    ~TInputPause() {
        // A window may be destroyed while the box serves messages, so each handle is checked
        // first.
        for (HWND window : FDisabled)
            if (IsWindow(window))
                EnableWindow(window, TRUE);
    }
    TInputPause(const TInputPause&) = delete;
    TInputPause& operator=(const TInputPause&) = delete;

  private:
    static BOOL CALLBACK Disable(HWND window, LPARAM disabled) {
        // Records what was enabled, so a control that was disabled before the box stays disabled
        // after it.
        if (IsWindowEnabled(window)) {
            EnableWindow(window, FALSE);
            reinterpret_cast<std::vector<HWND>*>(disabled)->push_back(window);
        }
        return TRUE;
    }
    static BOOL CALLBACK DisableOthers(HWND window, LPARAM pause) {
        auto* self = reinterpret_cast<TInputPause*>(pause);
        if (window != self->FForm && IsWindowVisible(window))
            Disable(window, reinterpret_cast<LPARAM>(&self->FDisabled));
        return TRUE;
    }

    HWND FForm = nullptr;
    std::vector<HWND> FDisabled;
};

} // namespace

bool ShowBox(HWND form, const std::string& text, bool question) {
    const std::wstring caption =
        Wide(question ? platform::kQuestionCaption : korvo::texts::kMessageCaption);
    const UINT type =
        question ? MB_YESNO | MB_DEFBUTTON2 | MB_ICONINFORMATION : MB_OK | MB_ICONINFORMATION;
    const TInputPause pause(form);
    gForm = form;
    gHook = SetWindowsHookExW(WH_CBT, OnBoxActivated, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(form, Wide(text).c_str(), caption.c_str(), type);
    // Still set when no activation reached the hook, for instance because the box could not be
    // created.
    if (gHook) {
        UnhookWindowsHookEx(gHook);
        gHook = nullptr;
    }
    gForm = nullptr;
    return answer == IDYES;
}
