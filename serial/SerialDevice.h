// What the serial port component asks of a device, behind one small interface so that the
// component's logic stays the same on every operating system. SerialDevicePosix.cpp implements it
// over termios; CMake picks the implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace serial {

// Line events, with the values of the Win32 EV_ flags the component reports them by.
constexpr std::uint32_t EV_RXCHAR = 0x0001;
constexpr std::uint32_t EV_RXFLAG = 0x0002;
constexpr std::uint32_t EV_TXEMPTY = 0x0004;
constexpr std::uint32_t EV_CTS = 0x0008;
constexpr std::uint32_t EV_DSR = 0x0010;
constexpr std::uint32_t EV_RLSD = 0x0020;
constexpr std::uint32_t EV_BREAK = 0x0040;
constexpr std::uint32_t EV_ERR = 0x0080;
constexpr std::uint32_t EV_RING = 0x0100;

// Line error flags, as the Win32 CE_ bits.
constexpr std::uint32_t CE_OVERRUN = 0x0002;
constexpr std::uint32_t CE_RXPARITY = 0x0004;
constexpr std::uint32_t CE_FRAME = 0x0008;
constexpr std::uint32_t CE_BREAK = 0x0010;

// The line settings, with the field values of a Win32 DCB.
struct LineState {
    std::uint32_t BaudRate = 0; // bit/s
    std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint8_t ByteSize = 8;  // data bits

    // The time count bytes take on the wire: start bit, data bits, parity bit and stop bits,
    // counted in half bits for the one and a half stop bits; zero for an unknown rate.
    std::chrono::microseconds WireTime(std::int32_t count) const {
        if (BaudRate == 0 || count <= 0)
            return std::chrono::microseconds::zero();
        const std::uint64_t halfBits =
            2u * (1u + ByteSize + (Parity ? 1u : 0u)) + (StopBits == 0 ? 2u : StopBits + 2u);
        const std::uint64_t divisor = 2u * BaudRate;
        return std::chrono::microseconds(
            (std::uint64_t(count) * halfBits * 1000000u + divisor - 1) / divisor);
    }
};

// What reading the device's status gives, as a Win32 COMSTAT with its error flags.
struct DeviceStatus {
    std::uint32_t Errors = 0;  // CE_ bits collected since the last read, which clears them
    bool DsrHold = false;      // transmission held back waiting for DSR
    std::uint32_t InQueue = 0; // bytes received and not yet read
    std::optional<bool> CtsOn; // asked for only; none where the device has no modem lines
};

// The modem status lines, which a fixture may wire a contact to. Where the device counts the
// changes of each line (Counted), a change between two looks is never missed: a line that went
// off and on again between them has two changes more.
struct ModemLines {
    bool Cts = false;
    bool Dsr = false;
    bool Dcd = false;
    bool Counted = false;
    std::uint32_t CtsChanges = 0;
    std::uint32_t DsrChanges = 0;
    std::uint32_t DcdChanges = 0;
};

// Why an Open failed.
struct OpenFailure {
    std::string Reason;        // in words a person can act on
    bool NameNotFound = false; // no device answers to the name
};

// Bytes the far end sends as one piece (a reply, byte by byte as a UART delivers them). Once the
// event wait has taken in some of them and fewer than Count, it gives the rest the time they take
// on the wire, and half a byte's more, before it reports them, so that a piece wakes the watcher
// about once rather than once a byte. Count 1: every arrival is reported at once. A device may
// report sooner; bytes are never held back longer than that time.
struct ReceivePiece {
    std::int32_t Count = 1;
    LineState Wire; // the line the bytes come over, for their wire time

    // How long bytes still missing from the piece may take, once taken of them have come.
    std::chrono::microseconds RestTime(std::int32_t taken) const {
        if (taken >= Count)
            return std::chrono::microseconds::zero();
        return Wire.WireTime(Count - taken) + Wire.WireTime(1) / 2;
    }
};

