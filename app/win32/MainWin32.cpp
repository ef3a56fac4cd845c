// korvo-update.exe: the Korvo module firmware update utility on Windows.
#include "app/win32/UProgramWin32.h"
#include "tools/Entry.h"
#include "windows/UTexts.h"
#include "windows/win32/UControlsWin32.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <string>
#include <vector>

namespace {

// Worded for a message box, which wraps long sentences itself and expands the tabs between an
// option and its explanation.
constexpr char kUsage[] =
    "usage: korvo-update [P=image-file] [C=port-number]\n\n"
    "The Korvo module firmware update utility: a window that leads through switching the "
    "module's switches off, choosing the serial port, identifying the module, erasing and "
    "programming its flash at 9600 bit/s.\n\n"
    "P=image-file\tthe firmware image to install (default: the image built into the program)\n"
    "C=port-number\tpreselect serial port N: COMN\n"
    "-h, --help\tshow this help\n"
    "--version\tshow the program's version and the built-in firmware's";

void Tell(const std::string& text) {
    // No owner window: this runs before the main window exists, or after an exception has left
    // RunProgram.
    MessageBoxW(nullptr, korvo::win32::Wide(text).c_str(),
                korvo::win32::Wide(korvo::texts::kMessageCaption).c_str(),
                MB_OK | MB_ICONINFORMATION);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::string> args = korvo::entry::system::Arguments(0, nullptr);
    // A program without a console answers these in a box.
    for (const std::string& arg : args) {
        // The first match in the order given wins: "--version --help" shows the version and ends.
        if (arg == "--help" || arg == "-h") {
            Tell(kUsage);
            return 0;
        }
        if (arg == "--version") {
            Tell(korvo::app::VersionLine());
            return 0;
        }
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    // Makes the combo box and progress bar classes available, which the main window creates by
    // name, so it has to come before RunProgram.
    InitCommonControlsEx(&controls);
    // The photograph is decoded through COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Nothing leaves the program as an exception: an unforeseen one is said.
    int code = korvo::entry::kExitUnforeseen;
    // Both handlers leave code at kExitUnforeseen and fall through to the COM clean-up.
    try {
        code = korvo::app::RunProgram(args);
    } catch (const std::exception& error) {
        Tell(std::string("korvo-update stopped: ") + error.what());
    } catch (...) {
        Tell("korvo-update stopped on an unforeseen error");
    }
    // S_FALSE, for COM already initialised on this thread, counts as success and needs its
    // CoUninitialize too; a failed call must not be balanced.
    if (SUCCEEDED(com))
        CoUninitialize();
    return code;
}
