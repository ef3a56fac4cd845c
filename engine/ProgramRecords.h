// The records an engine programs, built from an image's records: the five bytes of the firmware's
// information block in a record of their own, written after every other record, so that the
// module runs nothing until all the rest is in its flash. Any thread; no shared state.
#pragma once

#include "wire/Record.h"

#include <cstdint>
#include <functional>

namespace korvo::engine {

struct TProgramRecords {
    TRecordList Records; // in the order they are programmed
    // The last record writes the information block and nothing else.
    bool BlockLast = false;
};

// image: the image's records in their order. A record that writes bytes of the block and others
// is split: the others stay where it stood, in a record of their own. The block's bytes from
// every record that holds some go into one record at the end (overlapping bytes combined as the
// flash combines them; a gap in the block filled with FF, which a write leaves as it is). The
// other records are taken as they are. nextKey draws a key for each record made; a key whose
// frames would hold FF FF is drawn again.
TProgramRecords BuildProgramRecords(const TRecordList& image,
                                    const std::function<std::uint16_t()>& nextKey);

} // namespace korvo::engine
