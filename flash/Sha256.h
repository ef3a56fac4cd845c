// SHA-256 (FIPS 180-4) of a file, to name the image a module was programmed with. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo::flash {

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

// The digest of the file at path; false, with error set to the system's reason, when it cannot
// be read.
bool FileSha256(const std::string& path, std::string& digest, std::string& error);

} // namespace korvo::flash
