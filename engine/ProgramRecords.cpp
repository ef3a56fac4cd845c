/*
 * Goes through an image once: records that miss the information block are copied straight to the
 * result, while bytes that fall in it gather in a local buffer and come out as the final record.
 * MakeRecord builds and scrambles whatever needs a new frame, and nextKey is called only there, so
 * an image that needs no new record draws no key.
 */
#include "engine/ProgramRecords.h"

#include "wire/Wire.h"

#include <algorithm>
#include <array>

namespace korvo::engine {

namespace {

using namespace korvo::wire;

TLDane MakeRecord(std::uint16_t address, const ByteString& data,
                  const std::function<std::uint16_t()>& nextKey) {
    const ByteString body = RecordBody(kCmdRecordBank1, address, data);
    TLDane record;
    record.Length = static_cast<std::uint16_t>(body.size());
    do {
        record.Key = nextKey();
        // Scrambling works in place, so each attempt starts again from the plain body.
        record.Scrambled = body;
        ScrambleBytes(record.Scrambled.data(), record.Scrambled.size(), record.Key);
    } while (!RecordKeyIsSafe(record.Key, record.Scrambled));
    return record;
}

} // namespace

TProgramRecords BuildProgramRecords(const TRecordList& image,
                                    const std::function<std::uint16_t()>& nextKey) {
    TProgramRecords result;
    std::array<std::uint8_t, kInfoBlockSize> block;
    block.fill(kErasedByte);
    std::size_t first = kInfoBlockSize, end = 0; // the block's bytes that records write
    const TLDane* onlyBlock = nullptr;           // an image record that writes the block alone
    int blockRecords = 0;
    for (const TLDane& record : image) {
        const TRecordView view = DecodeRecord(record);
        if (!view.ChecksumOk || view.Command != kCmdRecordBank1 || view.Address >= kInfoBlockSize) {
            result.Records.push_back(record);
            continue;
        }
        // With a block of 5 bytes, a record of 10 at address 3 gives 2 bytes to the block and
        // leaves 8 for a new record at address 5.
        const std::size_t inBlock =
            std::min<std::size_t>(view.Count, kInfoBlockSize - view.Address);
        // Programming only clears bits, hence the AND onto FF: 3C over 0F leaves 0C.
        for (std::size_t i = 0; i < inBlock; ++i)
            block[view.Address + i] &= view.Data[i];
        first = std::min<std::size_t>(first, view.Address);
        end = std::max<std::size_t>(end, view.Address + inBlock);
        ++blockRecords;
        onlyBlock = inBlock == view.Count ? &record : nullptr;
        if (inBlock < view.Count)
            result.Records.push_back(
                MakeRecord(static_cast<std::uint16_t>(view.Address + inBlock),
                           ByteString(view.Data.begin() + static_cast<std::ptrdiff_t>(inBlock),
                                      view.Data.end()),
                           nextKey));
    }
    if (blockRecords == 0)
        return result;
    // A lone record that lies wholly in the block keeps its own key and bytes.
    if (blockRecords == 1 && onlyBlock)
        result.Records.push_back(*onlyBlock);
    else
        result.Records.push_back(
            MakeRecord(static_cast<std::uint16_t>(first),
                       ByteString(block.begin() + static_cast<std::ptrdiff_t>(first),
                                  block.begin() + static_cast<std::ptrdiff_t>(end)),
                       nextKey));
    result.BlockLast = true;
    return result;
}

} // namespace korvo::engine
