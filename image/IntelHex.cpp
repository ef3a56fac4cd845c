#include "image/IntelHex.h"

#include "image/FileIo.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

namespace korvo::image {
namespace {

enum : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kSegmentAddress = 0x02,
    kStartSegment = 0x03,
    kLinearAddress = 0x04,
    kStartLinear = 0x05,
};

// Count, two address bytes, type and checksum: the bytes of a record besides its data.
constexpr std::size_t kRecordOverhead = 5;
constexpr std::size_t kHexLineData = 16;

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A character of the file for a message: as it is when it prints, else as \xNN, so that a
// binary file's bytes cannot break the message's line or reach the terminal raw.
std::string Shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string(1, c);
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Strip(std::string_view line) {
    while (!line.empty() && IsBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

// One line's bytes, or an error text without the line number.
bool DecodeLine(std::string_view line, ByteString& bytes, std::string& error) {
    if (line.front() != ':') {
        error = "does not start with ':'";
        return false;
    }
    line.remove_prefix(1);
    if (line.size() % 2 != 0) {
        error = "malformed record: an odd number of hexadecimal digits";
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < line.size(); i += 2) {
        const int high = HexValue(line[i]);
        const int low = HexValue(line[i + 1]);
        if (high < 0 || low < 0) {
            error = "malformed record: '" + Shown(high < 0 ? line[i] : line[i + 1]) +
                    "' is not a hexadecimal digit";
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (bytes.size() < kRecordOverhead) {
        error = "malformed record: too short";
        return false;
    }
    if (bytes[0] != bytes.size() - kRecordOverhead) {
        error = "malformed record: byte count " + std::to_string(bytes[0]) + " but " +
                std::to_string(bytes.size() - kRecordOverhead) + " data bytes on the line";
        return false;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    const auto expected = static_cast<std::uint8_t>(0x100 - sum);
    if (bytes.back() != expected) {
        error = "checksum error: the line says " + Hex(bytes.back(), 2) + ", its bytes give " +
                Hex(expected, 2);
        return false;
    }
    return true;
}

// A run of consecutive addresses that one line gave.
struct TGivenRun {
    std::uint32_t First = 0;
    std::uint32_t Count = 0;
    std::uint32_t Line = 0;
};

// One reading of HEX text into memory, a line at a time: the address base that the records set,
// the end-of-file record, and which line gave which addresses.
class THexReader {
  public:
    explicit THexReader(TFirmwareMemory& memory) : FMemory(memory) {}

    // A line that is not blank, numbered lineNumber from 1. False with problem set (without the
    // line number) when the line is at fault.
    bool Take(std::uint32_t lineNumber, std::string_view line, std::string& problem);
    bool Ended() const { return FEndLine != 0; }

  private:
    // The decoded line in FBytes: count, offset high and low, type, data, checksum.
    bool Record(std::string& problem);
    bool Data(std::string& problem);
    // Which line gave address, for the message of an overlap; 0 when no run holds it.
    std::uint32_t LineThatGave(std::uint32_t address) const;

    TFirmwareMemory& FMemory;
    // The addresses that each line gave, to name both lines of an overlap: a few runs per line,
    // where a table of every address would cost more than the reading itself.
    std::vector<TGivenRun> FGiven;
    std::uint32_t FBase = 0;
    // Under a segment base (type 02) a record's offsets wrap within the 64 KiB segment; under a
    // linear base (type 04) they run on past it.
    bool FSegmented = false;
    std::uint32_t FEndLine = 0;
    std::uint32_t FLine = 0;
    ByteString FBytes;
};

bool THexReader::Take(std::uint32_t lineNumber, std::string_view line, std::string& problem) {
    if (FEndLine != 0) {
        problem = "more records after the end-of-file record of line " + std::to_string(FEndLine);
        return false;
    }
    FLine = lineNumber;
    return DecodeLine(line, FBytes, problem) && Record(problem);
}

bool THexReader::Record(std::string& problem) {
    const std::size_t count = FBytes[0];
    const std::uint8_t type = FBytes[3];
    const auto carries = [&](std::size_t want) {
        if (count == want)
            return true;
        problem = "record type " + Hex(type, 2).substr(2) + " must carry " + std::to_string(want) +
                  " data bytes, not " + std::to_string(count);
        return false;
    };
    // The two data bytes of an address record, once carries(2) has passed.
    const auto base16 = [&] { return static_cast<std::uint32_t>((FBytes[4] << 8) | FBytes[5]); };
    switch (type) {
    case kData:
        return Data(problem);
    case kEndOfFile:
        if (!carries(0))
            return false;
        FEndLine = FLine;
        return true;
    case kSegmentAddress:
        if (!carries(2))
            return false;
        FBase = base16() << 4;
        FSegmented = true;
        return true;
    case kLinearAddress:
        if (!carries(2))
            return false;
        FBase = base16() << 16;
        FSegmented = false;
        return true;
    case kStartSegment:
    case kStartLinear:
        return carries(4);
    default:
        problem = "unknown record type " + Hex(type, 2).substr(2);
        return false;
    }
}

bool THexReader::Data(std::string& problem) {
    const std::size_t count = FBytes[0];
    const std::uint32_t offset = (FBytes[1] << 8) | FBytes[2];
    for (std::size_t i = 0; i < count; ++i) {
        const auto within =
            static_cast<std::uint32_t>(FSegmented ? (offset + i) & 0xFFFF : offset + i);
        const std::uint64_t address = std::uint64_t{FBase} + within;
        if (address >= kFirmwareSize) {
            problem = "data at " + Hex(static_cast<std::uint32_t>(address), 5) +
                      " lies outside the two banks (0x00000-0x1FFFF)";
            return false;
        }
        const auto a = static_cast<std::uint32_t>(address);
        if (FMemory.Has(a)) {
            const std::uint32_t line = LineThatGave(a);
            problem = "data at " + Hex(a, 5) + " overlaps data given " +
                      (line ? "on line " + std::to_string(line) : "before");
            return false;
        }
        FMemory.Set(a, FBytes[4 + i]);
        if (!FGiven.empty() && FGiven.back().Line == FLine &&
            FGiven.back().First + FGiven.back().Count == a)
            ++FGiven.back().Count;
        else
            FGiven.push_back({a, 1, FLine});
    }
    return true;
}

std::uint32_t THexReader::LineThatGave(std::uint32_t address) const {
    for (const TGivenRun& run : FGiven)
        if (address - run.First < run.Count)
            return run.Line;
    return 0;
}

} // namespace

bool LooksLikeIntelHex(std::span<const std::uint8_t> bytes) {
    // A record's byte count, address and type, and its checksum.
    constexpr std::size_t kShortestRecordDigits = 10;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != ':')
        return false;
    std::size_t digits = 0;
    for (std::size_t i = start + 1; i < text.size() && text[i] != '\r' && text[i] != '\n'; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
        ++digits;
    }
    return digits >= kShortestRecordDigits;
}

bool ReadIntelHex(const std::string& text, TFirmwareMemory& memory, std::string& error) {
    THexReader reader(memory);
    std::uint32_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = Strip(std::string_view(text).substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        std::string problem;
        if (!line.empty() && !reader.Take(lineNumber, line, problem)) {
            error = "line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
    }
    if (!reader.Ended()) {
        error = "no end-of-file record (:00000001FF): the file may be cut short";
        return false;
    }
    return true;
}

bool ReadIntelHexFile(const std::string& path, TFirmwareMemory& memory, std::string& error) {
    ByteString bytes;
    std::string reason;
    if (!ReadFileBytes(path, bytes, reason)) {
        error = "cannot read " + path + ": " + reason;
        return false;
    }
    if (!ReadIntelHex(std::string(bytes.begin(), bytes.end()), memory, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string WriteIntelHex(const TFirmwareMemory& memory) {
    std::string text;
    const auto record = [&text](std::uint8_t type, std::uint16_t offset, const ByteString& data) {
        ByteString bytes = {static_cast<std::uint8_t>(data.size()),
                            static_cast<std::uint8_t>(offset >> 8),
                            static_cast<std::uint8_t>(offset), type};
        bytes.insert(bytes.end(), data.begin(), data.end());
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes)
            sum = static_cast<std::uint8_t>(sum + b);
        bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
        text += ':';
        for (std::uint8_t b : bytes)
            text += HexDigits(b);
        text += '\n';
    };
    std::uint32_t address = 0;
    std::uint32_t currentBase = 0xFFFFFFFF;
    while (address < kFirmwareSize) {
        if (!memory.Has(address)) {
            ++address;
            continue;
        }
        const std::uint32_t base = address & ~(kBankSize - 1);
        if (base != currentBase) {
            record(kLinearAddress, 0,
                   {static_cast<std::uint8_t>(base >> 24), static_cast<std::uint8_t>(base >> 16)});
            currentBase = base;
        }
        ByteString data;
        const std::uint32_t first = address;
        while (address < kFirmwareSize && memory.Has(address) && data.size() < kHexLineData &&
               (address & ~(kBankSize - 1)) == base)
            data.push_back(memory.At(address++));
        record(kData, static_cast<std::uint16_t>(first - base), data);
    }
    record(kEndOfFile, 0, {});
    return text;
}

std::optional<TBanks> FirmwareBanksFromHexFile(const std::string& path, std::string* error) {
    TFirmwareMemory memory;
    std::string problem;
    if (!ReadIntelHexFile(path, memory, problem)) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return memory.Banks();
}

} // namespace korvo::image
