// The serial port component: opening, closing, bounded transfers with the failure counter, DTR,
// the line-setting writers and the dispatch of line events on the main thread.
#include "serial/async64.h"

#include "serial/SerialDevice.h"

#include <algorithm>

namespace {

// The failures in a row that a port survives; the next one closes it.
constexpr std::int32_t kFailuresTolerated = 3;
// Opening tries the plain name once, then the name under /dev/ this many times, with no pause.
constexpr int kPrefixedAttempts = 3;
constexpr const char* kDevicePrefix = "/dev/";

constexpr std::uint32_t kBaudRates[] = {110,   300,   1200,   2400,   4800,   9600,   19200,
                                        38400, 57600, 115200, 230400, 460800, 500000, 921600};
constexpr std::uint8_t kParities[] = {0, 1, 2, 3, 4};
constexpr std::uint8_t kStopbits[] = {0, 1, 2};
constexpr std::uint8_t kDatabits[] = {4, 5, 6, 7, 8};

void ChangeBaudRate(serial::LineState& s, int v) {
    s.BaudRate = kBaudRates[v];
}
void ChangeParity(serial::LineState& s, int v) {
    s.Parity = kParities[v];
}
void ChangeStopbits(serial::LineState& s, int v) {
    s.StopBits = kStopbits[v];
}
void ChangeDatabits(serial::LineState& s, int v) {
    s.ByteSize = kDatabits[v];
}

} // namespace

TComm64::TComm64() {
    MonitorEvents.set();
}

// Reads the device's line state and writes it back with one field changed; what the device says
// is not examined: a device that refuses a setting still counts as open. The state it then holds
// gives the wire time of the writes.
void TComm64::WriteLineField(serial::SerialDevice& device, void (*change)(serial::LineState&, int),
                             int value) {
    serial::LineState state;
    if (!device.GetLineState(state))
        return;
    serial::LineState changed = state;
    change(changed, value);
    const bool accepted = device.SetLineState(changed);
    std::lock_guard lock(FShared->FLock);
    FShared->FWire = accepted ? changed : state;
}

std::shared_ptr<serial::SerialDevice> TComm64::DeviceIfOpen() const {
    std::lock_guard lock(FShared->FLock);
    if (FShared->FHandleState == THandleState::hsOpen && !FShared->FClosing)
        return FShared->FPortHandle;
    return nullptr;
}

// Destroying the component from one of its own handlers is not supported: the dispatch under
// way still needs it.
TComm64::~TComm64() {
    Close();
    WaitForPendingClose();
}

bool TComm64::IsOpen() const {
    return DeviceIfOpen() != nullptr;
}

std::string TComm64::LastOpenError() const {
    return FLastOpenError;
}

void TComm64::ExpectPiece(std::int32_t count) {
    std::lock_guard lock(FShared->FLock);
    FShared->FPiece = std::max(count, 1);
}

void TComm64::SetDispatcher(platform::TDispatcher& dispatcher) {
    std::lock_guard lock(FShared->FLock);
    FShared->FDispatcher = &dispatcher;
}

// Main thread.
bool TComm64::Open() {
    TShared& s = *FShared;
    {
        std::lock_guard lock(s.FLock);
        s.FFailCount = 0;
    }
    Close();
    if (!WaitForPendingClose()) {
        FLastOpenError = "the port is still closing";
        return false;
    }
    std::shared_ptr<serial::SerialDevice> device;
    bool opened = false;
    try {
        device = DeviceFactory ? DeviceFactory() : serial::MakeSerialDevice();
        std::string reason;
        opened = OpenNamed(*device, reason);
        if (!opened) {
            FLastOpenError = reason;
            std::lock_guard lock(s.FLock);
            s.FHandleState = THandleState::hsInvalid;
            return false;
        }
        WriteLineField(*device, ChangeBaudRate, FBaudRate);
        WriteLineField(*device, ChangeParity, FParity);
        WriteLineField(*device, ChangeStopbits, FStopbits);
        WriteLineField(*device, ChangeDatabits, FDatabits);
        StartWatcher(device);
        FLastOpenError.clear();
        return true;
    } catch (...) {
        // Open reports by its result: what may be thrown (no memory, no thread for the
        // watcher) leaves the port closed, as a device that does not open does.
        std::unique_lock lock(s.FLock);
        s.FPortHandle.reset();
        s.FWatcher.reset();
        s.FWatcherDone = true;
        s.FHandleState = THandleState::hsInvalid;
        lock.unlock();
        if (device && opened)
            device->Close();
        FLastOpenError = "the port could not be set up";
        return false;
    }
}

