// The program entry with Qt's windows and Qt's message loop.
#pragma once

#include "app/UProgram.h"

#include <string>
#include <vector>

namespace korvo::app {

// Makes the Qt windows.
class TFrontEndQt : public TFrontEnd {
  public:
    std::unique_ptr<TFormView> MakeForm1() override;
    std::unique_ptr<TForm2> MakeForm2() override;
};

// The Qt windows' start, as StartProgram.
TStartOutcome StartProgram(const std::vector<std::string>& args);
// Main thread, once the application object exists: StartProgram, the main window shown, the
// message loop until the program is told to quit, EndProgram. Returns the loop's exit code.
int RunProgram(const std::vector<std::string>& args);

} // namespace korvo::app