// The piece expected now. The event wait asks for it once bytes have come, not when it starts:
// a wait begun before a request went out must still give that request's reply its time.
using PieceSource = std::function<ReceivePiece()>;

enum class WaitResult {
    Events,   // a monitored event occurred
    Stopped,  // Cancel or Close was called
    TimedOut, // the bound passed; the events that occur from now on end the next wait
    Gone,     // the device hung up or was removed; reported once, with whatever of its events
              // are monitored (maybe none)
};

// One opening of one device. Every operation may be called from any thread, and transfers on
// different threads may be in progress at the same time. Transfers return the count of bytes
// moved, or -1 on failure, at their bound, after Cancel and once the device has hung up.
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    // Opens the named device exclusively, in raw mode, for transfers that can be cancelled, with
    // the recommended sizes of its input and output queues (a device may ignore them). A device
    // that another program holds is refused, with "in use by NAME (process N)" where the holder
    // can be named.
    virtual std::optional<OpenFailure> Open(const std::string& name, std::int32_t inputQueue,
                                            std::int32_t outputQueue) = 0;
    // Cancels, waits until no other thread is inside an operation, discards the bytes received
    // and not read, gives up the exclusive hold and closes the device.
    virtual void Close() = 0;
    // Ends every transfer and wait in progress with failure (Stopped) and fails every later one.
    virtual void Cancel() = 0;
    // True once the device has hung up or been removed (a USB adapter unplugged, the far end of
    // a pseudo-terminal closed): every later transfer fails.
    virtual bool Gone() const = 0;

    virtual bool GetLineState(LineState& state) = 0;
    virtual bool SetLineState(const LineState& state) = 0;
    virtual bool SetDTR(bool value) = 0;

    // Writes count bytes and returns once they have left the device and no sooner than the wire
    // time the component gives for them, so that a device that is no wire keeps a line's timing.
    // Bytes still queued after that time (held back by flow control) are waited for as long as
    // their wire time. Fails after limitMs.
    virtual std::int32_t Write(const void* buffer, std::int32_t count, const LineState& wire,
                               std::uint32_t limitMs) = 0;
    // Reads until count bytes have come, or until intervalMs pass between two bytes once the
    // first has come; fails after limitMs. A read still running at the limit is stopped before
    // the call returns, so the buffer is never touched afterwards.
    virtual std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t intervalMs,
                              std::uint32_t limitMs) = 0;
    // Takes at most count of the bytes received so far and returns at once: the count taken,
    // 0 when none are there, or -1 on failure or hang-up.
    virtual std::int32_t ReadQueued(void* buffer, std::int32_t count) = 0;

    // Blocks until one of the monitored EV_ events occurs (happened receives them), Cancel is
    // called, the device hangs up, or limitMs pass. Events that occur between two waits are
    // reported by the next one; bytes received count once, when they arrive, whether or not
    // anybody reads them; the bytes of one piece are reported together (see ReceivePiece; an
    // empty source means a piece of one byte). One thread waits at a time.
    virtual WaitResult WaitEvents(std::uint32_t monitored, std::uint32_t& happened,
                                  std::uint32_t limitMs, const PieceSource& piece) = 0;
    // Reads the status and clears the error flags; the CTS line too when cts is true. False
    // when the status cannot be read (the device has hung up).
    virtual bool ReadStatus(DeviceStatus& status, bool cts) = 0;
    // Reads the modem status lines; false where the device has none (a pseudo-terminal) or has
    // hung up. Monitoring EV_CTS, EV_DSR or EV_RLSD wakes the event wait when they change.
    virtual bool ReadModemLines(ModemLines& lines) {
        (void)lines;
        return false;
    }
};

// The implementation this build was made for.
std::unique_ptr<SerialDevice> MakeSerialDevice();

// Where the devices tell, in one line, a trouble that does not stop the open (a lock file that
// cannot be taken, so the port is used without one); empty: nothing is told. Called on the
// thread that opens. Set it while no device opens.
void SetOpenWarnings(std::function<void(const std::string&)> warn);

} // namespace serial
