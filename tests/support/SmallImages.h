// Small image files for whole updates: a firmware of a given version in a few records over
// both banks, packed as the image tool packs it, and the flash a module must hold after it.
#pragma once

#include "image/FirmwareMemory.h"
#include "image/ImageWriter.h"
#include "tools/UTools.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// A small firmware of the given version: the information block and then data in both banks,
// recordSizes[i] bytes for record i (each within 256 and within a bank).
inline korvo::image::TFirmwareMemory SmallFirmware(std::uint8_t v1, std::uint8_t v2,
                                                   std::uint8_t v3,
                                                   std::vector<int> bank1Runs = {64, 40},
                                                   std::vector<int> bank2Runs = {32}) {
    korvo::image::TFirmwareMemory memory;
    std::uint32_t address = 0;
    std::uint8_t value = 0x11;
    const std::uint8_t info[] = {0x4B, 0x56, v1, v2, v3};
    bool first = true;
    for (int run : bank1Runs) {
        for (int i = 0; i < run; ++i, ++address)
            memory.Set(address, first && i < 5 ? info[i] : value++);
        first = false;
        address += 0x100; // a gap ends the run: one record per run
    }
    address = 0x10000;
    for (int run : bank2Runs) {
        for (int i = 0; i < run; ++i, ++address)
            memory.Set(address, value++);
        address += 0x100;
    }
    return memory;
}

inline ByteString PackSmall(const korvo::image::TFirmwareMemory& memory, const std::string& version,
                            const std::string& format = "00") {
    if (format == "00") {
        korvo::image::TPackOptions options;
        options.Version = version;
        options.BuildTime = 1765843200;
        options.Seed = 7;
        return korvo::image::PackImage(memory, options);
    }
    // Another format code: the same records behind a header that carries it.
    ByteString image = korvo::image::EncodeHeader(0x1234, version, "1765843200", format);
    const ByteString packed = PackSmall(memory, version);
    image.insert(image.end(), packed.begin() + 60, packed.end());
    return image;
}

// Both banks as the module's flash must hold them after programming memory.
inline ByteString ExpectedFlash(const korvo::image::TFirmwareMemory& memory) {
    ByteString flash;
    for (const ByteString& bank : memory.Banks())
        flash.insert(flash.end(), bank.begin(), bank.end());
    return flash;
}

// Where the flash differs from what it must hold: empty when it holds it, else the differing
// ranges (up to a few) with the bytes found and expected at their start.
inline std::string FlashDifference(const ByteString& got, const ByteString& want) {
    if (got.size() != want.size())
        return "the flash holds " + std::to_string(got.size()) + " bytes, not " +
               std::to_string(want.size());
    std::string text;
    int ranges = 0;
    for (std::size_t i = 0; i < got.size() && ranges < 4;) {
        if (got[i] == want[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < got.size() && got[end] != want[end])
            ++end;
        char line[96];
        std::snprintf(line, sizeof line, "%s%05zX-%05zX: %02X where %02X belongs",
                      text.empty() ? "" : "; ", i, end - 1, got[i], want[i]);
        text += line;
        ++ranges;
        i = end;
    }
    return text;
}

} // namespace testsupport
