// The module's flash: two 64 KiB banks whose bits a write can only clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class Flash {
  public:
    Flash(); // erased

    void Erase(int bank); // bank 1 or 2; any other number does nothing
    // Stores old AND new at firmware addresses address..address+count-1 (clipped to the flash).
    void Write(std::size_t address, const std::uint8_t* bytes, std::size_t count);
    // An erased flash with only the information block of a firmware of this version.
    void LoadFirmware(int version);

    // The version that the information block gives (1.25 -> 125), or none when the block is
    // missing or damaged.
    std::optional<int> Version() const;
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

  private:
    std::vector<std::uint8_t> FBytes;
};

} // namespace sim
