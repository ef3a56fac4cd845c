// The firmware image: its file format, the loader TFirmWare, the header fields and the record
// list that the update sends to the module one record at a time.
// DRAFT: public API agreed between the layers; the implementation may add private members.
#pragma once

#include "tools/UTools.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The version text lives in a fixed 10-character slot: the load writes the untrimmed field
// first and the trimmed text over its start, so a character read past the trimmed text is the
// untrimmed field's character at that position.
class TVersionText {
public:
    void Assign(const std::string& untrimmedField, const std::string& trimmed);
    std::string Text() const;         // the trimmed text
    char At(int position) const;      // position 1 to 10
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

// One record: the body exactly as stored, still scrambled with its own key.
struct TLDane {
    std::uint16_t Key = 0;
    std::uint16_t Length = 0; // N + 5, 6 to 261
    ByteString Scrambled;
};

using TRecordList = std::vector<TLDane>;
// Built by the one successful load; read-only afterwards (any thread).
extern std::unique_ptr<TRecordList> RecordList;

class TFirmWare {
public:
    // Loads path, or the built-in image RC_DANE when no file exists under path.
    bool LoadImage(const std::string& path);
    TImageHeader GetHeader() const;
    bool ReadRecord(std::uint16_t key);
    // ... private state of the load
};

extern std::unique_ptr<TFirmWare> FirmWare;
