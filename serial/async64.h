// The serial port component and its line-event watcher. The public surface below is what the rest
// of the program uses; the device operations live behind SerialDevice.h.
#pragma once

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "serial/SerialDevice.h"

enum TBaudRate {
    cbr110,
    cbr300,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr19200,
    cbr38400,
    cbr57600,
    cbr115200,
    cbr230400,
    cbr460800,
    cbr500000,
    cbr921600
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb1_0, sb1_5, sb2_0 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TC32EventState {
    evBreak,
    evCTS,
    evDSR,
    evError,
    evRing,
    evRlsd,
    evRxChar,
    evRxFlag,
    evTxEmpty
};
// A set of TC32EventState items, indexed by ordinal.
using TC32EventType = std::bitset<9>;

class TComm64;
class TC32Thread;
using TNotifyEvent = std::function<void(TComm64* Sender)>;
using TC32RxCharEvent = std::function<void(TComm64* Sender, std::int32_t Count)>;
using TC32StateEvent = std::function<void(TComm64* Sender, bool State)>;
using TC32ErrorEvent = std::function<void(TComm64* Sender, std::int32_t Errors)>;
using TC32MaskEvent = std::function<void(TC32Thread* Sender, std::uint32_t Mask)>;

// The transfer bound: a Read or Write that has not completed by then fails.
constexpr std::int32_t kTransferLimitMs = 40000;
// The gap between two received bytes that ends a read once its first byte has come.
constexpr std::uint32_t kReadIntervalMs = 250;

class TComm64 {
  public:
    TComm64();
    ~TComm64();
    TComm64(const TComm64&) = delete;
    TComm64& operator=(const TComm64&) = delete;

    bool IsOpen() const;
    bool Open();                                                // main thread
    void Close();                                               // any thread
    std::int32_t Write(const void* Buffer, std::int32_t Count); // result > 0 bytes, else failure
    std::int32_t Read(void* Buffer, std::int32_t Count);
    // Any thread; never waits, so the main thread may call it for bytes another program could
    // have taken meanwhile. Takes at most Count of the bytes received so far: their number, 0
    // when none are there (not a failure, not counted), or -1 on failure (counted as Read's).
    std::int32_t ReadQueued(void* Buffer, std::int32_t Count);
    bool SetDTR(bool Value);
    // Any thread: the modem status lines; false while the port is not open or has none.
    bool ReadModemLines(serial::ModemLines& lines);

    // Why the last Open failed, in words a person can act on; empty after a good Open.
    std::string LastOpenError() const;

    // Any thread: the count of bytes the far end's next piece (the reply to a request) is
    // expected to hold. The watcher lets the rest of a piece arrive before it raises
    // OnRxCharSignal, so a reply that comes byte by byte is reported about once; bytes are never
    // held back longer than the rest of the piece takes on the wire. 1 (the default): every
    // arrival is reported at once.
    void ExpectPiece(std::int32_t count);

    // Where the line events are raised (the main thread unless set); set while the port is
    // closed. dispatcher outlives the component. "The main thread" in the comments of this
    // component means the thread that serves it.
    void SetDispatcher(platform::TDispatcher& dispatcher);

    const std::string& DeviceName() const;
    void SetDeviceName(const std::string& name);
    TBaudRate BaudRate() const;
    void SetBaudRate(TBaudRate value);
    TParity Parity() const;
    void SetParity(TParity value);
    TStopbits Stopbits() const;
    void SetStopbits(TStopbits value);
    TDatabits Databits() const;
    void SetDatabits(TDatabits value);
    TC32EventType MonitorEvents;
    std::int32_t ReadBufferSize = 1024;
    std::int32_t WriteBufferSize = 1024;
    std::uint32_t Tag = 0; // the mask of the last dispatch that completed

    TNotifyEvent OnBreakSignal;
    TC32StateEvent OnCTSSignal;
    TC32StateEvent OnDSRSignal;
    TC32ErrorEvent OnErrorSignal;
    TNotifyEvent OnRingSignal;
    TNotifyEvent OnRLSDSignal;
    TC32RxCharEvent OnRxCharSignal;
    TNotifyEvent OnRxFlagSignal;
    TNotifyEvent OnTxEmptySignal;
    // The device went away (hang-up, removal): raised by the dispatch of the wait that saw it, on
    // the thread that serves line events, and by every transfer that fails on it, on the
    // transfer's thread. Set before Open.
    TNotifyEvent OnPortGone;

