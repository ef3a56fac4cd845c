#include "protocol/UDataMod.h"

#include "image/UDaneBina.h"
#include "tools/KorvoConstants.h"
#include "windows/ULog.h"

#include <algorithm>
#include <chrono>

std::unique_ptr<TDataMod> DataMod;

namespace {

constexpr std::uint8_t kPlainMarker[2] = {0xFF, 0xFF};
constexpr std::uint8_t kScrambledMarker[2] = {0xEE, 0xEE};
constexpr std::int32_t kHeaderSize = 5; // marker, 0x00, key high, key low

// More bytes than this without any marker are taken for line noise and thrown away.
constexpr std::int32_t kNoiseLimit = 80;

// Byte 4 of the identification reply, and the length byte from which the reply holds the
// status and the three version bytes (offsets 5 to 8) ahead of its checksum.
constexpr std::uint8_t kIdentifyReplyCode = 0x80;
constexpr std::uint8_t kIdentifyMinLength = 6;

constexpr std::uint8_t kEraseDone = 0x03;
constexpr std::uint8_t kProgramStart = 0x12;
constexpr std::uint8_t kProgramEnd[2] = {0x45, 0x4E}; // "EN"
constexpr std::uint8_t kFinish = 0x10;
constexpr std::uint8_t kRecordReply[2] = {0x4F, 0x01};
// The plain frames: the identification probe (its checksum is added when it is built) and the
// enter-loader request, a constant whose last byte is the sum of the first four.
constexpr std::uint8_t kIdentifyProbe[4] = {0xFF, 0xFF, 0x00, 0x80};
constexpr std::uint8_t kEnterLoader[5] = {0xFF, 0xFF, 0x02, 0x0E, 0x0E};

// Writes the plain header of a scrambled frame under key.
void PutHeader(TBlock& frame, std::uint16_t key) {
    frame[0] = kScrambledMarker[0];
    frame[1] = kScrambledMarker[1];
    frame[2] = 0x00;
    frame[3] = static_cast<std::uint8_t>(key >> 8);
    frame[4] = static_cast<std::uint8_t>(key & 0xFF);
}

// The scrambled form of the plain reply bytes, scrambled from key as if they followed a request
// in the same key stream; the result stands from position kHeaderSize on.
TBlock ScrambledReply(const TBlock& frame, const std::uint8_t* plain, std::int32_t count,
                      std::uint16_t key) {
    TBlock reply = frame;
    std::copy_n(plain, count, reply.begin() + kHeaderSize);
    Scramble(reply, reply, kHeaderSize, kHeaderSize + count - 1, key);
    return reply;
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

void TDataMod::SetSequencer(TSequencerLink* sequencer) { FSequencer = sequencer; }

void TDataMod::SetKeySource(std::function<std::uint16_t()> source) {
    FKeySource = std::move(source);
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
    FKey = key;
    frame.fill(0);
    PutHeader(frame, FKey);
    std::copy_n(payload, payloadCount, frame.begin() + kHeaderSize);
    FKey = Scramble(frame, frame, kHeaderSize, kHeaderSize + payloadCount - 1, FKey);

    const TBlock scrambled = ScrambledReply(frame, reply, replyCount, FKey);
    StoreExpected(scrambled.data() + kHeaderSize + replyFrom, replyCount - replyFrom);
    return kHeaderSize + payloadCount;
}

// Worker thread. The loader answers the challenge reversed.
std::int32_t TDataMod::BuildChallenge(TBlock& frame) {
    constexpr auto kCount = static_cast<std::int32_t>(korvo::kChallenge.size());
    std::uint8_t reversed[kCount];
    std::reverse_copy(korvo::kChallenge.begin(), korvo::kChallenge.end(), reversed);
    return BuildRequest(frame, RandomKey(), korvo::kChallenge.data(), kCount, reversed, kCount);
}

// Worker thread.
void TDataMod::SendIdentify() {
    std::uint8_t probe[5] = {};
    std::copy_n(kIdentifyProbe, 4, probe);
    probe[4] = ByteSum(probe, 5);
    SendFrame(probe, 5);

    TBlock frame;
    const std::int32_t length = BuildChallenge(frame);
    LogLine("fndKorvo --- wOczek " + HexDump(Expected().data(), 3));
    SendFrame(frame.data(), length);
}

// Worker thread.
void TDataMod::SendEnterLoader() {
    SendFrame(kEnterLoader, 5);

    TBlock frame;
    SendFrame(frame.data(), BuildChallenge(frame));
    LogLine(" --- wOczek " + HexDump(Expected().data(), 3));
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
    SendFrame(frame.data(), BuildRequest(frame, RandomKey(), &kProgramStart, 1, &kProgramStart, 1));
}

// Worker thread. The record goes out exactly as stored, already scrambled under its own key; the
// loader answers from that key afresh, so every record with the same key expects the same bytes.
void TDataMod::SendRecord(std::int32_t index) {
    if (!RecordList || index < 0 || index >= static_cast<std::int32_t>(RecordList->size()))
        return;
    const TLDane& record = (*RecordList)[static_cast<std::size_t>(index)];
    // A body that the frame cannot hold, or that is shorter than its own length, is not sent.
    if (record.Length > kMaxFrame - kHeaderSize || record.Scrambled.size() < record.Length)
        return;

    FKey = record.Key;
    TBlock frame{};
    PutHeader(frame, FKey);
    std::copy_n(record.Scrambled.begin(), record.Length, frame.begin() + kHeaderSize);

    const TBlock reply = ScrambledReply(frame, kRecordReply, 2, record.Key);
    StoreExpected(reply.data() + kHeaderSize, 2);
    SendFrame(frame.data(), kHeaderSize + record.Length);
    LogLine(std::to_string(index) + " --- wOczek " + HexDump(Expected().data(), 2));
}

// Worker thread.
void TDataMod::SendProgramEnd() {
    TBlock frame;
    SendFrame(frame.data(), BuildRequest(frame, RandomKey(), kProgramEnd, 2, kProgramEnd, 2));
}

// Worker thread. The loader accepts the finish only under its fixed key.
void TDataMod::SendFinish() {
    TBlock frame;
    SendFrame(frame.data(), BuildRequest(frame, korvo::kFinishKey, &kFinish, 1, &kFinish, 1));
}

// Worker thread. A failed write draws no reply; the sequencer's retry limits deal with that.
// No command builds a frame longer than kMaxFrame; one that is longer is refused whole rather
// than cut, since the module would take a cut frame for another request.
void TDataMod::SendFrame(const std::uint8_t* bytes, std::int32_t length) {
    if (length < 1 || length > kMaxFrame)
        return;
    std::array<std::uint8_t, kMaxFrame> copy;
    std::copy_n(bytes, length, copy.begin());
    LogLine("TX:" + HexDump(copy.data(), static_cast<std::uint16_t>(length)));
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

// Main thread. Only the bytes that Read actually delivered are logged, counted and matched.
bool TDataMod::ReceivePiece(std::int32_t count) {
    // The new bytes do not fit behind the held ones: start over (the old bytes are forgotten).
    if (FRxCount + count > kRxBufferSize)
        FRxCount = 0;
    const std::int32_t got = Comm.Read(FRxBuffer.data() + FRxCount, count);
    if (got <= 0)
        return false;
    LogLine("RX:" + HexDump(FRxBuffer.data() + FRxCount, static_cast<std::uint16_t>(got)));
    FRxCount += got;
    if (MatchReply(FRxBuffer.data(), FRxCount))
        ResetReceiver();
    return got == count;
}

// Main thread.
bool TDataMod::MatchReply(const std::uint8_t* bytes, std::int32_t count) {
    // A plain marker wins over a scrambled one wherever the two stand.
    std::int32_t p = FindPattern(kPlainMarker, 2, bytes, count);
    if (p == -1)
        p = FindPattern(kScrambledMarker, 2, bytes, count);
    if (p == -1) {
        if (count > kNoiseLimit)
            ResetReceiver();
        return false;
    }
    if (count - p < kHeaderSize)
        return false;

    // Without a sequencer a reply is consumed but moves nothing.
    const auto currentState = [this]() -> std::uint8_t {
        return FSequencer ? FSequencer->GetState() : std::uint8_t{stReset};
    };

    if (bytes[p] == kScrambledMarker[0]) {
        std::array<std::uint8_t, kExpectedSize> expected;
        std::int32_t expectedCount;
        {
            std::lock_guard lock(FExpectedLock);
            expected = FExpected;
            expectedCount = FExpectedCount;
        }
        // The key bytes and the length are not examined: the expected bytes may stand anywhere
        // from the marker on, the header included.
        if (FindPattern(expected.data(), expectedCount, bytes + p, count - p) == -1)
            return false;
        const std::uint8_t state = currentState();
        std::uint8_t next = state;
        switch (state) {
        case stIdentify:
        case stEnterLoader: next = stEraseBegin; break;
        case stEraseBank1: next = stEraseNext; break;
        case stEraseBank2: next = stEraseDone; break;
        case stProgramRecord: next = stRecordDone; break;
        case stProgramEnd: next = stFinish; break;
        case stFinish: next = stDone; break;
        default: break;
        }
        if (next != state)
            FSequencer->SetState(next);
        return true;
    }

    // Plain reply: FF FF, a byte not examined, the length n, n - 1 body bytes, the checksum.
    const std::int32_t n = bytes[p + 3];
    if (count - p < n + 4)
        return false;
    if (n == 0 || bytes[p + n + 3] != ByteSum(bytes + p, static_cast<std::uint16_t>(n + 4))) {
        ResetReceiver();
        return false;
    }
    // A reply too short to carry the status and the version is consumed but not examined.
    if (bytes[p + 4] == kIdentifyReplyCode && n >= kIdentifyMinLength &&
        currentState() == stIdentify)
        FSequencer->CheckDeviceVersion(bytes + p, n + 4);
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