// Main thread. The plain name once, then the name under /dev/ kPrefixedAttempts times, with no
// pause. The reason worth telling is the first one other than a missing name.
bool TComm64::OpenNamed(serial::SerialDevice& device, std::string& reason) {
    bool reasonIsMissingName = true;
    auto attempt = [&](const std::string& name) {
        const auto failure = device.Open(name, ReadBufferSize, WriteBufferSize);
        if (!failure)
            return true;
        if (reason.empty() || (reasonIsMissingName && !failure->NameNotFound)) {
            reason = failure->Reason;
            reasonIsMissingName = failure->NameNotFound;
        }
        return false;
    };
    if (attempt(FDeviceName))
        return true;
    for (int retry = 0; retry < kPrefixedAttempts; ++retry)
        if (attempt(kDevicePrefix + FDeviceName))
            return true;
    return false;
}

// Main thread: the watcher of this opening; the port counts as open from here on.
void TComm64::StartWatcher(const std::shared_ptr<serial::SerialDevice>& device) {
    TShared& s = *FShared;
    platform::TDispatcher* dispatcher;
    {
        std::lock_guard lock(s.FLock);
        dispatcher = s.FDispatcher;
    }
    auto watcher = std::make_shared<TC32Thread>(device, MonitorEvents, *dispatcher,
                                                [shared = FShared] { WatcherFinished(shared); });
    watcher->FOnLineEvents = [this](TC32Thread* sender, std::uint32_t mask) {
        HandleLineEvents(sender, mask);
    };
    watcher->FNextPiece = [shared = FShared] {
        std::lock_guard lock(shared->FLock);
        return serial::ReceivePiece{shared->FPiece, shared->FWire};
    };
    {
        std::lock_guard lock(s.FLock);
        s.FPortHandle = device;
        s.FWatcher = watcher;
        s.FWatcherDone = false;
        s.FHandleState = THandleState::hsOpen;
    }
    watcher->Start();
}

// Any thread. Exactly one caller carries out a close; the others return at once.
void TComm64::Close() {
    TShared& s = *FShared;
    try {
        std::shared_ptr<TC32Thread> watcher;
        std::shared_ptr<serial::SerialDevice> device;
        {
            std::lock_guard lock(s.FLock);
            if (s.FHandleState != THandleState::hsOpen || s.FClosing)
                return;
            s.FClosing = true;
            watcher = std::move(s.FWatcher);
            device = s.FPortHandle;
        }
        if (watcher) {
            watcher->Terminate();
            watcher->SignalStop();
            watcher.reset();
        }
        // A transfer still running on another thread fails now rather than at its bound.
        device->Cancel();
        if (InOwnDispatch()) {
            // The watcher is blocked in this very dispatch: it finishes the close when it ends.
            std::unique_lock lock(s.FLock);
            if (s.FWatcherDone)
                FinishClose(s, lock);
            else
                s.FCloseLeftPending = true;
            return;
        }
        auto watcherDone = [&s] {
            std::lock_guard lock(s.FLock);
            return s.FWatcherDone;
        };
        if (s.FDispatcher->IsServingThread())
            s.FDispatcher->WaitServing(watcherDone);
        std::unique_lock lock(s.FLock);
        s.FChanged.wait(lock, [&s] { return s.FWatcherDone; });
        FinishClose(s, lock);
    } catch (...) {
        // Close is called from destructors and failure paths that must go on; what may be
        // thrown here (a lock or a wait that fails for want of resources) leaves the rest of
        // the close to the watcher's end or to the next Open.
    }
}

