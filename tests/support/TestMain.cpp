// The main of every test program: an offscreen QApplication on the main thread, so that window
// tests drive real widgets and hand-offs from other threads have a main loop to reach.
#include "platform/qt/PlatformQt.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::qt::InitMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
