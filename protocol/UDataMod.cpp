#include "protocol/UDataMod.h"

#include "wire/Wire.h"

#include <algorithm>
#include <chrono>

TDataMod* DataMod = nullptr;

namespace {

using namespace korvo::wire;

constexpr auto kHeader = static_cast<std::int32_t>(kFrameHeaderSize);

// More bytes than this without any marker are taken for line noise and thrown away.
constexpr std::int32_t kNoiseLimit = 80;
// The longest plain frame that is waited for as an identification reply; noise that starts with
// FF FF claims any length, and a longer claim is not waited for.
constexpr std::uint8_t kIdentifyMaxLength = 16;

// The scrambled form of the plain reply bytes, scrambled from key as if they followed a request
// in the same key stream.
ByteString ScrambledReply(const std::uint8_t* plain, std::int32_t count, std::uint16_t key) {
    ByteString reply(plain, plain + count);
    ScrambleBytes(reply.data(), reply.size(), key);
    return reply;
}

std::int32_t FindMarker(const std::array<std::uint8_t, 2>& marker, const std::uint8_t* bytes,
                        std::int32_t count, std::int32_t from) {
    const std::int32_t p = FindPattern(marker.data(), 2, bytes + from, count - from);
    return p < 0 ? -1 : from + p;
}

// The states in which a plain reply is awaited: identification, and the check after a finish
// whose answer was lost.
bool AwaitsPlainReply(std::uint8_t state) {
    return state == stIdentify || state == stFinish;
}

} // namespace

TDataMod::TDataMod() {
    Comm.SetDeviceName("COM2");
    Comm.SetBaudRate(cbr9600);
    Comm.SetParity(paNone);
    Comm.SetStopbits(sb1_0);
    Comm.SetDatabits(da8);
    Comm.MonitorEvents.set();
    Comm.ReadBufferSize = 1024;
    Comm.WriteBufferSize = 1024;
    Comm.OnRxCharSignal = [this](TComm64* sender, std::int32_t count) {
        CommRxCharSignal(sender, count);
    };
    DataModuleCreate();
}

TDataMod::~TDataMod() {
    Comm.Close();
    Comm.OnRxCharSignal = nullptr;
}

