/*
 * Counts the filled addresses and cuts the flat array into its banks, bank 1 at index 0.
 */
#include "image/FirmwareMemory.h"

#include <algorithm>

namespace korvo::image {

std::size_t TFirmwareMemory::Count() const {
    return static_cast<std::size_t>(std::count(FPresent.begin(), FPresent.end(), true));
}

TBanks TFirmwareMemory::Banks() const {
    TBanks banks;
    // Addresses never set still hold the constructor's kErasedByte, so FPresent needs no look.
    for (std::size_t bank = 0; bank < kBankCount; ++bank)
        banks[bank].assign(FBytes.begin() + static_cast<std::ptrdiff_t>(bank * kBankSize),
                           FBytes.begin() + static_cast<std::ptrdiff_t>((bank + 1) * kBankSize));
    return banks;
}

} // namespace korvo::image
