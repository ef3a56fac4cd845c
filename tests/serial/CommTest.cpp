// The serial port component over real pseudo-terminals: properties, opening, line settings,
// transfers and their bounds, and the failure counter.
#include "SerialTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <termios.h>
#include <thread>

namespace serialtest {
namespace {

TEST(CommDefaults, NewComponentHasTheDocumentedProperties) {
    TComm64 comm;
    EXPECT_EQ(comm.DeviceName(), "COM2");
    EXPECT_EQ(comm.BaudRate(), cbr2400);
    EXPECT_EQ(comm.Parity(), paNone);
    EXPECT_EQ(comm.Stopbits(), sb1_0);
    EXPECT_EQ(comm.Databits(), da8);
    EXPECT_TRUE(comm.MonitorEvents.all());
    EXPECT_EQ(comm.ReadBufferSize, 1024);
    EXPECT_EQ(comm.WriteBufferSize, 1024);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.OnRxCharSignal);
    EXPECT_FALSE(comm.SetDTR(true));
    comm.Close(); // nothing to close
    char byte = 0;
    EXPECT_EQ(comm.Write(&byte, 1), -1);
    EXPECT_EQ(comm.Read(&byte, 1), -1);
}

TEST_F(PortTest, MissingNameCostsFourAttemptsAndLeavesThePortClosed) {
    char dir[] = "/tmp/korvo-serial-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string missing = std::string(dir) + "/no-such-port";
    Comm->SetDeviceName(missing);
    EXPECT_FALSE(Comm->Open());
    std::filesystem::remove(dir);
    EXPECT_FALSE(Comm->IsOpen());
    const std::vector<std::string> expected = {missing, "/dev/" + missing, "/dev/" + missing,
                                               "/dev/" + missing};
    EXPECT_EQ(Log->OpenNames, expected);
    EXPECT_NE(Comm->LastOpenError().find("no such port"), std::string::npos)
        << Comm->LastOpenError();
    EXPECT_EQ(Log->Closes, 0);
}

TEST_F(PortTest, OpenIsExclusiveUntilClosed) {
    ASSERT_TRUE(Comm->Open());
    TComm64 second;
    second.SetDeviceName(Line.DevicePath());
    EXPECT_FALSE(second.Open());
    EXPECT_NE(second.LastOpenError().find("in use"), std::string::npos) << second.LastOpenError();
    Comm->Close();
    EXPECT_TRUE(second.Open());
    EXPECT_FALSE(Comm->Open());
    second.Close();
}

TEST_F(PortTest, DestroyingAnOpenComponentReleasesThePort) {
    ASSERT_TRUE(Comm->Open());
    Comm.reset();
    EXPECT_EQ(Log->Closes, 1);
    TComm64 other;
    other.SetDeviceName(Line.DevicePath());
    EXPECT_TRUE(other.Open());
}

// The controller end reads the device end's termios on Linux, as the far end of a wire would see
// its settings. A pseudo-terminal keeps speed, stop bits and the odd/stick parity bits.
termios FarEndView(const testsupport::Pty& line) {
    termios tio{};
    tcgetattr(line.ControllerFd(), &tio);
    return tio;
}

TEST_F(PortTest, SettingsMadeBeforeOpenAreAppliedByOpen) {
    Comm->SetBaudRate(cbr19200);
    Comm->SetParity(paMark);
    Comm->SetStopbits(sb2_0);
    Comm->SetDatabits(da7);
    EXPECT_TRUE(Log->LineStates.empty()); // a closed port touches no device
    ASSERT_TRUE(Comm->Open());
    const termios tio = FarEndView(Line);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), tcflag_t(PARODD | CMSPAR));
    ASSERT_EQ(Log->LineStates.size(), 4u); // one read-modify-write per field, in order
    const serial::LineState& last = Log->LineStates.back();
    EXPECT_EQ(last.BaudRate, 19200u);
    EXPECT_EQ(last.Parity, 3);
    EXPECT_EQ(last.StopBits, 2);
    EXPECT_EQ(last.ByteSize, 7);
    EXPECT_EQ(Log->LineStates[0].BaudRate, 19200u);
    EXPECT_EQ(Log->LineStates[0].ByteSize, 8);
}

