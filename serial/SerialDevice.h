// The device operations the serial port component needs, behind one small interface so that the
// component's logic stays the same on every operating system. SerialDevicePosix.cpp implements it
// over termios; CMake picks the implementation.
#pragma once

#include <cstdint>
#include <memory>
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

// Modem status bits, as the Win32 MS_ bits.
constexpr std::uint32_t MS_CTS_ON = 0x0010;
constexpr std::uint32_t MS_DSR_ON = 0x0020;
constexpr std::uint32_t MS_RING_ON = 0x0040;
constexpr std::uint32_t MS_RLSD_ON = 0x0080;

// Purge flags, as the Win32 PURGE_ bits.
constexpr std::uint32_t PURGE_RXABORT = 0x0002;
constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// The line settings, with the field values of a Win32 DCB.
struct LineState {
    std::uint32_t BaudRate = 0; // bit/s
    std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint8_t ByteSize = 8;  // data bits
};

// What reading and clearing the device's error state gives, as a Win32 COMSTAT.
struct DeviceStatus {
    std::uint32_t Errors = 0;  // CE_ bits collected since the last read
    bool DsrHold = false;      // transmission held back waiting for DSR
    std::uint32_t InQueue = 0; // bytes received and not yet read
};

enum class WaitResult { Events, Stopped, TimedOut };

// One opening of one device. Every operation may be called from any thread; Close must not be
// called while another thread may still start an operation on this object.
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    // Opens the named device exclusively, in raw mode, for transfers that can be cancelled.
    // A device that another program holds is refused. On failure LastError() tells why in words
    // a person can act on: "in use by NAME (process N)" where the holder can be named.
    virtual bool Open(const std::string& name) = 0;
    virtual std::string LastError() const = 0;
    // True when the last Open failed because no device answers to the name.
    virtual bool NameNotFound() const = 0;

    // Recommended queue sizes in bytes; a device may ignore them.
    virtual void SetQueueSizes(std::int32_t input, std::int32_t output) = 0;
    // Ends a read when this long passes between two bytes once the first has come.
    virtual void SetReadInterval(std::uint32_t ms) = 0;

    virtual bool GetLineState(LineState& state) = 0;
    virtual bool SetLineState(const LineState& state) = 0;
    virtual bool SetDTR(bool value) = 0;

    // Starts a transfer and waits for it at most limitMs. The result is the count of bytes moved
    // (a read ends early at the read interval), or -1 on failure, at the limit, on Cancel or on
    // hang-up. A transfer still running at the limit is stopped before the call returns, so the
    // buffer is never touched afterwards. A write returns once its bytes have left the device.
    virtual std::int32_t Write(const void* buffer, std::int32_t count, std::uint32_t limitMs) = 0;
    virtual std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t limitMs) = 0;
    // Takes at most count of the bytes received so far and returns at once: the count taken,
    // 0 when none are there, or -1 on failure or hang-up.
    virtual std::int32_t ReadQueued(void* buffer, std::int32_t count) = 0;
    // Ends every transfer in progress with failure and fails every later one.
    virtual void Cancel() = 0;
    // True once the device has hung up or been removed (a USB adapter unplugged, the far end of
    // a pseudo-terminal closed): every later transfer fails.
    virtual bool Gone() const = 0;

    // The EV_ flags WaitEvents reports.
    virtual void SetEventMask(std::uint32_t mask) = 0;
    // Blocks until a monitored event occurs (mask receives the EV_ flags), StopEventWait or
    // Cancel is called (Stopped), or limitMs pass (TimedOut). Events that occur between two
    // waits are reported by the next one. The device going away ends a wait as Events, with
    // whatever of its flags are monitored (maybe none); Gone() then tells.
    virtual WaitResult WaitEvents(std::uint32_t& mask, std::uint32_t limitMs) = 0;
    // Wakes WaitEvents at once, now and for good.
    virtual void StopEventWait() = 0;

    // Reads and clears the error flags and reads the status.
    virtual bool ClearError(DeviceStatus& status) = 0;
    // MS_ bits; false where the device has no modem lines.
    virtual bool GetModemStatus(std::uint32_t& status) = 0;
    virtual void Purge(std::uint32_t flags) = 0;

    // Cancels, waits until no other thread is inside an operation, gives up the exclusive hold
    // and closes the device.
    virtual void Close() = 0;
};

// The implementation this build was made for.
std::unique_ptr<SerialDevice> MakeSerialDevice();

} // namespace serial
