// The main of the korvo-flash tests: no QApplication, as in the program, so the engines'
// hand-offs are served by the run's own main loop on this thread.
#include "platform/Platform.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    platform::InitMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
