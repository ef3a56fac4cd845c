// The programs' entry: the body's status passes through; an exception out of the body or out of
// any thread ends the program with one line and the unforeseen error's own status.
#include "tools/Entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using korvo::entry::kExitUnforeseen;

int RunBody(const std::function<int(const std::vector<std::string>&)>& body) {
    char program[] = "prog";
    char word[] = "word";
    char* argv[] = {program, word, nullptr};
    return korvo::entry::Run("prog", 2, argv, body);
}

TEST(Entry, BodyStatusPassesThrough) {
    std::vector<std::string> seen;
    EXPECT_EQ(RunBody([&](const std::vector<std::string>& args) {
                  seen = args;
                  return 3;
              }),
              3);
#ifndef _WIN32
    // Windows reads the process's own command line instead (tests/win32/end_to_end.sh).
    EXPECT_EQ(seen, std::vector<std::string>{"word"});
#endif
}

TEST(EntryDeathTest, UnforeseenErrorsEndWithTheirOwnStatus) {
    EXPECT_EXIT(std::exit(RunBody([](const std::vector<std::string>&) -> int {
                    throw std::runtime_error("the disk caught fire");
                })),
                testing::ExitedWithCode(kExitUnforeseen),
                "prog: stopped on an unforeseen error: the disk caught fire");
    EXPECT_EXIT(std::exit(RunBody([](const std::vector<std::string>&) -> int { throw 42; })),
                testing::ExitedWithCode(kExitUnforeseen), "prog: stopped on an unforeseen error");
    // A thread's exception calls std::terminate, which the entry answers the same way.
    EXPECT_EXIT(std::exit(RunBody([](const std::vector<std::string>&) {
                    std::thread([] { throw std::logic_error("a worker's fault"); }).join();
                    return 0;
                })),
                testing::ExitedWithCode(kExitUnforeseen),
                "prog: stopped on an unforeseen error: a worker's fault");
}

} // namespace
