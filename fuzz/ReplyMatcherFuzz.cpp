// The data module's reply matcher (TDataMod::MatchReply) over whatever the module's line brings:
// arbitrary bytes in arbitrary pieces, in every sequencer state, after any send operation.
//
// No port is opened (a device factory that aborts guards that): the send writes to the closed
// port, which must fail without effect, and the pieces go through a receive buffer of the
// fuzzer's own that does what CommRxCharSignal does with its buffer: append, start over when the
// piece does not fit behind 1024 bytes, clear when MatchReply consumed a reply. The data module
// may also clear its own buffer when it holds only rubbish; the fuzzer cannot see that, so its
// buffer keeps such rubbish longer than the program's would, which the matcher must survive too.
// Each call gets the buffer in an allocation of exactly its size, so that AddressSanitizer
// catches a read beyond the count.
//
// Input (FuzzedDataProvider, from the front): the send operation, its key, the initial state and
// a mode byte. Mode even: pieces, each a control byte (bits 0-4 its length less one; bit 5: a
// state byte follows, and the sequencer moves there before the piece) and its bytes. Mode odd:
// the state is one that takes acknowledgements; up to 20 bytes of noise, a reply key and the
// lengths of the pieces follow, and the noise with the acknowledgement frame behind it
// (EE EE 00, the key, the expected bytes) is fed in those pieces.
//
// Beyond not crashing: every state change is the one the acknowledgement table gives for the
// state at the time, at most one per call and only inside MatchReply; CheckDeviceVersion comes
// only in stIdentify and FinishIdentified only in stFinish, each with a whole, checksummed plain
// reply of an awaited length inside the buffer, and only from a call that consumed it; and the
// acknowledgement behind the noise is always taken (see CheckAcknowledged for the exceptions).
#include "FuzzCheck.h"
#include "protocol/UDataMod.h"
#include "serial/SerialDevice.h"
#include "wire/Wire.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using korvo::fuzz::Require;

namespace {

constexpr std::uint8_t kStates[] = {
    stReset,          stSwitches,      stPort,        stIdentify,    stOlderFirmware,
    stSameFirmware,   stNewerFirmware, stUnsupported, stEnterLoader, stEraseBegin,
    stEraseBank1,     stEraseNext,     stEraseBank2,  stEraseDone,   stProgramStart,
    stProgramPrepare, stProgramRecord, stRecordDone,  stProgramEnd,  stFinish,
    stDone,           stFailure,       stFailed};

// The states that an acknowledgement moves on, and where to.
constexpr std::uint8_t kAcknowledged[][2] = {
    {stIdentify, stEraseBegin},  {stEnterLoader, stEraseBegin},   {stEraseBank1, stEraseNext},
    {stEraseBank2, stEraseDone}, {stProgramRecord, stRecordDone}, {stProgramEnd, stFinish},
    {stFinish, stDone}};

std::uint8_t AcknowledgedState(std::uint8_t state) {
    for (const auto& [from, to] : kAcknowledged)
        if (from == state)
            return to;
    return state;
}

bool AwaitsPlainReply(std::uint8_t state) {
    return state == stIdentify || state == stFinish;
}

// A whole plain frame of a length that identification awaits, with a good checksum.
bool IsAwaitedPlainFrame(const std::uint8_t* frame, std::int32_t available) {
    using namespace korvo::wire;
    if (available < static_cast<std::int32_t>(kPlainOverhead) || frame[0] != 0xFF ||
        frame[1] != 0xFF)
        return false;
    const std::int32_t n = frame[kPlainLengthPos];
    return n >= kIdentifyMinLength && n <= 16 && n + 4 <= available &&
           frame[n + 3] == ByteSum(frame, static_cast<std::uint16_t>(n + 4));
}

class Sequencer : public TSequencerLink {
  public:
    std::uint8_t State = stReset;
    bool Matching = false; // inside a MatchReply call
    const std::uint8_t* Buffer = nullptr;
    std::int32_t Count = 0;
    int Transitions = 0;
    int CallTransitions = 0;
    int CallReplies = 0;

