// The main of the test programs of the layers without Qt: the main thread serves hand-offs
// through platform::WaitServing, as a program without a window does.
#include "platform/Platform.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    platform::InitMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
