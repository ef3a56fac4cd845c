// Intel HEX, the form in which firmware reaches the image tool and comes back out of it.
// Record types 00 (data), 01 (end of file), 02 (extended segment address) and 04 (extended
// linear address) are read; 03 and 05 (start addresses) mean nothing to the module and are
// skipped. All data must lie in the two banks, 0x00000-0x1FFFF, and no address may be given
// twice. Any thread.
#pragma once

#include "image/FirmwareMemory.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvo::image {

// Reads HEX text into memory (which should start empty). On failure returns false and sets
// error to one line for a person, starting with "line N: " when a line is at fault.
bool ReadIntelHex(const std::string& text, TFirmwareMemory& memory, std::string& error);
// The same for a file; the error starts with the path.
bool ReadIntelHexFile(const std::string& path, TFirmwareMemory& memory, std::string& error);

// Whether bytes read as Intel HEX text: after blanks and line ends (and a UTF-8 byte-order
// mark), a first line of a colon and at least the ten hexadecimal digits of a record. Tells an
// unpacked firmware given where an image belongs.
bool LooksLikeIntelHex(std::span<const std::uint8_t> bytes);

// The firmware as HEX text: an extended linear address record before each bank's data, data
// records of at most 16 bytes in address order, and the end-of-file record. Lines end in "\n".
std::string WriteIntelHex(const TFirmwareMemory& memory);

// The firmware of a HEX file as the two flash banks hold it once it is programmed, FF wherever
// the file has no data; nothing (and error set, when given) when the file cannot be read.
// For tests that compare flash dumps with the built-in image (KORVO_BUILTIN_HEX).
std::optional<TBanks> FirmwareBanksFromHexFile(const std::string& path,
                                               std::string* error = nullptr);

} // namespace korvo::image
