// The firmware image: the loader TFirmWare, the header fields TImageHeader and the image's
// records (of the wire format's TLDane) in the order the image holds them. What an update sends
// is the update engine's own list (TUpdateEngine::SetImage), which moves the records of the
// firmware's information block to the end.
//
// Threads: the load runs on the main thread during start-up, before the worker thread exists.
// Afterwards the header and RecordList are only read, from any thread, and need no lock.
#pragma once

#include "tools/UTools.h"
#include "wire/Record.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The version text lives in a fixed 10-character slot: the load writes the untrimmed field
// first and the trimmed text over its start, so a character read past the trimmed text is the
// untrimmed field's character at that position. The window caption and the comparison with the
// module's version read the slot by position, so a short version text shows those characters.
class TVersionText {
  public:
    // untrimmedField: the header's 10 bytes; trimmed: the same without blanks and control
    // bytes at either end. Longer texts are cut to the slot.
    void Assign(const std::string& untrimmedField, const std::string& trimmed);
    std::string Text() const;    // the trimmed text
    char At(int position) const; // position 1 to 10; '\0' outside that range
  private:
    char FSlot[10] = {};
    std::uint8_t FLength = 0;
};

struct TImageHeader {
    TVersionText FVersion;
    std::string FBuildTime;   // at most 20 characters
    std::string FFormatCode;  // at most 2 characters
    std::uint8_t FSource = 0; // 0 a file, 1 the built-in image
    std::string FFileName;    // at most 255 characters; empty for the built-in image
};

// The records of the last LoadImage, in the image's order; read-only afterwards (any thread).
// Present only once the header passed both tests. Each LoadImage replaces it; Load leaves it
// alone and hands its records to the caller.
extern std::unique_ptr<TRecordList> RecordList;

namespace korvo::image {
// Why a load failed, so that the command-line programs can say it in their own words.
enum class TLoadFailure {
    None,
    Unreadable, // the file could not be read, or the built-in image is missing
    TooLarge,   // larger than any image; not read
    Empty,      // the file holds no byte
    IntelHex,   // Intel HEX text: firmware that was never packed into an image
    NotAnImage, // the header checksum differs
    FormatCode, // the header's format code is not the number 0
    Damaged,    // a record, or what follows the last one, is damaged or cut short
    Unsafe,     // whole, but must never reach a module: no records, or version 2.00 or later
    Internal,   // the load itself failed (out of memory)
};

// What one load of an image gave: the header and the records, or why there is nothing to program.
struct TImageLoad {
    bool Loaded = false; // the header and every record passed
    TLoadFailure Failure = TLoadFailure::None;
    TImageHeader Header;
    bool HeaderRead = false; // the header passed its checksum, so its fields were read
    // Present once the header passed both tests, even when a later record failed (then it holds
    // the records read up to the damage).
    std::unique_ptr<TRecordList> Records;
    std::string Error; // why the load failed, in words for a person; empty when Loaded
    // SHA-256 of the file's bytes as this load read them (64 hex digits); empty for the built-in
    // image and for bytes given to LoadBytes.
    std::string FileSha256;

    // Whether the utility runs with the image: loaded, with the format code exactly "00" (the
    // loader takes any text that reads as the number 0).
    bool Runnable() const;
    // The caption's version text ("1.25 EN") in UTF-8; the header's bytes are Latin-1.
    std::string CaptionText() const;
    // Why the load failed, in one line in the command-line programs' words, which need not be
    // as short as the window's box ("this is an Intel HEX file, not an image: pack it with
    // korvo-image pack"); empty when it loaded.
    std::string Reason() const;
};
} // namespace korvo::image

class TFirmWare {
  public:
    // Shows a message to the user; the loader calls it on the thread that runs the load, with the
    // texts listed at LoadImage. Empty (the default): nothing is shown, and FailureDetail still
    // says why a load failed. An exception thrown by it is swallowed.
    std::function<void(const std::string&)> OnMessage;

    // The built-in image RC_DANE, which a load takes when no file exists under its path. Not
    // owned: the bytes must outlive every load (the program's own constant bytes do). Without
    // it such a load fails with the missing-built-in message.
    void SetBuiltinImage(std::span<const std::uint8_t> image);

