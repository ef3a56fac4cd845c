// korvo-update: the Korvo module firmware update utility.
#include "app/UProgram.h"
#include "platform/PlatformQt.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    platform::qt::InitMainThread();
    // Qt has taken its own options out of argv by now.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return korvo::app::RunProgram(args);
}
