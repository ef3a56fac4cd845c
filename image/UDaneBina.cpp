#include "image/UDaneBina.h"

#include "image/FileIo.h"
#include "image/ImageFormat.h"
#include "platform/PlatformQt.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

std::unique_ptr<TRecordList> RecordList;
std::unique_ptr<TFirmWare> FirmWare;

using namespace korvo::image;

namespace {

// Offsets in messages, as the tool and the tests print them.
std::string Offset(std::size_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%04zX", offset);
    return text;
}

// Shows a message without letting a failing message handler end the load by an exception.
void ShowSafely(const std::string& text) {
    try {
        platform::ShowMessage(text);
    } catch (...) {
    }
}

// Header bytes at positions first..first+size-1 (1-based) as a text.
std::string Field(const ByteString& header, std::size_t first, std::size_t size) {
    return std::string(header.begin() + static_cast<std::ptrdiff_t>(first - 1),
                       header.begin() + static_cast<std::ptrdiff_t>(first - 1 + size));
}

} // namespace

// --- TVersionText ------------------------------------------------------------------------------

void TVersionText::Assign(const std::string& untrimmedField, const std::string& trimmed) {
    std::fill(std::begin(FSlot), std::end(FSlot), '\0');
    std::copy_n(untrimmedField.begin(), std::min(untrimmedField.size(), sizeof FSlot), FSlot);
    FLength = static_cast<std::uint8_t>(std::min(trimmed.size(), sizeof FSlot));
    std::copy_n(trimmed.begin(), FLength, FSlot);
}

std::string TVersionText::Text() const {
    return std::string(FSlot, FLength);
}

char TVersionText::At(int position) const {
    if (position < 1 || position > static_cast<int>(sizeof FSlot))
        return '\0';
    return FSlot[position - 1];
}

// --- Helpers -----------------------------------------------------------------------------------

namespace korvo::image {

std::string TrimField(const std::string& field) {
    const auto kept = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
    const auto first = std::find_if(field.begin(), field.end(), kept);
    const auto last = std::find_if(field.rbegin(), field.rend(), kept).base();
    return first < last ? std::string(first, last) : std::string();
}

long FormatCodeValue(const std::string& trimmed) {
    std::size_t i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-'))
        negative = trimmed[i++] == '-';
    if (i == trimmed.size())
        return -1;
    long value = 0;
    for (; i < trimmed.size(); ++i) {
        if (trimmed[i] < '0' || trimmed[i] > '9' || value > 100000000L)
            return -1;
        value = value * 10 + (trimmed[i] - '0');
    }
    return negative ? -value : value;
}

std::string CaptionVersion(const TVersionText& version) {
    std::string text;
    text += version.At(1);
    text += '.';
    text += version.At(2);
    text += version.At(3);
    text += ' ';
    text += version.At(5);
    text += version.At(6);
    return text;
}

std::string CutFileName(const std::string& path) {
    constexpr std::size_t kMaxCharacters = 255;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80;
        if (!continuation && ++characters > kMaxCharacters)
            return path.substr(0, i);
    }
    return path;
}

} // namespace korvo::image

// --- TFirmWare ---------------------------------------------------------------------------------

std::size_t TFirmWare::ReadBytes(std::uint8_t* into, std::size_t count) {
    const std::size_t n = std::min(count, FImage.size() - std::min(FPosition, FImage.size()));
    std::copy_n(FImage.begin() + static_cast<std::ptrdiff_t>(FPosition), n, into);
    FPosition += n;
    return n;
}

void TFirmWare::Refuse(std::string detail) {
    FFailureDetail = std::move(detail);
    ShowSafely(kNotValidMessage);
}

bool TFirmWare::LoadImage(const std::string& path) {
    // The image's bytes are released on every way out, an exception included.
    struct Release {
        TFirmWare& self;
        ~Release() {
            ByteString().swap(self.FImage);
            self.FPosition = 0;
            self.FLoading = false;
        }
    } release{*this};

    FHeader = TImageHeader{};
    RecordList.reset();
    FFailureDetail.clear();
    FHeaderRead = false;
    try {
        return LoadImageUnguarded(path);
    } catch (const std::bad_alloc&) {
        FFailureDetail = "out of memory";
    } catch (const std::exception& error) {
        FFailureDetail = error.what();
    } catch (...) {
        FFailureDetail = "unknown error";
    }
    ShowSafely("Cannot load the firmware image: " + FFailureDetail);
    return false;
}

