/*
 * Turns an image, taken from a file, the built-in copy or a caller's bytes, into a decoded header
 * and a list of records that stay scrambled beside their keys. Guarded wraps a load: it clears the
 * results of the last one, turns exceptions into a failure and moves the outcome into a
 * TImageLoad. Inside it, Verify points FImage at the bytes, and ReadBytes moves the shared cursor
 * FPosition through header, keys and bodies in file order. Checks leave their reason in FFailure
 * and FFailureDetail and return false. This working state lives in the object, so two loads on one
 * TFirmWare must not overlap.
 */
#include "image/UDaneBina.h"

#include "image/FileIo.h"
#include "image/ImageFormat.h"
#include "image/IntelHex.h"
#include "image/Sha256.h"
#include "tools/Files.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

// Replaced by LoadImage and LoadImageBytes on failure too, so a failed load leaves either null or
// a partial list here, not the previous image's records.
std::unique_ptr<TRecordList> RecordList;
std::unique_ptr<TFirmWare> FirmWare;

using namespace korvo::image;

namespace {

// Offsets in messages, as the tool and the tests print them.
std::string Offset(std::size_t offset) {
    // Four digits are a minimum, not a limit: 60 prints as 0x003C, and larger offsets simply grow
    // longer.
    char text[32];
    std::snprintf(text, sizeof text, "0x%04zX", offset);
    return text;
}

// Header bytes at positions first..first+size-1 (1-based) as a text.
std::string Field(const ByteString& header, std::size_t first, std::size_t size) {
    // The range is not checked: first must be at least 1 and the field must end within header.
    // Position 1 is index 0, hence the subtraction.
    return std::string(header.begin() + static_cast<std::ptrdiff_t>(first - 1),
                       header.begin() + static_cast<std::ptrdiff_t>(first - 1 + size));
}

} // namespace

// --- TVersionText ------------------------------------------------------------------------------

void TVersionText::Assign(const std::string& untrimmedField, const std::string& trimmed) {
    // The trimmed text is laid over the untrimmed field, so what lies behind it is the field's own
    // tail, not NUL. " 125 E" trims to "125 E" and leaves "125 EE" in the first six places;
    // FLength is then 5, but At(6) still gives the last E.
    std::fill(std::begin(FSlot), std::end(FSlot), '\0');
    std::copy_n(untrimmedField.begin(), std::min(untrimmedField.size(), sizeof FSlot), FSlot);
    FLength = static_cast<std::uint8_t>(std::min(trimmed.size(), sizeof FSlot));
    std::copy_n(trimmed.begin(), FLength, FSlot);
}

std::string TVersionText::Text() const {
    // Built from FLength, so the tail left by Assign stays out.
    return std::string(FSlot, FLength);
}

char TVersionText::At(int position) const {
    // Positions count from 1. The bound is the slot's size, not FLength, so positions behind the
    // trimmed text can be read as well.
    if (position < 1 || position > static_cast<int>(sizeof FSlot))
        return '\0';
    return FSlot[position - 1];
}

// --- Helpers -----------------------------------------------------------------------------------

namespace korvo::image {

std::string TrimField(const std::string& field) {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // trimmed like blanks. Control characters and NUL do count as blanks.
    const auto kept = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
    const auto first = std::find_if(field.begin(), field.end(), kept);
    // base() turns the reverse iterator into the position just after the last kept character. When
    // nothing is kept, first is the end and last is the beginning, so the comparison below yields
    // an empty text.
    const auto last = std::find_if(field.rbegin(), field.rend(), kept).base();
    return first < last ? std::string(first, last) : std::string();
}

// Reads an optional sign and decimal digits; an empty text, a lone sign or a foreign character
// gives -1. The loader only asks whether the result is 0, so "0", "000" and "-0" all pass, and it
// does not matter that "-1" looks like an error.
long FormatCodeValue(const std::string& trimmed) {
    std::size_t i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-'))
        negative = trimmed[i++] == '-';
    if (i == trimmed.size())
        return -1;
    long value = 0;
    for (; i < trimmed.size(); ++i) {
        // Tested before the multiplication: a value of 100000000 may still take one more digit and
        // reaches at most 1000000009, which fits a 32-bit long.
        if (trimmed[i] < '0' || trimmed[i] > '9' || value > 100000000L)
            return -1;
        value = value * 10 + (trimmed[i] - '0');
    }
    return negative ? -value : value;
}

// A character that is no digit counts as 0, so "125 EN" gives 125 and "1x5 EN" gives 105.
std::int32_t VersionNumber(const TVersionText& version) {
    const auto digit = [&](int position) {
        const char c = version.At(position);
        return c >= '0' && c <= '9' ? c - '0' : 0;
    };
    return 100 * digit(1) + 10 * digit(2) + digit(3);
}

// "125 EN" becomes "1.25 EN". Position 4 is not copied; a blank is written in its place whatever
// it holds.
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
        // UTF-8 continuation bytes have the form 10xxxxxx and do not start a character. Counting
        // only the others makes the cut fall just before the 256th character, never inside one.
        const bool continuation = (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80;
        if (!continuation && ++characters > kMaxCharacters)
            return path.substr(0, i);
    }
    return path;
}