    // Main thread. The one image loader: loads path, or the built-in image when no file exists
    // under path (always for an empty path), verifies the header and every record and returns
    // what it loaded. Every failure that the user must know of goes to OnMessage: a damaged image
    // ("Selected file is not valid for", also for a record cut short by the end of the data; for
    // an image that must never reach a module: one without records, or one of version 2.00 or
    // later; for a file larger than any image, which is not read), a file that cannot be read
    // (naming the file and the reason), a missing built-in image. A format code that is not the
    // number 0 fails silently. Nothing is thrown; the file's bytes are released before it
    // returns. May be called again: each call starts from an empty header.
    korvo::image::TImageLoad Load(const std::string& path);
    // The same verification of an image already in memory (no file is read): what comes out is
    // what Load gives for a file named fileName (source 0), with the same messages for a damaged
    // image. bytes need to live only during the call.
    korvo::image::TImageLoad LoadBytes(std::span<const std::uint8_t> bytes, std::string fileName);
    // Load and LoadBytes that fill RecordList with the records; true when the image loaded.
    bool LoadImage(const std::string& path);
    bool LoadImageBytes(std::span<const std::uint8_t> bytes, std::string fileName);
    // A copy of the header fields of the last load (all empty or 0 before any load).
    TImageHeader GetHeader() const;
    // Called by a load for each record once its key has been read: reads, verifies and
    // appends the record to the load's records. False for a wrong checksum (the record is still
    // appended) and for a record cut short by the end of the data (not appended). False also when
    // no load is under way.
    bool ReadRecord(std::uint16_t key);

    // Why the last load failed, in words for a person (empty after a successful load): for
    // instance "record 3 at offset 0x0052: checksum differs". For the image tool and tests; the
    // utility shows only the messages above.
    const std::string& FailureDetail() const { return FFailureDetail; }
    // Whether the last load's header passed its checksum, so that its fields were read.
    bool HeaderRead() const { return FHeaderRead; }

  private:
    // Reads up to count bytes of the image at the read position; returns how many it read.
    std::size_t ReadBytes(std::uint8_t* into, std::size_t count);
    // Starts a load afresh, runs load, and turns an exception into a failed load with a message.
    korvo::image::TImageLoad Guarded(const std::function<bool()>& load);
    bool ReadFileOrBuiltin(const std::string& path);
    // Verifies image as the image of the given source and file name and fills FRecords.
    bool Verify(std::span<const std::uint8_t> image, std::uint8_t source, std::string fileName);
    // Verify's checks; Verify adds what the bytes were when they are no image at all.
    bool VerifyImage();
    // After the records: refuses an image that is whole but must never reach a module.
    bool RefuseUnsafe();
    void Show(const std::string& text) const;
    // Records the failure with its detail and shows "Selected file is not valid for".
    void Refuse(korvo::image::TLoadFailure failure, std::string detail);

    TImageHeader FHeader;
    std::span<const std::uint8_t> FBuiltin;
    // The image under verification (only during a load); empty otherwise.
    std::span<const std::uint8_t> FImage;
    std::size_t FPosition = 0;
    bool FLoading = false;
    std::unique_ptr<TRecordList> FRecords; // the records of the load under way
    std::string FFailureDetail;
    korvo::image::TLoadFailure FFailure = korvo::image::TLoadFailure::None;
    std::string FFileSha256; // of the file this load read
    bool FHeaderRead = false;
};

extern std::unique_ptr<TFirmWare> FirmWare;

namespace korvo::image {
// Bytes of value 0x20 (blank) or below removed from both ends.
std::string TrimField(const std::string& field);
// The format code as a number: optional sign and decimal digits; -1 for any other text.
long FormatCodeValue(const std::string& trimmed);
// The version as a number (1.25 is 125): characters 1 to 3 of the version text, a character
// that is not a digit counting as 0.
std::int32_t VersionNumber(const TVersionText& version);
// The header's texts are 8-bit characters (Latin-1); the programs' texts are UTF-8.
std::string Latin1ToUtf8(const std::string& text);
// The caption's version text, "%s.%s%s %s%s" of positions 1, 2, 3, 5 and 6.
std::string CaptionVersion(const TVersionText& version);
// The first 255 characters of a path (UTF-8 sequences are kept whole).
std::string CutFileName(const std::string& path);
} // namespace korvo::image