TEST_F(PortTest, EachWriterChangesOnlyItsFieldWhileOpen) {
    ASSERT_TRUE(Comm->Open());
    struct Case {
        const char* what;
        std::function<void(TComm64&)> set;
        serial::LineState expected; // the whole line state after the change
        speed_t speed;
        tcflag_t cflagBits; // of CSTOPB | PARODD | CMSPAR
    };
    const Case cases[] = {
        {"baud", [](TComm64& c) { c.SetBaudRate(cbr115200); }, {115200, 0, 0, 8}, B115200, 0},
        {"parity odd", [](TComm64& c) { c.SetParity(paOdd); }, {115200, 1, 0, 8}, B115200, PARODD},
        {"stop bits",
         [](TComm64& c) { c.SetStopbits(sb2_0); },
         {115200, 1, 2, 8},
         B115200,
         PARODD | CSTOPB},
        {"data bits",
         [](TComm64& c) { c.SetDatabits(da6); },
         {115200, 1, 2, 6},
         B115200,
         PARODD | CSTOPB},
        {"parity space",
         [](TComm64& c) { c.SetParity(paSpace); },
         {115200, 4, 2, 6},
         B115200,
         CMSPAR | CSTOPB},
        {"baud again",
         [](TComm64& c) { c.SetBaudRate(cbr9600); },
         {9600, 4, 2, 6},
         B9600,
         CMSPAR | CSTOPB},
        // One and a half stop bits go with five data bits only; the device refuses the rest.
        {"refused 1.5",
         [](TComm64& c) { c.SetStopbits(sb1_5); },
         {9600, 4, 2, 6},
         B9600,
         CMSPAR | CSTOPB},
        {"refused da4",
         [](TComm64& c) { c.SetDatabits(da4); },
         {9600, 4, 2, 6},
         B9600,
         CMSPAR | CSTOPB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(*Comm);
        const termios tio = FarEndView(Line);
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & (CSTOPB | PARODD | CMSPAR), c.cflagBits);
        std::lock_guard lock(Log->Lock);
        ASSERT_FALSE(Log->Held.empty());
        const serial::LineState& held = Log->Held.back();
        EXPECT_EQ(held.BaudRate, c.expected.BaudRate);
        EXPECT_EQ(held.Parity, c.expected.Parity);
        EXPECT_EQ(held.StopBits, c.expected.StopBits);
        EXPECT_EQ(held.ByteSize, c.expected.ByteSize);
    }
}

TEST_F(PortTest, WriteTakesTheWireTimeOfTheConfiguredFrame) {
    ASSERT_TRUE(Comm->Open());
    // 8E2: twelve bits a byte, so 100 bytes at 9600 bit/s take 125 ms, not the 104 ms of 8N1.
    Comm->SetParity(paEven);
    Comm->SetStopbits(sb2_0);
    std::uint8_t data[100] = {};
    const auto start = Clock::now();
    EXPECT_EQ(Comm->Write(data, 100), 100);
    EXPECT_GE(MsSince(start), 125);
}

TEST_F(PortTest, HundredBytesAt9600Take104Milliseconds) {
    ASSERT_TRUE(Comm->Open());
    std::vector<std::uint8_t> frame(100);
    std::iota(frame.begin(), frame.end(), std::uint8_t(0));
    const auto start = Clock::now();
    EXPECT_EQ(Comm->Write(frame.data(), 100), 100);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(),
              104167);
    EXPECT_EQ(Line.Receive(100), frame);
}

TEST_F(PortTest, ReadEndsAtTheIntervalAfterTheLastByte) {
    ASSERT_TRUE(Comm->Open());
    TComm64::TransferLimitMs = 5000;
    Line.Send({1, 2, 3});
    std::uint8_t buffer[10] = {};
    const auto start = Clock::now();
    EXPECT_EQ(Comm->Read(buffer, 10), 3);
    EXPECT_GE(MsSince(start), static_cast<long long>(kReadIntervalMs));
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(PortTest, TransferStillRunningAtTheBoundFails) {
    ASSERT_TRUE(Comm->Open());
    std::uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    const auto start = Clock::now();
    EXPECT_EQ(Comm->Read(buffer, 4), -1);
    EXPECT_GE(MsSince(start), kShortLimitMs);
    // A byte that comes after the bound is not put into the caller's buffer.
    Line.Send({0x55});
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(buffer[0], 0xAA);
    // A write the far end does not take in fills the line and fails at the bound too.
    std::vector<std::uint8_t> flood(1 << 20);
    EXPECT_EQ(Comm->Write(flood.data(), static_cast<std::int32_t>(flood.size())), -1);
}

// The far end goes away while the frame is still on the wire: what had not been delivered is
// lost, so the write fails (and is counted) instead of reporting the frame as sent.
TEST_F(PortTest, WriteStillOnTheWireWhenTheFarEndGoesAwayFails) {
    TComm64::TransferLimitMs = kTransferLimitMs;
    Comm->SetBaudRate(cbr110); // 100 bytes take 9.1 s on the wire
    ASSERT_TRUE(Comm->Open());
    std::thread cut([&] {
        std::this_thread::sleep_for(milliseconds(100));
        Line.CloseController();
    });
    std::uint8_t data[100] = {};
    EXPECT_EQ(Comm->Write(data, 100), -1);
    cut.join();
}

// Closed from another thread while its frame is on the wire, a write fails at once, not when the
// frame would have left.
TEST_F(PortTest, WriteStillOnTheWireWhenThePortIsClosedFailsAtOnce) {
    TComm64::TransferLimitMs = kTransferLimitMs;
    Comm->SetBaudRate(cbr110); // 100 bytes take 9.1 s on the wire
    ASSERT_TRUE(Comm->Open());
    std::atomic<std::int32_t> result{0};
    std::atomic<long long> tookMs{0};
    std::thread worker([&] {
        const auto start = Clock::now();
        std::uint8_t data[100] = {};
        result = Comm->Write(data, 100);
        tookMs = MsSince(start);
    });
    std::this_thread::sleep_for(milliseconds(100));
    Comm->Close();
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(tookMs, 4500);
}

TEST_F(PortTest, ReadQueuedTakesWhatIsThereWithoutWaiting) {
    TComm64::TransferLimitMs = kTransferLimitMs; // a read that waited would show
    ASSERT_TRUE(Comm->Open());
    std::uint8_t buffer[8] = {};
    const auto start = Clock::now();
    // Nothing there is no failure: more empty reads than the failures a port survives.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Comm->ReadQueued(buffer, 8), 0);
    EXPECT_TRUE(Comm->IsOpen());
    EXPECT_LT(MsSince(start), kAtOnceMs);
    // The handler leaves the bytes where they are; once it is told of all five, they are there.
    std::int32_t told = 0;
    Comm->OnRxCharSignal = [&](TComm64*, std::int32_t count) { told = count; };
    Line.Send({1, 2, 3, 4, 5});
    ASSERT_TRUE(ServeUntil([&] { return told == 5; }));
    const auto taking = Clock::now();
    EXPECT_EQ(Comm->ReadQueued(buffer, 3), 3);
    EXPECT_EQ(Comm->ReadQueued(buffer + 3, 8), 2);
    EXPECT_EQ(Comm->ReadQueued(buffer, 8), 0);
    EXPECT_LT(MsSince(taking), kAtOnceMs);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // The far end gone is a failure, counted as Read's are.
    Line.CloseController();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Comm->ReadQueued(buffer, 8), -1);
    EXPECT_TRUE(Comm->IsOpen());
    EXPECT_EQ(Comm->ReadQueued(buffer, 8), -1);
    EXPECT_FALSE(Comm->IsOpen());
    EXPECT_EQ(Comm->ReadQueued(buffer, 8), -1);
    EXPECT_EQ(Comm->ReadQueued(buffer, 0), -1);
}