bool TImageLoad::Runnable() const {
    // Stricter than the load itself, which accepts any spelling of the number 0: of "0" and "00"
    // at most one can equal kFormatCode, so a loaded image need not be runnable.
    return Loaded && Header.FFormatCode == kFormatCode;
}

std::string TImageLoad::CaptionText() const {
    return Latin1ToUtf8(CaptionVersion(Header.FVersion));
}

std::string TImageLoad::Reason() const {
    // The switch names each failure instead of using a default, so compilers can warn when a new
    // one is added without a text. Those that break out have an Error that is a full explanation
    // already.
    switch (Failure) {
    case TLoadFailure::None:
        return Loaded ? std::string() : Error;
    case TLoadFailure::Empty:
        return "the file is empty, not an image";
    case TLoadFailure::IntelHex:
        return "this is an Intel HEX file, not an image: pack it with korvo-image pack";
    case TLoadFailure::NotAnImage:
        return "not a Korvo firmware image (its header checksum differs)";
    case TLoadFailure::Damaged:
        return "damaged: " + Error;
    case TLoadFailure::Unreadable:
    case TLoadFailure::TooLarge:
    case TLoadFailure::FormatCode:
    case TLoadFailure::Unsafe:
    case TLoadFailure::Internal:
        break;
    }
    return Error;
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // Two bytes are enough for 0x80-0xFF: the top two bits go into the first and the low
            // six into the second, so E9 becomes C3 A9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

} // namespace korvo::image

// --- TFirmWare ---------------------------------------------------------------------------------

std::size_t TFirmWare::ReadBytes(std::uint8_t* into, std::size_t count) {
    // The inner minimum keeps the unsigned subtraction from wrapping if the cursor were beyond the
    // end. At the end of the image fewer bytes than asked, or none, are copied and the rest of
    // into is left as it was, so callers must use the returned count or fill the buffer
    // beforehand.
    const std::size_t n = std::min(count, FImage.size() - std::min(FPosition, FImage.size()));
    std::copy_n(FImage.begin() + static_cast<std::ptrdiff_t>(FPosition), n, into);
    FPosition += n;
    return n;
}

void TFirmWare::Show(const std::string& text) const {
    if (!OnMessage)
        return;
    // A failing message box must not end the load by an exception.
    try {
        OnMessage(text);
    } catch (...) {
    }
}

// The user sees only the fixed message, while detail travels to the caller as TImageLoad::Error.
// The caller still has to return false itself.
void TFirmWare::Refuse(TLoadFailure failure, std::string detail) {
    FFailure = failure;
    FFailureDetail = std::move(detail);
    Show(kNotValidMessage);
}

void TFirmWare::SetBuiltinImage(std::span<const std::uint8_t> image) {
    // Only the view is stored, so the bytes must outlive every load that may fall back on them.
    FBuiltin = image;
}

TImageLoad TFirmWare::Load(const std::string& path) {
    return Guarded([&] { return ReadFileOrBuiltin(path); });
}

TImageLoad TFirmWare::LoadBytes(std::span<const std::uint8_t> bytes, std::string fileName) {
    // The bytes are needed only during the call, since each record copies its body.
    return Guarded([&] { return Verify(bytes, 0, CutFileName(fileName)); });
}

bool TFirmWare::LoadImage(const std::string& path) {
    TImageLoad image = Load(path);
    // Moved before success is known; callers must go by the return value, because the list may end
    // in a record whose checksum failed.
    RecordList = std::move(image.Records);
    return image.Loaded;
}

bool TFirmWare::LoadImageBytes(std::span<const std::uint8_t> bytes, std::string fileName) {
    TImageLoad image = LoadBytes(bytes, std::move(fileName));
    RecordList = std::move(image.Records);
    return image.Loaded;
}

