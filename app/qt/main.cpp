// korvo-update: the Korvo module firmware update utility.
#include "app/qt/UProgramQt.h"
#include "platform/qt/PlatformQt.h"
#include "tools/Entry.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: korvo-update [P=image-file] [C=port-number]\n"
    "The Korvo module firmware update utility: a window that leads through switching the\n"
    "module's switches off, choosing the serial port, identifying the module, erasing and\n"
    "programming its flash at 9600 bit/s.\n"
    "  P=image-file   the firmware image to install (default: the image built into the program)\n"
    "  C=port-number  preselect serial port N, counted from 1 (/dev/ttyS<N-1>; COMN on Windows)\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the program's version and the built-in firmware's, and exit\n"
    "Qt's own options (-platform, -style, ...) are accepted as well.\n";

} // namespace

int main(int argc, char** argv) {
    // Before the application object: the help and the version need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", korvo::app::VersionLine().c_str());
            return 0;
        }
    }
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("korvo-update"));
    platform::qt::InitMainThread();
    platform::qt::QuitOnTerminationSignals();
    // Qt has taken its own options out of argv by now.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Nothing leaves the program as an exception: an unforeseen one is said.
    try {
        return korvo::app::RunProgram(args);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvo-update: stopped on an unforeseen error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "korvo-update: stopped on an unforeseen error\n");
    }
    return korvo::entry::kExitUnforeseen;
}
