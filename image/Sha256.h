// SHA-256 (FIPS 180-4), to name the image file a module was programmed with. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo::image {

class TSha256 {
  public:
    TSha256();
    void Add(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string HexDigest();

  private:
    void Block(const std::uint8_t* block);
    std::uint32_t FState[8];
    std::uint8_t FBuffer[64];
    std::size_t FBuffered = 0;
    std::uint64_t FLength = 0; // bytes added
};

} // namespace korvo::image
