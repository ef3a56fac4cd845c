// The serial port component and its line-event watcher. The public surface below is what the rest
// of the program uses; the device operations live behind SerialDevice.h.
// DRAFT: public API agreed between the layers; the implementation fills in the private part.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

enum TBaudRate { cbr110, cbr300, cbr1200, cbr2400, cbr4800, cbr9600, cbr19200, cbr38400,
                 cbr57600, cbr115200, cbr230400, cbr460800, cbr500000, cbr921600 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb1_0, sb1_5, sb2_0 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TC32EventState { evBreak, evCTS, evDSR, evError, evRing, evRlsd, evRxChar, evRxFlag,
                      evTxEmpty };
// A set of TC32EventState items, indexed by ordinal.
using TC32EventType = std::bitset<9>;

class TComm64;
using TNotifyEvent = std::function<void(TComm64* Sender)>;
using TC32RxCharEvent = std::function<void(TComm64* Sender, std::int32_t Count)>;
using TC32StateEvent = std::function<void(TComm64* Sender, bool State)>;
using TC32ErrorEvent = std::function<void(TComm64* Sender, std::int32_t Errors)>;

class TComm64 {
public:
    TComm64();
    ~TComm64();
    TComm64(const TComm64&) = delete;
    TComm64& operator=(const TComm64&) = delete;

    bool IsOpen() const;
    bool Open();   // main thread
    void Close();  // any thread
    std::int32_t Write(const void* Buffer, std::int32_t Count); // result > 0 bytes, else failure
    std::int32_t Read(void* Buffer, std::int32_t Count);
    bool SetDTR(bool Value);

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
};