TEST_F(PortTest, ZeroCountsFailWithoutCounting) {
    ASSERT_TRUE(Comm->Open());
    std::uint8_t byte = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Comm->Read(&byte, 1), -1);
    EXPECT_EQ(Comm->Write(&byte, 0), -2);
    EXPECT_EQ(Comm->Read(&byte, 0), -1);
    EXPECT_EQ(Comm->Write(&byte, -5), -2);
    EXPECT_TRUE(Comm->IsOpen());
    EXPECT_EQ(Comm->Read(&byte, 1), -1); // the fourth counted failure
    EXPECT_FALSE(Comm->IsOpen());
}

TEST_F(PortTest, FourthFailureInARowClosesAndAGoodTransferResetsTheCount) {
    ASSERT_TRUE(Comm->Open());
    std::uint8_t byte = 0x42;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Comm->Read(&byte, 1), -1);
    EXPECT_EQ(Comm->Write(&byte, 1), 1); // resets the count
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Comm->Read(&byte, 1), -1);
    EXPECT_TRUE(Comm->IsOpen());
    EXPECT_EQ(Comm->Read(&byte, 1), -1);
    EXPECT_FALSE(Comm->IsOpen());
    EXPECT_EQ(Log->Closes, 1);
    // Closed by the counter: transfers fail at once until the next Open.
    TComm64::TransferLimitMs = kTransferLimitMs;
    const auto start = Clock::now();
    EXPECT_EQ(Comm->Write(&byte, 1), -1);
    EXPECT_EQ(Comm->Read(&byte, 1), -1);
    EXPECT_LT(MsSince(start), kAtOnceMs);
    EXPECT_EQ(Log->Closes, 1);
    EXPECT_TRUE(Comm->Open());
    EXPECT_EQ(Comm->Write(&byte, 1), 1);
}

TEST_F(PortTest, OpenWhileOpenClosesTheFirstOpeningAndResetsTheCount) {
    ASSERT_TRUE(Comm->Open());
    std::uint8_t byte = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Comm->Read(&byte, 1), -1);
    ASSERT_TRUE(Comm->Open());
    EXPECT_EQ(Log->Closes, 1);
    EXPECT_EQ(Comm->Read(&byte, 1), -1); // the count started again: one failure, still open
    EXPECT_TRUE(Comm->IsOpen());
    std::atomic<int> seen{0};
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        std::uint8_t buffer[16];
        seen += sender->Read(buffer, count);
    };
    Line.Send({7, 8});
    EXPECT_TRUE(ServeUntil([&] { return seen == 2; }));
}

TEST_F(PortTest, DtrOnAPseudoTerminalIsRefusedQuietly) {
    ASSERT_TRUE(Comm->Open());
    EXPECT_FALSE(Comm->SetDTR(true));
    EXPECT_FALSE(Comm->SetDTR(false));
    EXPECT_TRUE(Comm->IsOpen());
    std::uint8_t byte = 1;
    EXPECT_EQ(Comm->Write(&byte, 1), 1);
}

} // namespace
} // namespace serialtest