    std::uint8_t GetState() override { return State; }
    void SetState(std::uint8_t state) override {
        Require(Matching, "a state change outside the reply matcher");
        Require(state != State && state == AcknowledgedState(State),
                "a state change that the acknowledgement table does not give");
        Require(++CallTransitions == 1, "two state changes for one call");
        State = state;
        ++Transitions;
    }
    void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) override {
        Require(State == stIdentify, "CheckDeviceVersion outside stIdentify");
        CheckReply(reply, count);
    }
    void FinishIdentified(const std::uint8_t* reply, std::int32_t count) override {
        Require(State == stFinish, "FinishIdentified outside stFinish");
        CheckReply(reply, count);
    }

  private:
    void CheckReply(const std::uint8_t* reply, std::int32_t count) {
        Require(Matching, "a plain reply handed on outside the reply matcher");
        Require(++CallReplies == 1, "two plain replies for one call");
        Require(count >= 9, "a plain reply of fewer than 9 bytes");
        Require(reply >= Buffer && reply + count <= Buffer + Count,
                "a plain reply outside the buffer");
        Require(reply[0] == 0xFF && reply[1] == 0xFF, "a plain reply without its marker");
        Require(IsAwaitedPlainFrame(reply, count) &&
                    reply[korvo::wire::kPlainLengthPos] + 4 == count,
                "a plain reply that is not a whole frame of an awaited length");
        Require(reply[korvo::wire::kPlainCodePos] == korvo::wire::kIdentifyCode,
                "a plain reply with another code");
    }
};

// The receive buffer of CommRxCharSignal, kept by the fuzzer.
class Receiver {
  public:
    Receiver(TDataMod& dm, Sequencer& seq) : FDm(dm), FSeq(seq) {}

    void Feed(const std::vector<std::uint8_t>& piece) {
        if (piece.empty())
            return;
        if (FHeld.size() + piece.size() > TDataMod::kRxBufferSize)
            FHeld.clear();
        FHeld.insert(FHeld.end(), piece.begin(), piece.end());
        const auto count = static_cast<std::int32_t>(FHeld.size());
        const auto exact = std::make_unique<std::uint8_t[]>(FHeld.size());
        std::copy(FHeld.begin(), FHeld.end(), exact.get());
        FSeq.Matching = true;
        FSeq.Buffer = exact.get();
        FSeq.Count = count;
        FSeq.CallTransitions = FSeq.CallReplies = 0;
        const bool consumed = FDm.MatchReply(exact.get(), count);
        FSeq.Matching = false;
        Require(consumed || (FSeq.CallTransitions == 0 && FSeq.CallReplies == 0),
                "a reply acted on but left in the buffer");
        if (consumed)
            FHeld.clear();
    }

  private:
    TDataMod& FDm;
    Sequencer& FSeq;
    std::vector<std::uint8_t> FHeld;
};

// A whole plain frame with a good checksum, of any length: what the matcher passes over.
bool IsWellFormedPlainFrame(const std::uint8_t* frame, std::int32_t available) {
    if (available < 5 || frame[0] != 0xFF || frame[1] != 0xFF)
        return false;
    const std::int32_t n = frame[korvo::wire::kPlainLengthPos];
    return n >= 1 && n + 4 <= available &&
           frame[n + 3] == ByteSum(frame, static_cast<std::uint16_t>(n + 4));
}