TImageLoad TFirmWare::Guarded(const std::function<bool()>& load) {
    // The image is let go of on every way out, an exception included.
    struct Release {
        TFirmWare& self;
        ~Release() {
            // FImage is only a view of bytes that may die with the load, so it must not survive
            // it. With FLoading false, ReadRecord refuses to run until the next load.
            self.FImage = {};
            self.FPosition = 0;
            self.FLoading = false;
        }
    } release{*this};

    // Cleared before anything is read, so that a load failing early cannot report the header, hash
    // or reason of the one before.
    FHeader = TImageHeader{};
    FRecords.reset();
    FFailureDetail.clear();
    FFailure = TLoadFailure::None;
    FFileSha256.clear();
    FHeaderRead = false;
    const auto failed = [this](std::string detail) {
        FFailure = TLoadFailure::Internal;
        FFailureDetail = std::move(detail);
        Show("Cannot load the firmware image: " + FFailureDetail);
    };
    TImageLoad image;
    try {
        image.Loaded = load();
    } catch (const std::bad_alloc&) {
        failed("out of memory");
    } catch (const std::exception& error) {
        failed(error.what());
    } catch (...) {
        failed("unknown error");
    }
    image.Header = FHeader;
    image.HeaderRead = FHeaderRead;
    // Moving leaves FRecords null, the other condition on which ReadRecord refuses. After a
    // failure the list holds what was read up to that point, or is null when the header did not
    // pass.
    image.Records = std::move(FRecords);
    image.Error = FFailureDetail;
    image.Failure = image.Loaded ? TLoadFailure::None : FFailure;
    image.FileSha256 = FFileSha256;
    return image;
}

