// Helpers shared by the image loader, the device protocol, the simulator and the image tool:
// the rolling-key scrambler, the 8-bit checksum and the hexadecimal text of the traffic log.
// Free functions without state; safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ByteString = std::vector<std::uint8_t>;

// Frames are built in a block one byte longer than the largest frame (1024 bytes).
inline constexpr int kBlockSize = 1025;
using TBlock = std::array<std::uint8_t, kBlockSize>;

// One byte of the key schedule; driven by the scrambled byte in both directions.
std::uint16_t KeyStep(std::uint16_t key, std::uint8_t scrambled);
std::uint8_t EncodeByte(std::uint16_t key, std::uint8_t plain);
std::uint8_t DecodeByte(std::uint16_t key, std::uint8_t scrambled);

// Copies positions 0..last of src to dest; positions below prefix stay plain, the rest are
// scrambled from key. src and dest may be the same block. count receives the number of bytes
// written (last + 1, or 0 when last < 0). Returns the key after the last scrambled byte, or key
// when nothing was scrambled. last is clamped to the block.
std::uint16_t Scramble(const TBlock& src, TBlock& dest, std::int32_t prefix, std::int32_t last,
                       std::uint16_t key, std::int32_t& count);
// Convenience form for callers that do not need the count.
std::uint16_t Scramble(const TBlock& src, TBlock& dest, std::int32_t prefix, std::int32_t last,
                       std::uint16_t key);

// Decodes every byte from key on; the final key is not handed back.
ByteString Descramble(const ByteString& scrambled, std::uint16_t key);

// Bytes 0..last of block as a text (empty when last < 0).
ByteString BlockToText(const TBlock& block, std::int32_t last);
// Copies text into block from position 0; returns the number of bytes copied.
std::int32_t TextToBlock(const ByteString& text, TBlock& block);

// 8-bit sum of the first n - 1 bytes: n counts the checksum's own position.
std::uint8_t ByteSum(const std::uint8_t* bytes, std::uint16_t n);

// Upper-case hexadecimal digits of value, at least two, always an even number of them.
std::string HexDigits(std::uint32_t value);
// Two digits and a blank per byte; at most the first 32768 bytes are rendered.
std::string HexDump(const std::uint8_t* bytes, std::uint16_t count);

// Scrambles count bytes in place from key and returns the key after the last one (key itself
// when count is 0). The whole-buffer form of Scramble, for frames and records of any length.
std::uint16_t ScrambleBytes(std::uint8_t* bytes, std::size_t count, std::uint16_t key);
