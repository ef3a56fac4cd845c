// Image files made by hand for the tests, independently of the image tool's writer: only the
// scrambler's byte transform (tools/UTools) is shared. Header fields and record bodies are given
// as plain bytes, so that every kind of damage can be built.
#pragma once

#include "image/UDaneBina.h"
#include "tests/support/TempDir.h"
#include "tools/UTools.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testimages {

inline ByteString ScrambleFrom(std::uint16_t key, const ByteString& plain) {
    ByteString out;
    for (std::uint8_t p : plain) {
        const std::uint8_t s = EncodeByte(key, p);
        out.push_back(s);
        key = KeyStep(key, s);
    }
    return out;
}

inline std::uint8_t Sum(const ByteString& bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

inline ByteString KeyBytes(std::uint16_t key) {
    return {static_cast<std::uint8_t>(key & 0xFF), static_cast<std::uint8_t>(key >> 8)};
}

// The 57 plain header bytes: version (10), build time (15), format (2), 30 spare bytes, each text
// taken exactly as given (pad it yourself).
inline ByteString HeaderFields(const std::string& version10, const std::string& time15,
                               const std::string& format2) {
    std::string texts = version10 + time15 + format2;
    ByteString plain(texts.begin(), texts.end());
    plain.resize(57, 0);
    return plain;
}

// Key and scrambled header; checksumDelta != 0 breaks the checksum.
inline ByteString Header(std::uint16_t key, const ByteString& fields57, int checksumDelta = 0) {
    ByteString plain = fields57;
    plain.push_back(static_cast<std::uint8_t>(Sum(fields57) + checksumDelta));
    ByteString image = KeyBytes(key);
    const ByteString s = ScrambleFrom(key, plain);
    image.insert(image.end(), s.begin(), s.end());
    return image;
}

inline ByteString StandardHeader(std::uint16_t key = 0x1234, const std::string& format2 = "00") {
    return Header(key, HeaderFields("125 EN    ", "1765843200     ", format2));
}

// A record: key and scrambled body; the body is command, address, count byte, data, checksum.
inline ByteString Record(std::uint16_t key, std::uint8_t command, std::uint16_t address,
                         const ByteString& data, int checksumDelta = 0) {
    ByteString body = {command, static_cast<std::uint8_t>(address >> 8),
                       static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    body.push_back(static_cast<std::uint8_t>(Sum(body) + checksumDelta));
    ByteString record = KeyBytes(key);
    const ByteString s = ScrambleFrom(key, body);
    record.insert(record.end(), s.begin(), s.end());
    return record;
}

inline ByteString Concat(std::initializer_list<ByteString> parts) {
    ByteString all;
    for (const ByteString& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The complete 80-byte image that the module's loader and the utility agree on: header key 1234,
// version "125 EN", and two records (the information block of 1.25, one byte at 0x11234).
inline const ByteString& Image80() {
    static const ByteString image = {
        0x34, 0x12, 0xC6, 0xCE, 0x2D, 0xEF, 0x0A, 0xA3, 0x84, 0x84, 0xC0, 0x38, 0x28, 0xEE,
        0xF5, 0x00, 0x3B, 0xE1, 0x0A, 0xFF, 0x95, 0x94, 0xE4, 0x7F, 0x34, 0x0D, 0x93, 0x12,
        0x27, 0xDF, 0xA3, 0xC8, 0x23, 0x6B, 0x6C, 0x8A, 0xCC, 0xC7, 0xC3, 0xA9, 0x65, 0x76,
        0x8A, 0xF4, 0x17, 0x03, 0x6B, 0xEA, 0x87, 0xBC, 0x9B, 0x2C, 0xCC, 0x4F, 0xD6, 0xF1,
        0x41, 0x4C, 0xA4, 0x51, 0x2A, 0x4D, 0x7A, 0xF0, 0x51, 0x6D, 0x71, 0xE1, 0x63, 0xF8,
        0x84, 0xB4, 0x00, 0x01, 0xC7, 0x48, 0x64, 0xA7, 0xC2, 0x37};
    return image;
}

using testsupport::TempDir;

// Records the messages that a loader shows, instead of showing them in boxes.
class RecordingHandler {
  public:
    explicit RecordingHandler(TFirmWare& firmware) {
        firmware.OnMessage = [this](const std::string& text) { Messages.push_back(text); };
    }
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;
    std::vector<std::string> Messages;
};

} // namespace testimages
