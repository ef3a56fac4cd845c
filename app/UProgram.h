// The program entry: the long-lived objects created in their fixed order, and the shutdown that
// stops the worker before the windows and the data module go. The windows themselves are a
// toolkit's (TFrontEnd); the message loop between start and end is the toolkit's too.
#pragma once

#include "app/UFormView.h"
#include "windows/ULog.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo::app {

enum class TStartOutcome {
    Running,          // the image loaded and its format is "00": the loop serves the user
    QuitBeforeWorker, // the load failed: no worker, no port list
    QuitAfterWorker,  // the load succeeded but the format is not "00"
};

// The windows of one toolkit, made hidden. Main thread.
class TFrontEnd {
  public:
    virtual ~TFrontEnd() = default;
    // The main window's widgets, Timer1 running and the idle event calling UpdateProgress once
    // a form is attached.
    virtual std::unique_ptr<TFormView> MakeForm1() = 0;
    virtual std::unique_ptr<TForm2> MakeForm2() = 0;
};

// Main thread, once the toolkit is ready: creates Form1 (its widgets from frontEnd, then the form,
// whose FormCreate reads args, the command line without the program path), then DataMod, then
// Form2. A quit that start-up requests is a message posted to the loop, so these steps all run in
// every outcome.
TStartOutcome StartProgram(const std::vector<std::string>& args, TFrontEnd& frontEnd);
// Main thread: stops and waits for the worker, then destroys the About box, the data module and
// the windows. Safe to call when StartProgram did not run.
void EndProgram();
// "korvo-update 1.0.0, built-in firmware 1.25 EN": what --version says.
std::string VersionLine();

} // namespace korvo::app