// The acknowledgement frame behind noise has moved the state on, except where a plain frame that
// starts in the noise is made whole by the acknowledgement's bytes (its marker byte then counts
// as the frame's, and the frame is consumed with it), where the state awaits a plain frame that
// the noise holds (taken as the reply instead), or where the expected bytes hide inside the frame
// itself: FindPattern misses a pattern whose first byte repeats when the byte before it is that
// byte too.
void CheckAcknowledged(const Sequencer& seq, std::uint8_t state,
                       const std::vector<std::uint8_t>& stream, std::size_t noise,
                       const ByteString& expected) {
    if (seq.Transitions > 0)
        return;
    for (std::size_t p = 0; p < noise; ++p) {
        const auto available = static_cast<std::int32_t>(stream.size() - p);
        if (AwaitsPlainReply(state) && IsAwaitedPlainFrame(stream.data() + p, available))
            return;
        if (IsWellFormedPlainFrame(stream.data() + p, available) &&
            p + stream[p + korvo::wire::kPlainLengthPos] + 4 > noise)
            return;
    }
    const std::uint8_t* frame = stream.data() + noise;
    const auto frameSize = static_cast<std::int32_t>(stream.size() - noise);
    if (FindPattern(expected.data(), static_cast<std::int32_t>(expected.size()), frame,
                    frameSize) == -1)
        return;
    Require(false, "an acknowledgement behind noise was not taken");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TComm64::DeviceFactory = []() -> std::unique_ptr<serial::SerialDevice> {
        Require(false, "the fuzzer opened a port");
        return nullptr;
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto operation = input.ConsumeIntegralInRange<int>(0, 7);
    const auto key = input.ConsumeIntegral<std::uint16_t>();

    Sequencer seq;
    TDataMod dm;
    int sent = 0;
    dm.OnLogLine = [&sent](const std::string& line) { sent += line.rfind("TX:", 0) == 0; };
    dm.SetSequencer(&seq);
    dm.SetKeySource([key] { return key; });
    const TRecordList records = {TLDane{key, 6, ByteString(6, 0x5A)}};
    dm.SetRecords(&records);

    switch (operation) {
    case 0:
        dm.SendIdentify();
        break;
    case 1:
        dm.SendEnterLoader();
        break;
    case 2:
        dm.SendErase(1);
        break;
    case 3:
        dm.SendErase(2);
        break;
    case 4:
        dm.SendProgramStart();
        break;
    case 5:
        dm.SendRecord(0);
        break;
    case 6:
        dm.SendProgramEnd();
        break;
    default:
        dm.SendFinish();
        break;
    }
    const ByteString expected = dm.Expected();
    Require(!expected.empty() && expected.size() <= TDataMod::kExpectedSize,
            "a send that left no expected reply");
    Require(sent >= 1, "a send that built no frame");
    Require(!dm.Comm.IsOpen(), "the port opened");
    const std::uint8_t probe = 0;
    Require(dm.Comm.Write(&probe, 1) <= 0, "a write to the closed port succeeded");
    Require(seq.Transitions == 0, "a send changed the state");

    Receiver receiver(dm, seq);
    const auto mode = input.ConsumeIntegral<std::uint8_t>();
    if (mode % 2 == 0) {
        seq.State = kStates[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kStates) - 1)];
        while (input.remaining_bytes() > 0) {
            const auto control = input.ConsumeIntegral<std::uint8_t>();
            if (control & 0x20)
                seq.State =
                    kStates[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kStates) - 1)];
            receiver.Feed(input.ConsumeBytes<std::uint8_t>(1 + (control & 0x1F)));
        }
        return 0;
    }

    const std::uint8_t state =
        kAcknowledged[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kAcknowledged) - 1)]
                     [0];
    seq.State = state;
    std::vector<std::uint8_t> stream =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 20));
    const std::size_t noise = stream.size();
    const auto replyKey = input.ConsumeIntegral<std::uint16_t>();
    stream.insert(stream.end(), {0xEE, 0xEE, 0x00, static_cast<std::uint8_t>(replyKey >> 8),
                                 static_cast<std::uint8_t>(replyKey & 0xFF)});
    stream.insert(stream.end(), expected.begin(), expected.end());
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t length = std::min(
            stream.size() - at, input.ConsumeIntegralInRange<std::size_t>(1, stream.size()));
        receiver.Feed(
            std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                      stream.begin() + static_cast<std::ptrdiff_t>(at + length)));
        at += length;
    }
    CheckAcknowledged(seq, state, stream, noise, expected);
    return 0;
}
