/*
 * Turns a firmware memory into the bytes of an image file, and a list of records back into a
 * memory. PackImage draws its keys from TKeySource, puts the header first, and appends one
 * scrambled record for each run that PlanRecords cuts. UnpackRecords goes the other way and stops
 * at the first record it cannot place. Neither checks the version text or the information block:
 * that is the caller's step, with CheckVersionText before CheckInfoBlock, which takes the digits
 * as given.
 */
#include "image/ImageWriter.h"

#include <algorithm>
#include <cstdio>

namespace korvo::image {
namespace {

constexpr std::size_t kVersionDigits = 3;
constexpr std::size_t kVersionTextSize = 6; // "125 EN"

// Cuts a longer text and fills a shorter one, so that the header fields behind it keep their
// positions.
std::string Padded(const std::string& text, std::size_t size) {
    std::string field = text.substr(0, size);
    field.resize(size, kFieldPad);
    return field;
}

std::string Hex5(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%05X", address);
    return text;
}

} // namespace

bool CheckVersionText(const std::string& version, std::string& error) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
    // The size is tested first; the indexes after it rely on six characters.
    if (version.size() != kVersionTextSize ||
        !std::all_of(version.begin(), version.begin() + kVersionDigits, digit) ||
        version[kVersionDigits] != ' ' || !visible(version[4]) || !visible(version[5])) {
        error = "version \"" + version +
                "\" is not three digits, a blank and two characters (for instance \"125 EN\")";
        return false;
    }
    return true;
}

// Gives the digits' values, not their characters: "125 EN" becomes 1, 2, 5. Expects a text that
// CheckVersionText accepted; places missing from a shorter one stay 0.
std::array<std::uint8_t, 3> VersionNumbers(const std::string& version) {
    std::array<std::uint8_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size() && i < version.size(); ++i)
        numbers[i] = static_cast<std::uint8_t>(version[i] - '0');
    return numbers;
}

bool CheckInfoBlock(const TFirmwareMemory& memory, const std::string& version, std::string& error) {
    const auto numbers = VersionNumbers(version);
    const ByteString want = {kInfoBlockTag[0], kInfoBlockTag[1], numbers[0], numbers[1],
                             numbers[2]};
    std::string wantText, haveText;
    bool ok = true;
    // Runs through the whole block even after a mismatch, so that the message shows all of it,
    // with "--" for an address without data. want holds five bytes, which kInfoBlockSize must not
    // exceed.
    for (std::uint32_t a = 0; a < kInfoBlockSize; ++a) {
        if (a != 0) {
            wantText += ' ';
            haveText += ' ';
        }
        wantText += HexDigits(want[a]);
        haveText += memory.Has(a) ? HexDigits(memory.At(a)) : std::string("--");
        ok = ok && memory.Has(a) && memory.At(a) == want[a];
    }
    if (!ok) {
        error = "the firmware's information block at 0x00000 is " + haveText + ", but version \"" +
                version + "\" needs " + wantText;
        return false;
    }
    return true;
}

ByteString EncodeHeader(std::uint16_t key, const std::string& version, const std::string& buildTime,
                        const std::string& formatCode) {
    const std::string texts = Padded(version, kVersionSize) + Padded(buildTime, kBuildTimeSize) +
                              Padded(formatCode, kFormatSize);
    // The three texts fill positions 1 to 27; the bytes up to the checksum stay 0.
    ByteString plain(texts.begin(), texts.end());
    plain.resize(kImageHeaderSize, 0);
    // The checksum's own byte is still 0 here, so it adds nothing to the sum.
    plain[kHeaderChecksumPos - 1] = ByteSum(plain.data(), kHeaderChecksumPos);
    ByteString image = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8)};
    const ByteString scrambled = ScrambleBody(key, plain);
    image.insert(image.end(), scrambled.begin(), scrambled.end());
    return image;
}

// Works on a copy, so PackImage can try several keys on the same plain body.
ByteString ScrambleBody(std::uint16_t key, const ByteString& plainBody) {
    ByteString scrambled = plainBody;
    ScrambleBytes(scrambled.data(), scrambled.size(), key);
    return scrambled;
}

// The key goes in front unscrambled, low byte first: 0x1234 is stored as 34 12.
ByteString EncodeRecord(std::uint16_t key, const ByteString& plainBody) {
    ByteString record = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8)};
    const ByteString scrambled = ScrambleBody(key, plainBody);
    record.insert(record.end(), scrambled.begin(), scrambled.end());
    return record;
}