    // The bound of one transfer; tests shorten it.
    static inline std::atomic<std::int32_t> TransferLimitMs{kTransferLimitMs};
    // Makes the device of each opening; tests may wrap the real one. Empty: the platform's own.
    static inline std::function<std::unique_ptr<serial::SerialDevice>()> DeviceFactory;

  private:
    // Where FPortHandle stands: INVALID_HANDLE_VALUE, a device handle, or 0 after Close.
    enum class THandleState { hsInvalid, hsOpen, hsClosed };

    // State shared with the watcher of the current opening, which ends after its dispatch and
    // may then finish a close left pending; it never touches the component itself.
    struct TShared {
        std::mutex FLock; // the component's one lock
        std::condition_variable FChanged;
        THandleState FHandleState = THandleState::hsInvalid;
        std::shared_ptr<serial::SerialDevice> FPortHandle; // held until really closed
        std::shared_ptr<TC32Thread> FWatcher;
        bool FClosing = false;          // Close has begun, the device is not closed yet
        bool FCloseLeftPending = false; // Close ran inside a dispatch; the watcher finishes it
        bool FWatcherDone = true;
        std::int32_t FFailCount = 0;
        serial::LineState FWire; // the line state the device holds, for the wire time of Write
        std::int32_t FPiece = 1; // see ExpectPiece
        platform::TDispatcher* FDispatcher = &platform::MainThreadDispatcher();
    };

    // The device of the current opening; none while the port is not open or is closing.
    std::shared_ptr<serial::SerialDevice> DeviceIfOpen() const;
    // Tries the plain name, then the prefixed one; the reason of the failure worth telling.
    bool OpenNamed(serial::SerialDevice& device, std::string& reason);
    void StartWatcher(const std::shared_ptr<serial::SerialDevice>& device);
    void ReportGone();
    // Runs one device operation under the failure counter.
    std::int32_t Transfer(const std::function<std::int32_t(serial::SerialDevice&)>& operation);
    bool WaitForPendingClose();
    // True on the thread that runs this component's dispatch, inside it.
    bool InOwnDispatch() const { return FDispatchThread.load() == std::this_thread::get_id(); }
    void HandleLineEvents(TC32Thread* Sender, std::uint32_t Mask);
    void RaiseEvents(serial::SerialDevice& device, std::uint32_t Mask);
    static void FinishClose(TShared& shared, std::unique_lock<std::mutex>& lock);
    static void WatcherFinished(const std::shared_ptr<TShared>& shared);
    void ApplyLineField(void (*change)(serial::LineState&, int), int value);
    void WriteLineField(serial::SerialDevice& device, void (*change)(serial::LineState&, int),
                        int value);

    std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
    std::string FDeviceName = "COM2";
    TBaudRate FBaudRate = cbr2400;
    TParity FParity = paNone;
    TStopbits FStopbits = sb1_0;
    TDatabits FDatabits = da8;
    std::string FLastOpenError;                   // main thread
    std::atomic<std::thread::id> FDispatchThread; // the thread inside HandleLineEvents, if any
};

// Watches one opening of the port for line events and hands each completed wait to the main
// thread. It runs from construction, frees itself at the end of its run, and ends only when told.
class TC32Thread : public std::enable_shared_from_this<TC32Thread> {
  public:
    // Main thread. Notes the device's events to watch; onFinished runs on the watcher thread
    // once its run is over and the watcher has freed itself.
    TC32Thread(std::shared_ptr<serial::SerialDevice> port, TC32EventType events,
               platform::TDispatcher& dispatcher, std::function<void()> onFinished);
    ~TC32Thread();
    // Main thread: lets the thread run, once the owner has set FOnLineEvents.
    void Start();

    void SignalStop(); // any thread: wakes the watcher at once
    void Terminate();  // any thread: seen when the current wait ends

    // Set by the owner right after construction, on the main thread; read only there.
    TC32MaskEvent FOnLineEvents;
    // Set by the owner right after construction: how the next wait takes in the bytes of a piece.
    serial::PieceSource FNextPiece;

    // The bound of one line-event wait, after which the same wait goes on; tests shorten it.
    static inline std::atomic<std::int32_t> WaitLimitMs{kTransferLimitMs};

  private:
    void Execute();        // watcher thread
    void DispatchEvents(); // main thread, through the dispatcher's Synchronize

    std::shared_ptr<serial::SerialDevice> FPortHandle; // not owned: the component closes it
    std::uint32_t FMonitored = 0;                      // the EV_ flags of the watched events
    platform::TDispatcher& FDispatcher;
    std::uint32_t FEventMask = 0;
    std::atomic<bool> FTerminated{false};
    std::function<void()> FOnFinished;
};