// Any thread, with the lock held; returns with it held. Closes the device of a close under way
// and wakes the serving thread while still holding the lock (lock order: FLock, then the
// dispatcher's).
void TComm64::FinishClose(TShared& s, std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<serial::SerialDevice> device = std::move(s.FPortHandle);
    lock.unlock();
    if (device)
        device->Close();
    lock.lock();
    s.FHandleState = THandleState::hsClosed;
    s.FClosing = false;
    s.FCloseLeftPending = false;
    s.FChanged.notify_all();
    s.FDispatcher->Notify();
}

// Watcher thread, once its run is over. The serving thread is woken under the lock, so a caller
// that sees the watcher done has seen the last thing this thread does outside its own state.
void TComm64::WatcherFinished(const std::shared_ptr<TShared>& shared) {
    std::unique_lock lock(shared->FLock);
    shared->FWatcherDone = true;
    if (shared->FCloseLeftPending)
        FinishClose(*shared, lock);
    shared->FChanged.notify_all();
    shared->FDispatcher->Notify();
}

// Waits until no close is under way. False when that cannot happen: inside a dispatch, the close
// waits for this very dispatch to return.
bool TComm64::WaitForPendingClose() {
    TShared& s = *FShared;
    auto closed = [&s] {
        std::lock_guard lock(s.FLock);
        return !s.FClosing;
    };
    if (InOwnDispatch())
        return closed();
    if (s.FDispatcher->IsServingThread()) {
        s.FDispatcher->WaitServing(closed);
        return true;
    }
    std::unique_lock lock(s.FLock);
    s.FChanged.wait(lock, [&s] { return !s.FClosing; });
    return true;
}

std::int32_t TComm64::Write(const void* Buffer, std::int32_t Count) {
    if (Count < 1)
        return -2;
    serial::LineState wire;
    {
        std::lock_guard lock(FShared->FLock);
        wire = FShared->FWire;
    }
    return Transfer([&](serial::SerialDevice& device) {
        return device.Write(Buffer, Count, wire,
                            static_cast<std::uint32_t>(TransferLimitMs.load()));
    });
}

std::int32_t TComm64::Read(void* Buffer, std::int32_t Count) {
    if (Count < 1)
        return -1;
    return Transfer([&](serial::SerialDevice& device) {
        return device.Read(Buffer, Count, kReadIntervalMs,
                           static_cast<std::uint32_t>(TransferLimitMs.load()));
    });
}

std::int32_t TComm64::ReadQueued(void* Buffer, std::int32_t Count) {
    if (Count < 1)
        return -1;
    return Transfer([&](serial::SerialDevice& device) { return device.ReadQueued(Buffer, Count); });
}

// Any thread. Counts the outcome: bytes moved reset the count, a failure adds to it and nothing
// queued (ReadQueued's 0) does neither; the fourth failure in a row closes the port.
std::int32_t
TComm64::Transfer(const std::function<std::int32_t(serial::SerialDevice&)>& operation) {
    TShared& s = *FShared;
    std::int32_t result = -1;
    try {
        const std::shared_ptr<serial::SerialDevice> device = DeviceIfOpen();
        if (device)
            result = operation(*device);
        if (result < 0 && device && device->Gone())
            ReportGone();
        bool close = false;
        {
            std::lock_guard lock(s.FLock);
            if (result > 0)
                s.FFailCount = 0;
            else if (result < 0)
                ++s.FFailCount;
            close = s.FFailCount > kFailuresTolerated;
        }
        if (close)
            Close();
    } catch (...) {
        // Failures are reported by results, never thrown at the protocol: what may be thrown
        // here (a lock that fails for want of resources) ends the transfer with its result.
    }
    return result;
}

void TComm64::ReportGone() {
    if (auto handler = OnPortGone)
        handler(this);
}

bool TComm64::SetDTR(bool Value) {
    const std::shared_ptr<serial::SerialDevice> device = DeviceIfOpen();
    return device && device->SetDTR(Value);
}

