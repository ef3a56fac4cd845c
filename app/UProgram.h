// The program entry: the long-lived objects created in their fixed order, the message loop, and
// the shutdown that stops the worker before the windows and the data module go.
#pragma once

#include <string>
#include <vector>

namespace korvo::app {

enum class TStartOutcome {
    Running,          // the image loaded and its format is "00": the loop serves the user
    QuitBeforeWorker, // the load failed: no worker, no port list
    QuitAfterWorker,  // the load succeeded but the format is not "00"
};

// Main thread, once the application object exists: creates Form1 (whose FormCreate reads args,
// the command line without the program path), then DataMod, then Form2. A quit that start-up
// requests is a message posted to the loop, so these steps all run in every outcome.
TStartOutcome StartProgram(const std::vector<std::string>& args);
// Main thread: stops and waits for the worker, then destroys the About box, the data module and
// the windows. Safe to call when StartProgram did not run.
void EndProgram();
// Main thread: StartProgram, the main window shown, the message loop until the program is told
// to quit, EndProgram. Returns the loop's exit code.
int RunProgram(const std::vector<std::string>& args);

} // namespace korvo::app