// A record ends at a gap, at the bank's end or at kMaxRecordData bytes. 300 bytes from 0x0FFC0
// give 64 in a first record and 236 in a second at 0x10000. The plans come out in rising address
// order and never overlap.
std::vector<TRecordPlan> PlanRecords(const TFirmwareMemory& memory) {
    std::vector<TRecordPlan> plans;
    std::uint32_t address = 0;
    while (address < kFirmwareSize) {
        if (!memory.Has(address)) {
            ++address;
            continue;
        }
        TRecordPlan plan;
        plan.Address = address;
        const std::uint32_t bankEnd = (address / kBankSize + 1) * kBankSize;
        while (address < bankEnd && memory.Has(address) && plan.Data.size() < kMaxRecordData)
            plan.Data.push_back(memory.At(address++));
        plans.push_back(std::move(plan));
    }
    return plans;
}

// A SplitMix64 step: the state advances by a constant, and the top 16 bits of its mixed value are
// the key. It depends on the state alone, so a seed repeats its sequence; the unsigned overflow is
// part of the method.
std::uint16_t TKeySource::Next() {
    FState += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = FState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::uint16_t>(z >> 48);
}

ByteString PackImage(const TFirmwareMemory& memory, const TPackOptions& options) {
    TKeySource keys(options.Seed);
    ByteString image =
        EncodeHeader(keys.Next(), options.Version, std::to_string(options.BuildTime));
    for (const TRecordPlan& plan : PlanRecords(memory)) {
        const std::uint8_t command = plan.Address < kBankSize ? kCmdRecordBank1 : kCmdRecordBank2;
        // The record carries the address within its bank, and the command tells which bank:
        // 0x10040 becomes 0x0040 for bank 2.
        const ByteString body =
            RecordBody(command, static_cast<std::uint16_t>(plan.Address % kBankSize), plan.Data);
        // About one key in a hundred fails for a 256-byte record; the loop ends at once.
        std::uint16_t key = keys.Next();
        // The test looks at scrambled bytes, so each new key needs the body scrambled again.
        // Rejected keys are used up, but the same seed and input still repeat the same image.
        while (!RecordKeyIsSafe(key, ScrambleBody(key, body)))
            key = keys.Next();
        const ByteString record = EncodeRecord(key, body);
        image.insert(image.end(), record.begin(), record.end());
    }
    return image;
}

// On failure memory keeps what was set before the fault, so the caller should drop it. It should
// also come in empty: data already there counts as an overlap, reported with record 0.
bool UnpackRecords(const TRecordList& records, TFirmwareMemory& memory, std::string& error) {
    std::vector<std::uint32_t> recordOf(kFirmwareSize, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string which = "record " + std::to_string(i + 1) + ": ";
        const TRecordView view = DecodeRecord(records[i]);
        // The checksum comes first, because a damaged record's command, address and count mean
        // nothing.
        if (!view.ChecksumOk) {
            error = which + "damaged (checksum differs)";
            return false;
        }
        if (view.Command != kCmdRecordBank1 && view.Command != kCmdRecordBank2) {
            error = which + "command " + HexDigits(view.Command) +
                    " is neither 20 (write bank 1) nor 21 (write bank 2)";
            return false;
        }
        // A record may end exactly at the bank's end: 16 bytes at 0xFFF0 pass, 17 do not.
        if (view.Address + view.Count > kBankSize) {
            error = which + "its data leaves the bank (address " + Hex5(view.Address) + ", " +
                    std::to_string(view.Count) + " bytes)";
            return false;
        }
        const std::uint32_t base = view.Command == kCmdRecordBank1 ? 0 : kBankSize;
        for (std::size_t j = 0; j < view.Count; ++j) {
            const auto a = static_cast<std::uint32_t>(base + view.Address + j);
            if (memory.Has(a)) {
                error = which + "data at " + Hex5(a) + " overlaps record " +
                        std::to_string(recordOf[a]);
                return false;
            }
            memory.Set(a, view.Data[j]);
            // Numbered from 1, as in the messages, so that an overlap can name both records.
            recordOf[a] = static_cast<std::uint32_t>(i + 1);
        }
    }
    return true;
}

} // namespace korvo::image
