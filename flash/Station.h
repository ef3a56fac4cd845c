// korvo-flash watch: a production station. Each port on its own waits for a module, updates it
// by the version policy, checks it and reports it, then waits until it is taken off before it
// takes the next; until the stop descriptor becomes readable. Main thread.
#pragma once

#include "flash/PortJob.h"
#include "flash/Program.h"
#include "flash/RecordFiles.h"
#include "flash/Report.h"

#include <memory>
#include <string>
#include <vector>

namespace korvo::flash {

struct TStationSetup {
    std::vector<std::string> Ports;
    std::vector<std::shared_ptr<TTrafficLog>> Logs; // one per port; null entries for none
    TJobSettings Settings;                          // the update's settings
    const TLoadedImage* Image = nullptr;
    TReportFile* Report = nullptr; // null: no report file
    TOutputMode Mode = TOutputMode::Plain;
};

// A pause between two looks for a module on a port where none answered (or whose adapter is
// not there), and between two checks that a module reported is still on its fixture.
inline constexpr int kLookPauseMs = 1000;
inline constexpr int kPresencePauseMs = 1000;

// Runs the station until stopped; returns the exit status: kExitInterrupted when a module was
// stopped mid-update, kExitFailed when an update failed, else kExitOk.
int RunStation(const TStationSetup& setup, const TConsole& console);

} // namespace korvo::flash