void TDataMod::DataModuleCreate() {
    // The keys only vary the frames from one attempt to the next; a time seed is all they need.
    FRandom.seed(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
}

void TDataMod::SetSequencer(TSequencerLink* sequencer) {
    FSequencer = sequencer;
}

void TDataMod::SetKeySource(std::function<std::uint16_t()> source) {
    FKeySource = std::move(source);
}

void TDataMod::Log(const std::string& line) const {
    if (OnLogLine)
        OnLogLine(line);
}

// Worker thread. 0 to 65534: 65535 is never drawn, so a frame's key bytes are never FF FF.
std::uint16_t TDataMod::RandomKey() {
    if (FKeySource)
        return FKeySource();
    std::uniform_int_distribution<int> draw(0, 65534);
    return static_cast<std::uint16_t>(draw(FRandom));
}

// Worker thread.
void TDataMod::StoreExpected(const std::uint8_t* bytes, std::int32_t count) {
    std::lock_guard lock(FExpectedLock);
    FExpected.fill(0);
    std::copy_n(bytes, count, FExpected.begin());
    FExpectedCount = count;
    FExpectedMet = false;
}

// Worker thread.
void TDataMod::ExpectReplyFrame(std::int32_t length) {
    FReplyFrame = length;
    Comm.ExpectPiece(length);
}

ByteString TDataMod::Expected() const {
    std::lock_guard lock(FExpectedLock);
    return ByteString(FExpected.begin(), FExpected.begin() + FExpectedCount);
}

ByteString TDataMod::Received() const {
    return ByteString(FRxBuffer.begin(), FRxBuffer.begin() + FRxCount);
}

// Worker thread.
std::int32_t TDataMod::BuildRequest(TBlock& frame, std::uint16_t key, const std::uint8_t* payload,
                                    std::int32_t payloadCount, const std::uint8_t* reply,
                                    std::int32_t replyCount, std::int32_t replyFrom) {
    frame.fill(0);
    FKey = BuildScrambledFrame(frame.data(), key, payload, static_cast<std::size_t>(payloadCount));
    const ByteString scrambled = ScrambledReply(reply, replyCount, FKey);
    StoreExpected(scrambled.data() + replyFrom, replyCount - replyFrom);
    ExpectReplyFrame(kHeader + replyCount);
    return kHeader + payloadCount;
}

// Worker thread. The loader answers the challenge reversed.
std::int32_t TDataMod::BuildChallenge(TBlock& frame) {
    constexpr auto kCount = static_cast<std::int32_t>(kChallenge.size());
    std::uint8_t reversed[kCount];
    std::reverse_copy(kChallenge.begin(), kChallenge.end(), reversed);
    return BuildRequest(frame, RandomKey(), kChallenge.data(), kCount, reversed, kCount);
}

// Worker thread.
void TDataMod::SendProbe() {
    std::uint8_t probe[5] = {};
    std::copy_n(kIdentifyProbe.begin(), 4, probe);
    probe[4] = ByteSum(probe, 5);
    ExpectReplyFrame(static_cast<std::int32_t>(kPlainOverhead + kIdentifyReplyLength));
    SendFrame(probe, 5);
}

// Worker thread.
void TDataMod::SendIdentify() {
    SendProbe();
    TBlock frame;
    const std::int32_t length = BuildChallenge(frame);
    Log("fndKorvo --- wOczek " + HexDump(Expected().data(), 3));
    SendFrame(frame.data(), length);
}

// Worker thread.
void TDataMod::SendEnterLoader() {
    SendFrame(kEnterLoader.data(), static_cast<std::int32_t>(kEnterLoader.size()));
    TBlock frame;
    SendFrame(frame.data(), BuildChallenge(frame));
    Log(" --- wOczek " + HexDump(Expected().data(), 3));
}

// Worker thread. The loader answers bank, 0x03 once the bank is erased; the bank byte comes back
// at once, so only the 0x03 tells that the erase has finished.
void TDataMod::SendErase(std::int32_t bank) {
    const std::uint8_t payload[1] = {static_cast<std::uint8_t>(bank)};
    const std::uint8_t reply[2] = {static_cast<std::uint8_t>(bank), kEraseDone};
    TBlock frame;
    SendFrame(frame.data(), BuildRequest(frame, RandomKey(), payload, 1, reply, 2, 1));
}

// Worker thread.
void TDataMod::SendProgramStart() {
    TBlock frame;
    SendFrame(frame.data(),
              BuildRequest(frame, RandomKey(), &kCmdProgramStart, 1, &kCmdProgramStart, 1));
}

// Worker thread.
void TDataMod::ForgetExpected() {
    std::lock_guard lock(FExpectedLock);
    FExpectedMet = true;
}

// Worker thread. The record goes out exactly as stored, already scrambled under its own key; the
// loader answers from that key afresh, so every record with the same key expects the same bytes.
void TDataMod::SendRecord(std::int32_t index) {
    if (!FRecords || index < 0 || index >= static_cast<std::int32_t>(FRecords->size()))
        return;
    const TLDane& record = (*FRecords)[static_cast<std::size_t>(index)];
    // A body that the frame cannot hold, or that is shorter than its own length, is not sent.
    if (record.Length > kMaxFrame - kHeader || record.Scrambled.size() < record.Length)
        return;

    FKey = record.Key;
    TBlock frame{};
    frame[0] = kScrambledFrameStart[0];
    frame[1] = kScrambledFrameStart[1];
    frame[2] = kScrambledFrameStart[2];
    frame[kKeyHighPos] = static_cast<std::uint8_t>(FKey >> 8);
    frame[kKeyLowPos] = static_cast<std::uint8_t>(FKey & 0xFF);
    std::copy_n(record.Scrambled.begin(), record.Length, frame.begin() + kHeader);

    const ByteString reply = ScrambledReply(kRecordAnswer.data(), 2, record.Key);
    StoreExpected(reply.data(), 2);
    ExpectAnswerFrame(record.Key, reply);
    ExpectReplyFrame(kHeader + 2);
    SendFrame(frame.data(), kHeader + record.Length);
    Log(std::to_string(index) + " --- wOczek " + HexDump(Expected().data(), 2));
}

// Worker thread.
void TDataMod::SendProgramEnd() {
    const std::uint8_t end[2] = {kCmdProgramEnd, kProgramEndTail};
    TBlock frame;
    const std::int32_t length = BuildRequest(frame, RandomKey(), end, 2, end, 2);
    ExpectAnswerFrame(FKey, Expected());
    SendFrame(frame.data(), length);
}

// Worker thread. A record sent again draws the same frame, which stays the one awaited.
void TDataMod::ExpectAnswerFrame(std::uint16_t key, const ByteString& scrambled) {
    ByteString frame(kScrambledFrameStart.begin(), kScrambledFrameStart.end());
    frame.push_back(static_cast<std::uint8_t>(key >> 8));
    frame.push_back(static_cast<std::uint8_t>(key & 0xFF));
    frame.insert(frame.end(), scrambled.begin(), scrambled.end());
    std::lock_guard lock(FExpectedLock);
    if (frame == FAnswerFrame)
        return;
    FEarlierAnswer = std::move(FAnswerFrame);
    FAnswerFrame = std::move(frame);
}

// Main thread.
void TDataMod::TakeEarlierAnswers() {
    ByteString earlier;
    {
        std::lock_guard lock(FExpectedLock);
        earlier = FEarlierAnswer;
    }
    const auto length = static_cast<std::int32_t>(earlier.size());
    if (length == 0 || !FSequencer)
        return;
    for (std::int32_t at;
         (at = FindPattern(earlier.data(), length, FRxBuffer.data(), FRxCount)) >= 0;) {
        std::copy(FRxBuffer.begin() + at + length, FRxBuffer.begin() + FRxCount,
                  FRxBuffer.begin() + at);
        FRxCount -= length;
        FSequencer->AnswerCameAgain();
    }
}

// Worker thread. The loader accepts the finish only under its fixed key.
void TDataMod::SendFinish() {
    TBlock frame;
    SendFrame(frame.data(), BuildRequest(frame, kFinishKey, &kCmdFinish, 1, &kCmdFinish, 1));
}

// Worker thread. A failed write draws no reply; the sequencer's retry limits deal with that.
// No command builds a frame longer than kMaxFrame; one that is longer is refused whole rather
// than cut, since the module would take a cut frame for another request.
void TDataMod::SendFrame(const std::uint8_t* bytes, std::int32_t length) {
    if (length < 1 || length > kMaxFrame)
        return;
    std::array<std::uint8_t, kMaxFrame> copy;
    std::copy_n(bytes, length, copy.begin());
    Log("TX:" + HexDump(copy.data(), static_cast<std::uint16_t>(length)));
    Comm.Write(copy.data(), length);
}

// Main thread, inside the port's dispatch. The input queue holds 1024 bytes, so Count rarely
// exceeds the buffer; when it does, the bytes are taken in pieces that fit, each handled as a
// notification of its own, so that none is skipped and the buffer is never overrun.
void TDataMod::CommRxCharSignal(TComm64*, std::int32_t Count) {
    while (Count > 0) {
        const std::int32_t piece = std::min(Count, kRxBufferSize);
        Count -= piece;
        // After a short or failed read the rest is not there to be read; the bytes that do
        // arrive later bring a notification of their own.
        if (!ReceivePiece(piece))
            return;
    }
}

// Main thread. Only the bytes that were there to be read are logged, counted and matched: the
// read takes what is queued and never waits on the line, so a notification whose bytes another
// program took cannot hold up the main thread.
bool TDataMod::ReceivePiece(std::int32_t count) {
    // The new bytes do not fit behind the held ones: start over (the old bytes are forgotten).
    if (FRxCount + count > kRxBufferSize)
        FRxCount = 0;
    const std::int32_t got = Comm.ReadQueued(FRxBuffer.data() + FRxCount, count);
    if (got <= 0)
        return false;
    Log("RX:" + HexDump(FRxBuffer.data() + FRxCount, static_cast<std::uint16_t>(got)));
    FRxCount += got;
    TakeEarlierAnswers();
    if (MatchReply(FRxBuffer.data(), FRxCount))
        ResetReceiver();
    // Bytes kept for a reply still under way: the rest of its frame is the next piece.
    const std::int32_t frame = FReplyFrame;
    Comm.ExpectPiece(FRxCount > 0 ? frame - FRxCount : frame);
    return got == count;
}

// Main thread. Without a sequencer a reply is consumed but moves nothing.
std::uint8_t TDataMod::CurrentState() {
    return FSequencer ? FSequencer->GetState() : std::uint8_t{stReset};
}

// Main thread.
void TDataMod::Acknowledge() {
    const std::uint8_t state = CurrentState();
    std::uint8_t next = state;
    switch (state) {
    case stIdentify:
    case stEnterLoader:
        next = stEraseBegin;
        break;
    case stEraseBank1:
        next = stEraseNext;
        break;
    case stEraseBank2:
        next = stEraseDone;
        break;
    case stProgramRecord:
        next = stRecordDone;
        break;
    case stRecordDone:
        // The record was answered already, and the worker has not yet sent the next.
        FSequencer->AnswerCameAgain();
        break;
    case stProgramEnd:
        next = stFinish;
        break;
    case stFinish:
        next = stDone;
        break;
    default:
        break;
    }
    if (next != state)
        FSequencer->SetState(next);
}

namespace {

// What a look for plain frames in the receive buffer found.
struct TPlainScan {
    enum class TEnd {
        Reply,   // a frame that can be the awaited reply, at At, Length bytes in all
        Pending, // a frame that may become the awaited reply once more bytes come
        None,    // no frame that can be the reply
    } End = TEnd::None;
    std::int32_t At = 0;
    std::int32_t Length = 0;
    // Frames passed over: whole and well formed but not awaited (WellFormedEnd: where the last
    // of them ends), or with a failed checksum or length.
    bool PassedOverWellFormed = false;
    std::int32_t WellFormedEnd = 0;
    bool PassedOverRubbish = false;
};

// Plain frames: FF FF, a byte not examined, the length n, n - 1 body bytes, the checksum. A
// frame that cannot be the reply the state waits for is passed over, and the search goes on from
// the byte after its first marker byte.
TPlainScan ScanPlainFrames(const std::uint8_t* bytes, std::int32_t count, std::uint8_t state) {
    TPlainScan scan;
    for (std::int32_t from = 0;;) {
        const std::int32_t p = FindMarker(kPlainMarker, bytes, count, from);
        if (p == -1)
            return scan;
        if (count - p < kHeader) {
            scan.End = TPlainScan::TEnd::Pending;
            return scan;
        }
        const std::int32_t n = bytes[p + kPlainLengthPos];
        const bool awaited =
            AwaitsPlainReply(state) && n >= kIdentifyMinLength && n <= kIdentifyMaxLength;
        from = p + 1;
        if (count - p < n + 4) {
            if (awaited) { // the rest of the reply is still to come
                scan.End = TPlainScan::TEnd::Pending;
                return scan;
            }
            continue;
        }
        if (n == 0 || bytes[p + n + 3] != ByteSum(bytes + p, static_cast<std::uint16_t>(n + 4))) {
            scan.PassedOverRubbish = true;
            continue;
        }
        if (!awaited) {
            scan.PassedOverWellFormed = true;
            scan.WellFormedEnd = std::max(scan.WellFormedEnd, p + n + 4);
            continue;
        }
        scan.End = TPlainScan::TEnd::Reply;
        scan.At = p;
        scan.Length = n + 4;
        return scan;
    }
}

// No reply came and no scrambled one is under way: whether the buffer is to be cleared of the
// frames passed over (true), or kept. A last byte that may be the first of a marker is kept with
// the frames or rubbish ahead of it, which are passed over again once the marker's second byte
// has come: clearing them would take the first byte of a reply that arrived in the same read.
bool PassedOver(const TPlainScan& plain, const std::uint8_t* bytes, std::int32_t count,
                TDataMod& receiver) {
    const std::uint8_t last = bytes[count - 1];
    const bool markerMayFollow = last == kPlainMarkerByte || last == kScrambledMarkerByte;
    if (plain.PassedOverWellFormed && !(markerMayFollow && count > plain.WellFormedEnd))
        return true;
    if ((plain.PassedOverRubbish && !markerMayFollow) || count > kNoiseLimit)
        receiver.ResetReceiver();
    return false;
}

} // namespace

// Main thread. A plain marker wins over a scrambled one wherever the two stand, as long as its
// frame can be the reply the state waits for, so FF noise never hides a reply behind or before
// it.
bool TDataMod::MatchReply(const std::uint8_t* bytes, std::int32_t count) {
    if (count <= 0)
        return false;
    const std::uint8_t state = CurrentState();
    const TPlainScan plain = ScanPlainFrames(bytes, count, state);
    if (plain.End == TPlainScan::TEnd::Reply) {
        if (bytes[plain.At + kPlainCodePos] == kIdentifyCode && FSequencer) {
            if (state == stIdentify)
                FSequencer->CheckDeviceVersion(bytes + plain.At, plain.Length);
            else
                FSequencer->FinishIdentified(bytes + plain.At, plain.Length);
        }
        return true;
    }
    const std::int32_t scrambled = FindMarker(kScrambledMarker, bytes, count, 0);
    if (scrambled >= 0 && ScrambledReplyCame(bytes + scrambled, count - scrambled)) {
        Acknowledge();
        return true;
    }
    // A plain reply, or a scrambled one, that may still complete: the buffer stays.
    if (plain.End == TPlainScan::TEnd::Pending || scrambled >= 0)
        return false;
    return PassedOver(plain, bytes, count, *this);
}

// The frame starts at the first scrambled marker: a whole header behind it, and the expected
// bytes anywhere from it on. The key bytes and the length are not examined, so the expected
// bytes may stand in the header too. The check and the use of the expectation are one step under
// its lock, so that the worker's next expectation is never the one used up.
bool TDataMod::ScrambledReplyCame(const std::uint8_t* frame, std::int32_t count) {
    std::lock_guard lock(FExpectedLock);
    if (FExpectedMet || count < kHeader ||
        FindPattern(FExpected.data(), FExpectedCount, frame, count) == -1)
        return false;
    FExpectedMet = true;
    return true;
}

// Main thread.
void TDataMod::ResetReceiver() {
    FRxCount = 0;
    FRxBuffer.fill(0);
}

std::int32_t FindPattern(const std::uint8_t* pattern, std::int32_t m, const std::uint8_t* bytes,
                         std::int32_t n) {
    if (m <= 0 || n < 0 || m > n)
        return -1;
    std::int32_t i = 0; // pattern bytes matched so far
    std::int32_t s = 0; // start of the current match
    for (std::int32_t j = 0; j < n; ++j) {
        if (bytes[j] != pattern[i])
            i = 0;
        if (bytes[j] == pattern[i]) {
            if (i == 0)
                s = j;
            ++i;
            if (i == m)
                return s;
        }
    }
    return -1;
}