bool TFirmWare::ReadFileOrBuiltin(const std::string& path) {
    // Anything but a regular file, an empty or missing name included, leads to the built-in image.
    // The header then shows source 1 and an empty file name, which is how the caller can tell.
    if (!korvo::files::IsRegularFile(path)) {
        if (FBuiltin.empty()) {
            FFailure = TLoadFailure::Unreadable;
            FFailureDetail = std::string("The built-in firmware image ") + kBuiltinResourceName +
                             " is missing from the program";
            Show(FFailureDetail);
            return false;
        }
        return Verify(FBuiltin, 1, std::string());
    }
    // A file no image can fill is not read at all: a mistaken name must not take the memory.
    if (const auto size = korvo::files::Size(path); size && *size > kMaxImageSize) {
        Refuse(TLoadFailure::TooLarge, "the file holds " + std::to_string(*size) +
                                           " bytes; an image holds at most " +
                                           std::to_string(kMaxImageSize));
        return false;
    }
    // Held only for this call, so the file's bytes are released when the load ends.
    ByteString file;
    std::string reason;
    // The limit is passed again because the size above may be unknown, or the file may have grown
    // since.
    if (!ReadFileBytes(path, file, reason, kMaxImageSize)) {
        FFailure = TLoadFailure::Unreadable;
        FFailureDetail = "Cannot read the image file " + path + ": " + reason;
        Show(FFailureDetail);
        return false;
    }
    // Hashed before verification, so a refused file can be named by its digest too. Built-in
    // images and LoadBytes leave the digest empty.
    TSha256 sha;
    sha.Add(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    FFileSha256 = sha.HexDigest();
    return Verify(file, 0, CutFileName(path));
}

bool TFirmWare::Verify(std::span<const std::uint8_t> image, std::uint8_t source,
                       std::string fileName) {
    // Set before the checks, so the header names the source even when the image is refused.
    FHeader.FSource = source;
    FHeader.FFileName = std::move(fileName);
    FImage = image;
    FPosition = 0;
    FLoading = true;
    if (VerifyImage())
        return true;
    // Said in place of the first check that failed: the bytes are no image at all.
    if (image.empty())
        FFailure = TLoadFailure::Empty;
    else if (LooksLikeIntelHex(image))
        FFailure = TLoadFailure::IntelHex;
    // Only the reason is replaced; the detail and any message of the failed check stand.
    return false;
}

bool TFirmWare::VerifyImage() {
    // The key (low byte first) and the scrambled header; bytes that the image does not hold
    // count as zero bytes, so a short image fails the header checksum, or passes it when the
    // missing bytes would have been zero.
    std::uint8_t keyBytes[kKeySize] = {};
    ReadBytes(keyBytes, kKeySize);
    const auto headerKey = static_cast<std::uint16_t>(keyBytes[0] | (keyBytes[1] << 8));
    ByteString header(kImageHeaderSize, 0);
    ReadBytes(header.data(), kImageHeaderSize);
    header = Descramble(header, headerKey);
    // kHeaderChecksumPos counts from 1, so the checksum is at the index one below it.
    if (ByteSum(header.data(), kHeaderChecksumPos) != header[kHeaderChecksumPos - 1]) {
        Refuse(TLoadFailure::NotAnImage, "header checksum differs");
        return false;
    }

    // The fields, and the format code, which must read as the number 0; another code fails the
    // load without a message.
    FHeaderRead = true;
    // Past the checksum the header counts as read, and later refusals still hand its fields out.
    // Assign needs the field both ways, since the slot keeps the untrimmed tail.
    const std::string version = Field(header, kVersionPos, kVersionSize);
    FHeader.FVersion.Assign(version, TrimField(version));
    FHeader.FBuildTime = TrimField(Field(header, kBuildTimePos, kBuildTimeSize));
    FHeader.FFormatCode = TrimField(Field(header, kFormatPos, kFormatSize));
    if (FormatCodeValue(FHeader.FFormatCode) != 0) {
        FFailure = TLoadFailure::FormatCode;
        FFailureDetail = "format code \"" + FHeader.FFormatCode + "\" is not the number 0";
        return false;
    }

    // Records, each its key and its body, up to the end of the image; the image must end exactly
    // after a record.
    FRecords = std::make_unique<TRecordList>();
    for (;;) {
        const std::size_t at = FPosition;
        std::uint8_t key[kKeySize];
        // No bytes left means that the previous record ended exactly at the end of the image, the
        // one regular way out of this loop.
        const std::size_t got = ReadBytes(key, kKeySize);
        if (got == 0)
            break;
        if (got < kKeySize) {
            Refuse(TLoadFailure::Damaged,
                   "a stray byte at offset " + Offset(at) + " where a record key would start");
            return false;
        }
        // ReadRecord takes over with the cursor just behind the key and leaves only a detail text
        // on failure, so the reason and the message are supplied here.
        if (!ReadRecord(static_cast<std::uint16_t>(key[0] | (key[1] << 8)))) {
            FFailure = TLoadFailure::Damaged;
            Show(kNotValidMessage);
            return false;
        }
    }
    return RefuseUnsafe();
}

bool TFirmWare::RefuseUnsafe() {
    // Programming no record would erase a working module and leave it empty.
    if (FRecords->empty()) {
        Refuse(TLoadFailure::Unsafe, "the image holds no records");
        return false;
    }
    // Such a module would run firmware this utility refuses: no image of ours could follow it.
    if (const std::int32_t version = VersionNumber(FHeader.FVersion);
        version >= korvo::wire::kFirstUnsupportedVersion) {
        Refuse(TLoadFailure::Unsafe, "version " + korvo::wire::VersionNumberText(version) +
                                         " is for modules of another generation (2.00 and later)");
        return false;
    }
    return true;
}

bool TFirmWare::ReadRecord(std::uint16_t key) {
    if (!FLoading || !FRecords) {
        FFailureDetail = "no image is being loaded";
        return false;
    }
    const std::size_t number = FRecords->size() + 1;
    // The caller has consumed the key already; stepping back over it gives the offset where the
    // record starts in the file.
    const std::size_t at = FPosition - kKeySize;
    const auto where = "record " + std::to_string(number) + " at offset " + Offset(at) + ": ";

    ByteString body(kRecordHeadSize);
    const std::size_t headGot = ReadBytes(body.data(), kRecordHeadSize);
    // Stays in force when the head itself is cut short: the length is then more than was read, so
    // the test below is sure to report the record as incomplete.
    std::size_t count = kMaxRecordData;
    if (headGot == kRecordHeadSize) {
        // The data count is itself scrambled, so the head is descrambled alone first to learn how
        // long the body is. The whole body is descrambled again from the same key once it is
        // complete.
        const std::uint8_t countByte = Descramble(body, key)[kRecordHeadSize - 1];
        count = RecordDataCount(countByte);
    }
    // The extra byte is the checksum: a record of 16 data bytes needs its head and 17 bytes more.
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
    // Appended before the checksum test, so on a mismatch the faulty record is the last in the
    // list. It keeps the scrambled body; the plain bytes serve only for the check.
    FRecords->push_back(std::move(record));
    if (ByteSum(plain.data(), static_cast<std::uint16_t>(length)) != plain[length - 1]) {
        FFailureDetail = where + "checksum differs";
        return false;
    }
    return true;
}

TImageHeader TFirmWare::GetHeader() const {
    // A copy of the last load's header, also after a failed load; the next load clears it first.
    return FHeader;
}
