#include "app/win32/UProgramWin32.h"

#include "app/URoot.h"
#include "app/win32/UForm1Win32.h"
#include "platform/Platform.h"
#include "windows/win32/ULogWin32.h"

#include <windows.h>

namespace korvo::app {

std::unique_ptr<TFormView> TFrontEndWin32::MakeForm1() {
    return std::make_unique<TForm1Win32>();
}

std::unique_ptr<TForm2> TFrontEndWin32::MakeForm2() {
    return std::make_unique<TForm2Win32>();
}

namespace {

// The loop: each message to its window, Tab and the arrow keys moving between the main window's
// controls; once the queue is empty, the idle event, then a wait for the next message or a
// hand-off, which is served at once. A modal box runs a loop of its own: there a hand-off comes
// as a message posted to the form (platform::PostWakeTo), which the box's loop hands on.
int MessageLoop(TForm1Win32& form) {
    MSG message{};
    for (;;) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return static_cast<int>(message.wParam);
            const HWND window = form.Handle();
            if ((message.hwnd == window || IsChild(window, message.hwnd)) &&
                IsDialogMessageW(window, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        form.Idle();
        const HANDLE wake = static_cast<HANDLE>(platform::WakeEvent());
        if (MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
            WAIT_OBJECT_0)
            platform::ServeHandOffs();
    }
}

} // namespace

int RunProgram(const std::vector<std::string>& args) {
    platform::InitMainThread();
    platform::SetTerminateHandler([] { PostQuitMessage(0); });
    TFrontEndWin32 frontEnd;
    const TStartOutcome outcome = StartProgram(args, frontEnd);
    auto& form = static_cast<TForm1Win32&>(Form1->View());
    // A program told to quit at start-up ends as the loop starts; its window need not flash up.
    if (outcome == TStartOutcome::Running)
        ShowWindow(form.Handle(), SW_SHOWNORMAL);
    const int code = MessageLoop(form);
    EndProgram();
    return code;
}

} // namespace korvo::app
