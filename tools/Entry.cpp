/*
 * Runs a program's body so that an unhandled exception ends in one line on standard error and
 * kExitUnforeseen. Exceptions on Run's own thread land in its catch blocks, those that end another
 * thread in OnTerminate. Both report through TellUnforeseen, which takes the program's name from
 * gProgram.
 */
#include "tools/Entry.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace korvo::entry {

namespace {

const char* gProgram = "";

void TellUnforeseen(const char* what) {
    std::cerr << gProgram << ": stopped on an unforeseen error" << (what ? ": " : "")
              << (what ? what : "") << std::endl;
}

// An exception that left a thread, or any other call of std::terminate.
[[noreturn]] void OnTerminate() {
    const char* what = nullptr;
    std::string text;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            // Copied so that the message stays valid once current goes out of scope.
            text = error.what();
            what = text.c_str();
        } catch (...) {
        }
    }
    TellUnforeseen(what);
    // Ends at once, without static destructors or atexit handlers, which other threads still
    // running could trip over.
    std::_Exit(kExitUnforeseen);
}

} // namespace

int Run(const char* program, int argc, char** argv,
        const std::function<int(const std::vector<std::string>&)>& body) {
    // Only the pointer is kept, so program must outlive every later report.
    gProgram = program;
    std::set_terminate(OnTerminate);
    try {
        system::SetUpStreams();
        std::vector<std::string> args = system::Arguments(argc, argv);
        // Started by a double click: the help, read before the window closes.
        const bool doubleClicked = args.empty() && system::OwnsConsole();
        if (doubleClicked)
            args.emplace_back("--help");
        const int status = body(args);
        std::cout.flush();
        if (doubleClicked)
            system::WaitForEnter();
        return status;
    } catch (const std::exception& error) {
        TellUnforeseen(error.what());
    } catch (...) {
        TellUnforeseen(nullptr);
    }
    return kExitUnforeseen;
}

} // namespace korvo::entry
