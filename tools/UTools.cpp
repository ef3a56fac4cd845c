/*
 * Scrambles and unscrambles bytes with a 16-bit rolling key, and makes the checksum and
 * hexadecimal text. The key's high byte masks each byte, then the scrambled byte moves the key on
 * through KeyStep. Encoder and decoder stay in step only if they start from the same key and take
 * the scrambled bytes in the same order without gaps.
 */
#include "tools/UTools.h"

#include "tools/KorvoConstants.h"

#include <algorithm>

// Adds the byte modulo 65536, rotates left by one bit, inverts all bits and swaps the two bytes.
// Key 0 with byte 1 goes 0x0001, 0x0002, 0xFFFD, 0xFDFF, so the next byte is masked with 0xFD.
std::uint16_t KeyStep(std::uint16_t key, std::uint8_t scrambled) {
    std::uint16_t t = static_cast<std::uint16_t>(key + scrambled);
    t = static_cast<std::uint16_t>((t << 1) | (t >> 15));
    t = static_cast<std::uint16_t>(~t);
    return static_cast<std::uint16_t>((t << 8) | (t >> 8));
}

std::uint8_t EncodeByte(std::uint16_t key, std::uint8_t plain) {
    return static_cast<std::uint8_t>(plain + korvo::kScramblerAddend - (key >> 8));
}

// Exact inverse of EncodeByte under the same key; the casts wrap both modulo 256.
std::uint8_t DecodeByte(std::uint16_t key, std::uint8_t scrambled) {
    return static_cast<std::uint8_t>(scrambled - korvo::kScramblerAddend + (key >> 8));
}

std::uint16_t Scramble(const TBlock& src, TBlock& dest, std::int32_t prefix, std::int32_t last,
                       std::uint16_t key, std::int32_t& count) {
    count = 0;
    if (last < 0)
        return key;
    last = std::min(last, kBlockSize - 1);
    const TBlock copy = src; // dest may be src: frames are scrambled in place
    for (std::int32_t i = 0; i <= last; ++i) {
        if (i < prefix) {
            dest[count] = copy[i];
        } else {
            const std::uint8_t s = EncodeByte(key, copy[i]);
            dest[count] = s;
            // Prefix bytes leave the key alone, so the first scrambled byte uses the caller's key.
            key = KeyStep(key, s);
        }
        ++count;
    }
    return key;
}

std::uint16_t Scramble(const TBlock& src, TBlock& dest, std::int32_t prefix, std::int32_t last,
                       std::uint16_t key) {
    std::int32_t count = 0;
    return Scramble(src, dest, prefix, last, key, count);
}

ByteString Descramble(const ByteString& scrambled, std::uint16_t key) {
    ByteString plain;
    plain.reserve(scrambled.size());
    for (std::uint8_t s : scrambled) {
        plain.push_back(DecodeByte(key, s));
        key = KeyStep(key, s);
    }
    return plain;
}

ByteString BlockToText(const TBlock& block, std::int32_t last) {
    if (last < 0)
        return {};
    last = std::min(last, kBlockSize - 1);
    return ByteString(block.begin(), block.begin() + last + 1);
}

std::int32_t TextToBlock(const ByteString& text, TBlock& block) {
    const auto n = std::min<std::size_t>(text.size(), block.size());
    std::copy_n(text.begin(), n, block.begin());
    return static_cast<std::int32_t>(n);
}

std::uint8_t ByteSum(const std::uint8_t* bytes, std::uint16_t n) {
    std::uint8_t sum = 0;
    // With n = 4 this adds bytes 0 to 2; n of 0 or 1 gives 0, as i + 1 is compared as int.
    for (int i = 0; i + 1 < n; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

std::string HexDigits(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The loop runs at least once, so 0 yields "0", padded below to "00"; 0x123 becomes "0123".
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (text.size() % 2 != 0)
        text.insert(text.begin(), '0');
    return text;
}

std::string HexDump(const std::uint8_t* bytes, std::uint16_t count) {
    constexpr std::uint16_t kMaxRendered = 32768;
    const std::uint16_t n = std::min(count, kMaxRendered);
    std::string text;
    text.reserve(n * 3u);
    for (std::uint16_t i = 0; i < n; ++i) {
        text += HexDigits(bytes[i]);
        text += ' ';
    }
    return text;
}

std::uint16_t ScrambleBytes(std::uint8_t* bytes, std::size_t count, std::uint16_t key) {
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = EncodeByte(key, bytes[i]);
        // bytes[i] already holds the scrambled value here, which is what Descramble feeds to
        // KeyStep.
        key = KeyStep(key, bytes[i]);
    }
    return key;
}
