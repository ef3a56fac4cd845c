// One record of a firmware image as it travels to the module's loader: the image loader makes
// them, the data module sends them, the image tool and the simulator read them. Any thread; a
// record list is read-only once built.
#pragma once

#include "tools/UTools.h"

#include <cstdint>
#include <vector>

// One record: the body exactly as stored, still scrambled with its own key.
struct TLDane {
    std::uint16_t Key = 0;
    std::uint16_t Length = 0; // N + 5, 6 to 261
    ByteString Scrambled;
};

using TRecordList = std::vector<TLDane>;