bool TFirmWare::LoadImageUnguarded(const std::string& path) {
    // Steps 1 and 2: the file, or the built-in image.
    FHeader.FSource = 0;
    if (platform::FileExists(path)) {
        std::string reason;
        if (!ReadFileBytes(path, FImage, reason)) {
            FFailureDetail = "Cannot read the image file " + path + ": " + reason;
            ShowSafely(FFailureDetail);
            return false;
        }
        FHeader.FFileName = CutFileName(path);
    } else {
        auto resource = platform::LoadResource(kBuiltinResourceName);
        if (!resource) {
            FFailureDetail = std::string("The built-in firmware image ") + kBuiltinResourceName +
                             " is missing from the program";
            ShowSafely(FFailureDetail);
            return false;
        }
        FImage = std::move(*resource);
        FHeader.FSource = 1;
    }
    FPosition = 0;
    FLoading = true;

    // Steps 3 to 5: key and header; bytes the data does not hold count as zero bytes.
    std::uint8_t keyBytes[kKeySize] = {};
    ReadBytes(keyBytes, kKeySize);
    const auto headerKey = static_cast<std::uint16_t>(keyBytes[0] | (keyBytes[1] << 8));
    ByteString header(kHeaderSize, 0);
    ReadBytes(header.data(), kHeaderSize);
    header = Descramble(header, headerKey);
    if (ByteSum(header.data(), kHeaderChecksumPos) != header[kHeaderChecksumPos - 1]) {
        Refuse("header checksum differs");
        return false;
    }

    // Steps 6 and 7: the fields, and the format code, which must read as the number 0.
    FHeaderRead = true;
    const std::string version = Field(header, kVersionPos, kVersionSize);
    FHeader.FVersion.Assign(version, TrimField(version));
    FHeader.FBuildTime = TrimField(Field(header, kBuildTimePos, kBuildTimeSize));
    FHeader.FFormatCode = TrimField(Field(header, kFormatPos, kFormatSize));
    if (FormatCodeValue(FHeader.FFormatCode) != 0) {
        FFailureDetail = "format code \"" + FHeader.FFormatCode + "\" is not the number 0";
        return false;
    }

    // Steps 8 to 10: the records, up to the end of the data.
    RecordList = std::make_unique<TRecordList>();
    for (;;) {
        const std::size_t at = FPosition;
        std::uint8_t key[kKeySize];
        const std::size_t got = ReadBytes(key, kKeySize);
        if (got == 0)
            break;
        if (got < kKeySize) {
            Refuse("a stray byte at offset " + Offset(at) + " where a record key would start");
            return false;
        }
        if (!ReadRecord(static_cast<std::uint16_t>(key[0] | (key[1] << 8)))) {
            ShowSafely(kNotValidMessage);
            return false;
        }
    }
    return true;
}

bool TFirmWare::ReadRecord(std::uint16_t key) {
    if (!FLoading || !RecordList) {
        FFailureDetail = "no image is being loaded";
        return false;
    }
    const std::size_t number = RecordList->size() + 1;
    const std::size_t at = FPosition - kKeySize;
    const auto where = "record " + std::to_string(number) + " at offset " + Offset(at) + ": ";

    ByteString body(kRecordHeadSize);
    const std::size_t headGot = ReadBytes(body.data(), kRecordHeadSize);
    std::size_t count = kMaxRecordData;
    if (headGot == kRecordHeadSize) {
        const std::uint8_t countByte = Descramble(body, key)[kRecordHeadSize - 1];
        count = countByte == 0 ? kMaxRecordData : countByte;
    }
    const std::size_t length = kRecordHeadSize + count + 1;
    body.resize(length);
    const std::size_t restGot =
        headGot == kRecordHeadSize ? ReadBytes(body.data() + kRecordHeadSize, count + 1) : 0;
    if (headGot + restGot < length) {
        FFailureDetail = where + "cut short by the end of the data (" +
                         std::to_string(headGot + restGot) + " of " +
                         (headGot == kRecordHeadSize ? std::to_string(length) : "at least 6") +
                         " body bytes)";
        return false;
    }

    const ByteString plain = Descramble(body, key);
    TLDane record;
    record.Key = key;
    record.Length = static_cast<std::uint16_t>(length);
    record.Scrambled = std::move(body);
    RecordList->push_back(std::move(record));
    if (ByteSum(plain.data(), static_cast<std::uint16_t>(length)) != plain[length - 1]) {
        FFailureDetail = where + "checksum differs";
        return false;
    }
    return true;
}

TImageHeader TFirmWare::GetHeader() const {
    return FHeader;
}
