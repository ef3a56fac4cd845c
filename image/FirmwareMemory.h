// The firmware as the module's two flash banks see it: 128 KiB of addresses 0x00000-0x1FFFF, of
// which a firmware file fills some. What the image tool packs, unpacks and compares. Any thread.
#pragma once

#include "image/ImageFormat.h"
#include "tools/UTools.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvo::image {

// Bank 1 (0x00000-0x0FFFF) and bank 2 (0x10000-0x1FFFF), 64 KiB each.
using TBanks = std::array<ByteString, kBankCount>;

class TFirmwareMemory {
  public:
    TFirmwareMemory() : FBytes(kFirmwareSize, kErasedByte), FPresent(kFirmwareSize, false) {}

    // address must be below kFirmwareSize.
    bool Has(std::uint32_t address) const { return FPresent[address]; }
    std::uint8_t At(std::uint32_t address) const { return FBytes[address]; }
    void Set(std::uint32_t address, std::uint8_t value) {
        FBytes[address] = value;
        FPresent[address] = true;
    }
    // How many addresses hold firmware.
    std::size_t Count() const;
    // The banks as flash holds them after erasing and programming: FF where there is no data.
    TBanks Banks() const;

    friend bool operator==(const TFirmwareMemory&, const TFirmwareMemory&) = default;

  private:
    ByteString FBytes;
    std::vector<bool> FPresent;
};

} // namespace korvo::image
