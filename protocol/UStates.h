// The states of the update sequencer (the value of FState), and what the device protocol needs
// of the sequencer that owns them.
#pragma once

#include <cstdint>

enum : std::uint8_t {
    stReset = 0,
    stSwitches = 1,
    stPort = 2,
    stIdentify = 3,
    stOlderFirmware = 4,
    stSameFirmware = 5,
    stNewerFirmware = 6,
    stUnsupported = 7,
    stEnterLoader = 9,
    stEraseBegin = 11,
    stEraseBank1 = 12,
    stEraseNext = 13,
    stEraseBank2 = 14,
    stEraseDone = 15,
    stProgramStart = 17,
    stProgramPrepare = 18,
    stProgramRecord = 19,
    stRecordDone = 20,
    stProgramEnd = 21,
    stFinish = 22,
    stDone = 23,
    stFailure = 24,
    stFailed = 25,
};

// The reply matcher's view of the sequencer (the main window in the program). Called on the
// main thread.
class TSequencerLink {
  public:
    virtual ~TSequencerLink() = default;
    virtual std::uint8_t GetState() = 0;
    virtual void SetState(std::uint8_t state) = 0;
    // reply: the plain identification reply from its first marker byte on; count: the bytes of
    // it that were received (at least 9, so offsets 5 to 8 are there).
    virtual void CheckDeviceVersion(const std::uint8_t* reply, std::int32_t count) = 0;
    // The same kind of reply while FState is stFinish: a module that restarted into its firmware
    // after taking the finish, whose answer to the finish was lost.
    virtual void FinishIdentified(const std::uint8_t* /*reply*/, std::int32_t /*count*/) {}
    // An answer came to a record or programming end that was answered already: the module had
    // answered a send of it late, after it went out again.
    virtual void AnswerCameAgain() {}
};
