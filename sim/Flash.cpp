/*
 * Keeps both banks in one array, bank 2 right after bank 1. Writes combine with the old content,
 * so LoadFirmware erases the array first and then stores the block that Version later reads back.
 */
#include "sim/Flash.h"

#include "sim/SimConstants.h"

#include <algorithm>

namespace sim {

Flash::Flash() : FBytes(kFirmwareSize, kErasedByte) {}

void Flash::Erase(int bank) {
    if (bank != 1 && bank != 2)
        return;
    const auto start = FBytes.begin() + static_cast<std::ptrdiff_t>((bank - 1) * kBankSize);
    std::fill(start, start + kBankSize, kErasedByte);
}

void Flash::Write(std::size_t address, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && address + i < kFirmwareSize; ++i)
        FBytes[address + i] &= bytes[i];
}

void Flash::LoadFirmware(int version) {
    std::fill(FBytes.begin(), FBytes.end(), kErasedByte);
    // One decimal digit per byte after the tag: version 125 is stored as 1, 2, 5, and Version
    // builds 125 from them again.
    const std::uint8_t block[kInfoBlockSize] = {
        kInfoBlockTag[0], kInfoBlockTag[1], static_cast<std::uint8_t>(version / 100 % 10),
        static_cast<std::uint8_t>(version / 10 % 10), static_cast<std::uint8_t>(version % 10)};
    Write(0, block, kInfoBlockSize);
}

std::optional<int> Flash::Version() const {
    if (FBytes[0] != kInfoBlockTag[0] || FBytes[1] != kInfoBlockTag[1])
        return std::nullopt;
    int version = 0;
    for (std::size_t i = 2; i < kInfoBlockSize; ++i) {
        if (FBytes[i] > kMaxVersionDigit)
            return std::nullopt;
        version = version * 10 + FBytes[i];
    }
    return version;
}

} // namespace sim
