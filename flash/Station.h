// korvo-flash watch: a production station. Each port on its own waits for a module, updates it
// by the version policy, checks it and reports it, then waits until it is taken off before it
// takes the next; until the stop descriptor becomes readable. Main thread.
#pragma once

#include "flash/PortJob.h"
#include "flash/Program.h"
#include "flash/RecordFiles.h"
#include "flash/Report.h"
#include "flash/StatusPage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvo::flash {

struct TStationSetup {
    std::vector<std::string> Ports;
    // Each port's traffic log goes to a file of the day in this folder; empty: none.
    std::string LogFolder;
    TJobSettings Settings; // the update's settings (the presence line among them)
    const TLoadedImage* Image = nullptr;
    TReportFile* Report = nullptr; // null: no report file
    TOutputMode Mode = TOutputMode::Plain;
    std::string Station; // the station's name in the records
    // Receives the station's status after every turn; empty: nobody asks for it.
    std::function<void(const TStationStatus&)> Publish;
};

// A pause before a port whose adapter is not there, or that did not open, is tried again.
inline constexpr int kLookPauseMs = 1000;

// Runs the station until stopped; returns the exit status: kExitInterrupted when a module was
// stopped mid-update, kExitRecordsLost when a record could not be written, kExitFailed when an
// update failed, else kExitOk.
int RunStation(const TStationSetup& setup, const TConsole& console);

} // namespace korvo::flash
