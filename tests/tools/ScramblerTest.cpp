/*
 * Checks the byte scrambler and the hex helpers against fixed vectors. KeyStep derives the next
 * key from the current one and the scrambled byte, so a decoder can follow the same keys from what
 * it receives. Scramble takes source, destination, plain prefix length, last index (inclusive) and
 * key, and returns the key to go on with.
 */
#include "tools/UTools.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Bytes past the list are zero; the list must fit in a TBlock.
TBlock BlockOf(std::initializer_list<std::uint8_t> bytes) {
    TBlock block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

TEST(KeyStep, MatchesTheLoaderVectors) {
    struct Case {
        std::uint16_t key;
        std::uint8_t scrambled;
        std::uint16_t next;
    };
    for (const Case& c : {Case{0x0000, 0x00, 0xFFFF}, Case{0x1234, 0xA7, 0x49DA},
                          Case{0xFFFF, 0xFF, 0x03FE}, Case{0x8001, 0x01, 0xFAFF}})
        EXPECT_EQ(KeyStep(c.key, c.scrambled), c.next) << std::hex << c.key;
}

TEST(Scramble, EncodesTheVectorAndContinuesTheKey) {
    TBlock block = BlockOf({0x00, 0x01, 0x02, 0x03, 0xFF});
    std::int32_t count = -1;
    // Source and destination are the same block, so this also covers scrambling in place. Indexes
    // 0 to 4 make the count 5.
    const std::uint16_t next = Scramble(block, block, 0, 4, 0x1234, count);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(next, 0x3DB7);
    EXPECT_EQ(BlockToText(block, 4), (ByteString{0x95, 0x3B, 0xD4, 0x9A, 0x83}));
    EXPECT_EQ(Descramble(ByteString{0x95, 0x3B, 0xD4, 0x9A, 0x83}, 0x1234),
              (ByteString{0x00, 0x01, 0x02, 0x03, 0xFF}));
}

TEST(Scramble, NothingBelowZeroAndPrefixBeyondTheEnd) {
    TBlock block = BlockOf({1, 2, 3});
    TBlock dest{};
    std::int32_t count = 7;
    // A last index of -1 means no bytes: count goes from 7 to 0, and key and dest stay as they
    // were.
    EXPECT_EQ(Scramble(block, dest, 0, -1, 0xBEEF, count), 0xBEEF);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dest, TBlock{});

    // The prefix of 5 covers all of bytes 0 to 2, so they are copied plain and the key does not
    // move.
    EXPECT_EQ(Scramble(block, dest, 5, 2, 0xBEEF, count), 0xBEEF);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(BlockToText(dest, 2), (ByteString{1, 2, 3}));
}

TEST(Scramble, TwoCallsEqualOneAndDecodingRetracesTheKeys) {
    TBlock plain{};
    std::iota(plain.begin(), plain.begin() + 300, 0);
    TBlock whole{};
    const std::uint16_t wholeKey = Scramble(plain, whole, 0, 299, 0x5AA5);

    TBlock first{};
    // Bytes 0 to 99 go first, then 100 to 299 with the key this call returns; the split must not
    // show in the result.
    const std::uint16_t middle = Scramble(plain, first, 0, 99, 0x5AA5);
    TBlock rest{};
    std::copy(plain.begin() + 100, plain.begin() + 300, rest.begin());
    const std::uint16_t restKey = Scramble(rest, rest, 0, 199, middle);
    EXPECT_EQ(restKey, wholeKey);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 100, whole.begin()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 200, whole.begin() + 100));

    EXPECT_EQ(Descramble(BlockToText(whole, 299), 0x5AA5), BlockToText(plain, 299));
    std::uint16_t key = 0x5AA5;
    for (int i = 0; i < 100; ++i)
        key = KeyStep(key, whole[i]);
    EXPECT_EQ(key, middle);
}

TEST(Scramble, PrefixStaysPlainInPlace) {
    // The key 0x1234 also stands in bytes 3 and 4, high byte first; a receiver needs it before it
    // can decode, so the first 5 bytes stay plain.
    TBlock frame = BlockOf({0xEE, 0xEE, 0x00, 0x12, 0x34, 0x4B, 0x4F, 0x52});
    const std::uint16_t next = Scramble(frame, frame, 5, 7, 0x1234);
    EXPECT_EQ(BlockToText(frame, 7), (ByteString{0xEE, 0xEE, 0x00, 0x12, 0x34, 0xE0, 0x1F, 0xEB}));
    EXPECT_EQ(next, 0x89E1);
}

TEST(Hex, DigitsDumpAndSum) {
    EXPECT_EQ(HexDigits(0), "00");
    EXPECT_EQ(HexDigits(10), "0A");
    EXPECT_EQ(HexDigits(255), "FF");
    EXPECT_EQ(HexDigits(256), "0100");
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF};
    EXPECT_EQ(HexDump(bytes, 3), "00 0A FF ");
    EXPECT_EQ(HexDump(bytes, 0), "");
    const std::uint8_t probe[] = {0xFF, 0xFF, 0x00, 0x80, 0x00};
    const std::uint8_t enter[] = {0xFF, 0xFF, 0x02, 0x0E, 0x00};
    // Only the low byte of the sum is kept: 0xFF + 0xFF + 0x80 is 0x27E, giving 0x7E.
    EXPECT_EQ(ByteSum(probe, 5), 0x7E);
    EXPECT_EQ(ByteSum(enter, 5), 0x0E);
}

} // namespace