bool TComm64::ReadModemLines(serial::ModemLines& lines) {
    const std::shared_ptr<serial::SerialDevice> device = DeviceIfOpen();
    return device && device->ReadModemLines(lines);
}

const std::string& TComm64::DeviceName() const {
    return FDeviceName;
}
void TComm64::SetDeviceName(const std::string& name) {
    FDeviceName = name;
}
TBaudRate TComm64::BaudRate() const {
    return FBaudRate;
}
TParity TComm64::Parity() const {
    return FParity;
}
TStopbits TComm64::Stopbits() const {
    return FStopbits;
}
TDatabits TComm64::Databits() const {
    return FDatabits;
}

void TComm64::SetBaudRate(TBaudRate value) {
    FBaudRate = value;
    ApplyLineField(ChangeBaudRate, value);
}

void TComm64::SetParity(TParity value) {
    FParity = value;
    ApplyLineField(ChangeParity, value);
}

void TComm64::SetStopbits(TStopbits value) {
    FStopbits = value;
    ApplyLineField(ChangeStopbits, value);
}

void TComm64::SetDatabits(TDatabits value) {
    FDatabits = value;
    ApplyLineField(ChangeDatabits, value);
}

// Main thread: changes one field of the open device's line state; a closed port takes the value
// at the next Open.
void TComm64::ApplyLineField(void (*change)(serial::LineState&, int), int value) {
    if (const std::shared_ptr<serial::SerialDevice> device = DeviceIfOpen())
        WriteLineField(*device, change, value);
}

// Main thread, through the watcher's hand-off. Raises the events of one completed wait; anything
// a handler throws ends this dispatch only, with Tag unchanged.
void TComm64::HandleLineEvents(TC32Thread*, std::uint32_t Mask) {
    struct DispatchScope {
        std::atomic<std::thread::id>& thread;
        explicit DispatchScope(std::atomic<std::thread::id>& t) : thread(t) {
            thread = std::this_thread::get_id();
        }
        ~DispatchScope() { thread = std::thread::id(); }
    } scope(FDispatchThread);
    try {
        if (const std::shared_ptr<serial::SerialDevice> device = DeviceIfOpen())
            RaiseEvents(*device, Mask);
    } catch (...) {
        // A handler's failure is its own: the watcher goes on watching.
    }
}

// In a fixed order, each event with a handler; nothing when the status cannot be read. Each
// handler is called through a copy, so a handler may reassign its own event.
void TComm64::RaiseEvents(serial::SerialDevice& device, std::uint32_t Mask) {
    if (device.Gone())
        ReportGone();
    serial::DeviceStatus status;
    if (!device.ReadStatus(status, (Mask & serial::EV_CTS) && OnCTSSignal))
        return;
    if (Mask & serial::EV_RXCHAR)
        if (auto handler = OnRxCharSignal)
            handler(this, static_cast<std::int32_t>(status.InQueue));
    if (Mask & serial::EV_RXFLAG)
        if (auto handler = OnRxFlagSignal)
            handler(this);
    if (Mask & serial::EV_CTS)
        if (auto handler = OnCTSSignal; handler && status.CtsOn)
            handler(this, *status.CtsOn);
    if (Mask & serial::EV_BREAK)
        if (auto handler = OnBreakSignal)
            handler(this);
    if (Mask & serial::EV_DSR)
        if (auto handler = OnDSRSignal)
            handler(this, !status.DsrHold);
    if (Mask & serial::EV_ERR)
        if (auto handler = OnErrorSignal)
            handler(this, static_cast<std::int32_t>(status.Errors));
    if (Mask & serial::EV_RING)
        if (auto handler = OnRingSignal)
            handler(this);
    if (Mask & serial::EV_RLSD)
        if (auto handler = OnRLSDSignal)
            handler(this);
    if (Mask & serial::EV_TXEMPTY)
        if (auto handler = OnTxEmptySignal)
            handler(this);
    Tag = Mask;
}
