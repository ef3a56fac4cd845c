// The Intel HEX reader over arbitrary text, as a firmware file would bring it to the image tool.
// Beyond not crashing: a refusal says why in one line of printable text, and firmware that was
// read comes back the same after writing it as HEX and reading that again.
#include "FuzzCheck.h"
#include "image/IntelHex.h"

#include <algorithm>
#include <cstdint>
#include <string>

using namespace korvo::image;

using korvo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Emptied by copying, which reuses their 128 KiB instead of mapping fresh memory each run.
    static const TFirmwareMemory empty;
    static TFirmwareMemory memory, back;
    memory = empty;
    back = empty;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (!ReadIntelHex(text, memory, error)) {
        Require(!error.empty(), "a refusal without a reason");
        // The reason goes to a terminal as one line: no byte of the file may reach it raw.
        Require(
            std::all_of(error.begin(), error.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
            "a reason with a byte that does not print");
        return 0;
    }
    Require(error.empty(), "read with an error");
    const std::string written = WriteIntelHex(memory);
    Require(ReadIntelHex(written, back, error), "the written HEX does not read");
    Require(back == memory, "the written HEX reads as other firmware");
    return 0;
}
