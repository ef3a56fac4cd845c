// The program entry with the Win32 windows and the thread's message loop.
#pragma once

#include "app/UProgram.h"

#include <string>
#include <vector>

namespace korvo::app {

// Makes the Win32 windows.
class TFrontEndWin32 : public TFrontEnd {
  public:
    std::unique_ptr<TFormView> MakeForm1() override;
    std::unique_ptr<TForm2> MakeForm2() override;
};

// Main thread, with COM and the common controls initialised: the platform's main thread (its
// terminate request ends the message loop), StartProgram, the main window shown, the message
// loop until the program is told to quit, EndProgram. Returns the quit's exit code.
int RunProgram(const std::vector<std::string>& args);

} // namespace korvo::app
