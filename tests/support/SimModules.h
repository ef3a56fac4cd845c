// The simulated modules that the tests of whole updates run against.
#pragma once

#include "sim/ModuleSim.h"

namespace testsupport {

// A simulated module of the given version (X.YZ as XYZ) in fast timing, reproducible; with
// noFirmware it starts in its loader.
inline sim::Options Module(int version, bool noFirmware = false) {
    sim::Options options;
    options.version = version;
    options.noFirmware = noFirmware;
    options.seed = 1;
    return options;
}

} // namespace testsupport
