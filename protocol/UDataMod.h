// The data module: the serial port Comm and both halves of the device protocol. The send half
// builds the command frames for the module's loader and records the reply each one must draw;
// the receive half collects the bytes the port reports and matches them against that reply.
#pragma once

#include "protocol/UStates.h"
#include "serial/async64.h"
#include "tools/UTools.h"
#include "wire/Record.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

class TDataMod {
  public:
    static constexpr std::int32_t kRxBufferSize = 1024;
    static constexpr std::int32_t kMaxFrame = 1024;
    static constexpr std::int32_t kExpectedSize = 16;

    // Main thread. Configures Comm and seeds the key generator (DataModuleCreate).
    TDataMod();
    // Main thread. Closes the port first so that no notification reaches a half-destroyed object.
    ~TDataMod();
    TDataMod(const TDataMod&) = delete;
    TDataMod& operator=(const TDataMod&) = delete;

    // The serial port. The main window sets DeviceName and opens and closes it.
    TComm64 Comm;

    // Main thread, before the port is opened. The sequencer whose state the replies move on (the
    // main window in the program); without one, replies are consumed but change nothing.
    void SetSequencer(TSequencerLink* sequencer);

    // Main thread, before the port is opened: the records that SendRecord sends (not owned; they
    // must outlive every send). None: SendRecord sends nothing.
    void SetRecords(const TRecordList* records) { FRecords = records; }

    // Receives every traffic log line: the frames sent and the replies expected (worker thread),
    // the bytes received (main thread). Set before the port is opened; empty: no log.
    std::function<void(const std::string&)> OnLogLine;

    // Replaces the random key draw (tests, to compare frames with known vectors); an empty
    // function restores the generator. Set it while no send operation runs.
    void SetKeySource(std::function<std::uint16_t()> source);

    // --- Send half: the worker thread, one call at a time. ----------------------------------
    // Each stores the reply it expects before it writes the frame that the reply answers.
    void SendIdentify();
    void SendEnterLoader();
    void SendErase(std::int32_t bank);
    void SendProgramStart();
    void SendRecord(std::int32_t index); // position in the records
    // The reply expected is no longer awaited: a late one acknowledges nothing. The programming
    // start's answer is not waited for, and would otherwise take the first record's place.
    void ForgetExpected();
    // The identification probe alone: asks a module running its firmware for its version and
    // leaves the expected scrambled reply as it was.
    void SendProbe();
    void SendProgramEnd();
    void SendFinish();
    // Logs and writes length bytes; nothing when length is below 1 or above kMaxFrame.
    void SendFrame(const std::uint8_t* bytes, std::int32_t length);

    // --- Receive half: the thread that serves Comm's dispatcher (the main thread unless its
    // user gives another), one dispatch at a time. ----------------------------------------------
    // Comm's OnRxCharSignal: Count bytes are waiting in the port's input queue.
    void CommRxCharSignal(TComm64* Sender, std::int32_t Count);
    // Looks for a reply in bytes; true when one has been consumed and the buffer is to be
    // cleared. May clear the receive buffer itself when it holds only rubbish. A plain frame that
    // cannot be the reply the state waits for (noise that starts with FF FF) is passed over, so
    // that a reply behind it is still found.
    bool MatchReply(const std::uint8_t* bytes, std::int32_t count);
    void ResetReceiver();

    // Any thread: a copy of the expected reply (its FExpectedCount bytes).
    ByteString Expected() const;
    // Main thread: the bytes held in the receive buffer.
    ByteString Received() const;

  private:
    void DataModuleCreate();
    std::uint16_t RandomKey();
    // Builds a scrambled request under key and stores the answer it expects: the plain reply
    // bytes scrambled in the continued key stream, counted from replyFrom on. Returns the frame's
    // length.
    std::int32_t BuildRequest(TBlock& frame, std::uint16_t key, const std::uint8_t* payload,
                              std::int32_t payloadCount, const std::uint8_t* reply,
                              std::int32_t replyCount, std::int32_t replyFrom = 0);
    // The challenge frame under a fresh random key, with its reply stored; returns its length.
    std::int32_t BuildChallenge(TBlock& frame);
    void StoreExpected(const std::uint8_t* bytes, std::int32_t count);
    // Worker thread: the length of the whole frame the request being sent draws, so that the
    // port reports its bytes together.
    void ExpectReplyFrame(std::int32_t length);
    void Log(const std::string& line) const;
    std::uint8_t CurrentState();
    // Moves the state on for a scrambled reply that held the expected bytes.
    void Acknowledge();
    // Worker thread: the whole answer frame (marker, key, scrambled bytes) that a record or a
    // programming end draws. The one before, when it differs, is kept as the earlier answer.
    void ExpectAnswerFrame(std::uint16_t key, const ByteString& scrambled);
    // Takes every whole earlier answer out of the receive buffer, telling the sequencer of each:
    // an answer to a request that went out again after its first send drew no answer in time.
    void TakeEarlierAnswers();
    // Whether the count bytes from a scrambled marker on hold the reply expected. A reply that does
    // uses the expectation up: a second answer to the same request (sent again while its first
    // answer was on the way) must not acknowledge the next request before that has gone out.
    bool ScrambledReplyCame(const std::uint8_t* frame, std::int32_t count);
    // Reads and handles at most one receive buffer's worth; false when Read delivered less.
    bool ReceivePiece(std::int32_t count);

    TSequencerLink* FSequencer = nullptr;
    const TRecordList* FRecords = nullptr;

    std::mt19937 FRandom;
    std::function<std::uint16_t()> FKeySource;

    std::uint16_t FKey = 0; // worker thread only

    // Written by the worker, read by the reply matcher: always together, under FExpectedLock.
    mutable std::mutex FExpectedLock;
    std::array<std::uint8_t, kExpectedSize> FExpected{};
    std::int32_t FExpectedCount = 0;
    bool FExpectedMet = false;                // a reply has used the expectation up
    std::atomic<std::int32_t> FReplyFrame{1}; // see ExpectReplyFrame
    ByteString FAnswerFrame;                  // under FExpectedLock: see ExpectAnswerFrame
    ByteString FEarlierAnswer;                // under FExpectedLock

    // The receive half's thread only.
    std::array<std::uint8_t, kRxBufferSize> FRxBuffer{};
    std::int32_t FRxCount = 0;
};

// Position of the first occurrence of pattern (m bytes) in bytes (n bytes), or -1. One forward
// pass that restarts a broken partial match at the current byte, so a pattern whose first byte
// repeats can be missed (41 41 42 in 41 41 41 42); the two-byte markers are always found.
std::int32_t FindPattern(const std::uint8_t* pattern, std::int32_t m, const std::uint8_t* bytes,
                         std::int32_t n);

// The main window's data module (its update engine's); nullptr while no window exists.
extern TDataMod* DataMod;
