// The image loader over arbitrary bytes in memory, as an image file would bring them. Beyond
// not crashing, a load must keep its word: an accepted image is exactly a header and whole
// records with good checksums and shows nothing; a refused one says why, in the window's words
// and in the command-line programs', and shows at most one message. The records of an accepted
// image then go through the image tool's unpacking.
#include "FuzzCheck.h"
#include "image/ImageFormat.h"
#include "image/ImageWriter.h"
#include "image/UDaneBina.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

using namespace korvo::image;

using korvo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFirmWare firmware;
    std::vector<std::string> shown;
    firmware.OnMessage = [&shown](const std::string& text) { shown.push_back(text); };
    TImageLoad image = firmware.LoadBytes(std::span(data, size), "fuzz.img");
    const bool loaded = image.Loaded;
    RecordList = std::move(image.Records);
    const TImageHeader header = firmware.GetHeader();
    Require(header.FSource == 0 && header.FFileName == "fuzz.img", "header source and name");
    Require(header.FBuildTime.size() <= kBuildTimeSize, "build time field");
    Require(header.FFormatCode.size() <= kFormatSize, "format code field");
    Require(CaptionVersion(header.FVersion).size() == 7, "caption");

    if (!loaded) {
        Require(!firmware.FailureDetail().empty(), "a refusal without a detail");
        Require(image.Failure != TLoadFailure::None && !image.Reason().empty(),
                "a refusal without its kind");
        Require(shown.size() <= 1, "more than one message for one refusal");
        Require(shown.empty() || shown[0] == kNotValidMessage, "an unexpected message");
        return 0;
    }
    Require(shown.empty() && firmware.FailureDetail().empty(), "an accepted image with a message");
    Require(image.Failure == TLoadFailure::None && image.Reason().empty(),
            "an accepted image with a failure");
    Require(firmware.HeaderRead() && RecordList != nullptr, "accepted without records");
    Require(FormatCodeValue(header.FFormatCode) == 0, "accepted with a non-zero format code");
    // Missing header bytes read as zero bytes; past the header the records fill the image.
    std::size_t consumed = kRecordsOffset;
    for (const TLDane& record : *RecordList) {
        Require(record.Length >= kMinRecordBody && record.Length <= kMaxRecordBody,
                "record length");
        Require(record.Scrambled.size() == record.Length, "record length and body differ");
        const TRecordView view = DecodeRecord(record);
        Require(view.ChecksumOk, "accepted a record with a bad checksum");
        Require(view.Count + kRecordHeadSize + 1 == record.Length, "count and length differ");
        consumed += kKeySize + record.Length;
    }
    Require(consumed == std::max(size, kRecordsOffset), "records do not fill the image");

    TFirmwareMemory memory;
    std::string error;
    if (UnpackRecords(*RecordList, memory, error))
        Require(error.empty(), "unpacked with an error");
    else
        Require(!error.empty(), "unpacking refused without a reason");
    return 0;
}
