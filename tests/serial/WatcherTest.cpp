// The line-event watcher over real pseudo-terminals: hand-off to the main thread, the order of
// the events in one dispatch, handlers that raise or close, concurrent closes, the final purge
// and a far end that goes away.
#include "SerialTestSupport.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace serialtest {
namespace {

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

using WatcherTest = PortTest;
using namespace std::chrono_literals;

TEST_F(WatcherTest, BytesAreReportedOnTheMainThreadAndEveryWriteEndsInTxEmpty) {
    std::vector<std::uint8_t> got;
    bool onMainThread = true;
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        onMainThread = onMainThread && platform::IsMainThread() && sender == Comm.get();
        std::uint8_t buffer[64];
        const std::int32_t n = sender->Read(buffer, count);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x10, 0x20, 0x30});
    ASSERT_TRUE(ServeUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(Comm->Tag, serial::EV_RXCHAR);
    // No OnTxEmptySignal handler: the dispatch still runs and records its mask.
    std::uint8_t byte = 1;
    std::thread worker([&] { Comm->Write(&byte, 1); });
    EXPECT_TRUE(ServeUntil([&] { return Comm->Tag == serial::EV_TXEMPTY; }));
    worker.join();
}

// The bytes of an expected piece are reported together although they come one after another,
// also when the piece is named after the watcher began its wait (the program names it as it sends
// a request, while the watcher already waits); a piece that came whole is reported whole; bytes
// short of a piece are reported once the rest of it would have come. At 110 bit/s the rest of a
// 20-byte piece takes 1.7 s on the wire, far longer than the far end's pauses here, however busy
// the machine. How soon the bytes are reported is bench_serial's figure.
TEST_F(WatcherTest, BytesOfOnePieceAreReportedTogether) {
    using Bytes = std::vector<std::uint8_t>;
    std::vector<Bytes> reports;
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        Bytes bytes(static_cast<std::size_t>(count));
        bytes.resize(
            static_cast<std::size_t>(std::max(0, sender->ReadQueued(bytes.data(), count))));
        reports.push_back(bytes);
    };
    const auto reported = [&] { return ServeUntil([&] { return !reports.empty(); }); };
    Comm->SetBaudRate(cbr110);
    ASSERT_TRUE(Comm->Open());
    ServeFor(milliseconds(50)); // the watcher is waiting
    Comm->ExpectPiece(20);

    Bytes piece{1, 2, 3, 4, 5};
    piece.resize(20, 6);
    Line.Send({piece.begin(), piece.begin() + 1});
    std::this_thread::sleep_for(milliseconds(60));
    Line.Send({piece.begin() + 1, piece.begin() + 5});
    std::this_thread::sleep_for(milliseconds(60));
    Line.Send({piece.begin() + 5, piece.end()});
    ASSERT_TRUE(reported());
    ServeFor(milliseconds(100));
    EXPECT_EQ(reports, std::vector<Bytes>{piece});

    reports.clear();
    Line.Send(Bytes(20, 7));
    ASSERT_TRUE(reported());
    EXPECT_EQ(reports, (std::vector<Bytes>{Bytes(20, 7)}));

    reports.clear();
    Comm->ExpectPiece(4);
    Line.Send({9, 9, 9});
    ASSERT_TRUE(reported());
    EXPECT_EQ(reports, (std::vector<Bytes>{{9, 9, 9}}));
}

// Makes the watcher's next wait end with bytes and a completed write together: both happen while
// the current dispatch holds the watcher, so the device collects them for the next wait.
void ArrangeRxAndTxForNextWait(testsupport::Pty& line, TComm64& comm) {
    line.Send({0x02});
    std::uint8_t frame[10] = {};
    std::thread worker([&] { comm.Write(frame, sizeof frame); });
    worker.join();
    ASSERT_TRUE(line.WaitDeviceQueued()); // the far end's byte has crossed the pty
}

TEST_F(WatcherTest, RxCharComesBeforeTxEmptyInOneMask) {
    std::vector<std::string> calls;
    Comm->OnRxCharSignal = [&](TComm64*, std::int32_t) {
        calls.push_back("rx");
        if (calls.size() == 1)
            ArrangeRxAndTxForNextWait(Line, *Comm);
    };
    Comm->OnTxEmptySignal = [&](TComm64*) { calls.push_back("tx"); };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    ASSERT_TRUE(ServeUntil([&] { return calls.size() >= 3; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"rx", "rx", "tx"}));
    EXPECT_EQ(Comm->Tag, serial::EV_RXCHAR | serial::EV_TXEMPTY);
}

TEST_F(WatcherTest, HandlerThatRaisesEndsOnlyItsOwnDispatch) {
    int rxCalls = 0;
    int txCalls = 0;
    Comm->OnRxCharSignal = [&](TComm64*, std::int32_t) {
        ++rxCalls;
        if (rxCalls == 1)
            ArrangeRxAndTxForNextWait(Line, *Comm);
        if (rxCalls == 2)
            throw std::runtime_error("handler failed");
    };
    Comm->OnTxEmptySignal = [&](TComm64*) { ++txCalls; };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    ASSERT_TRUE(ServeUntil([&] { return rxCalls == 2; }));
    ServeFor(milliseconds(50));
    EXPECT_EQ(txCalls, 0);                   // skipped after the raise
    EXPECT_EQ(Comm->Tag, serial::EV_RXCHAR); // still the first dispatch's mask
    Line.Send({0x03});
    EXPECT_TRUE(ServeUntil([&] { return rxCalls == 3; }));
    EXPECT_TRUE(Comm->IsOpen());
}

TEST_F(WatcherTest, CloseInsideOnRxCharSignalReturnsAtOnceAndClosesAfterTheDispatch) {
    int calls = 0;
    int closesSeenInHandler = -1;
    bool openAfterClose = true;
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t) {
        ++calls;
        sender->Close();
        openAfterClose = sender->IsOpen();
        closesSeenInHandler = Log->Closes;
    };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    ASSERT_TRUE(ServeUntil([&] { return calls == 1; }));
    EXPECT_FALSE(openAfterClose);
    EXPECT_EQ(closesSeenInHandler, 0); // the watcher was still in this dispatch
    // Open waits for the close left pending; the exclusive open then succeeds.
    EXPECT_TRUE(Comm->Open());
    EXPECT_EQ(Log->Closes, 1);
    Line.Send({0x02});
    EXPECT_TRUE(ServeUntil([&] { return calls == 2; }));
    ServeUntil([&] { return Log->Closes == 2; });
    EXPECT_EQ(Log->Closes, 2);
}

TEST_F(WatcherTest, ReadFailuresInsideTheDispatchCloseThePortWithoutWaiting) {
    int calls = 0;
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        ++calls;
        std::uint8_t buffer[8];
        sender->Read(buffer, count); // takes the byte
        for (int i = 0; i < 4; ++i)
            sender->Read(buffer, 1); // nothing more comes: four failures
    };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    ASSERT_TRUE(ServeUntil([&] { return Log->Closes == 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(Comm->IsOpen());
}

TEST_F(WatcherTest, CloseFromTwoThreadsAtOnceClosesOnce) {
    constexpr int kRounds = 10;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        Comm->OnRxCharSignal = [](TComm64* sender, std::int32_t count) {
            std::uint8_t buffer[256];
            sender->Read(buffer, std::min<std::int32_t>(count, sizeof buffer));
        };
        ASSERT_TRUE(Comm->Open());
        Line.Send(std::vector<std::uint8_t>(32, 0x5A)); // keep hand-offs coming while closing
        std::atomic<bool> go{false};
        std::atomic<bool> workerDone{false};
        std::thread worker([&] {
            while (!go)
                std::this_thread::yield();
            Comm->Close();
            workerDone = true;
        });
        go = true;
        Comm->Close();
        EXPECT_FALSE(Comm->IsOpen());
        ASSERT_TRUE(ServeUntil([&] { return workerDone.load(); }));
        worker.join();
        ASSERT_TRUE(ServeUntil([&] { return Log->Closes == round; }));
    }
    EXPECT_EQ(Log->Closes, kRounds);
}

TEST_F(WatcherTest, StopWhileAHandOffWaitsReportsNothing) {
    int calls = 0;
    Comm->OnRxCharSignal = [&](TComm64*, std::int32_t) { ++calls; };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    std::this_thread::sleep_for(milliseconds(50)); // the watcher now waits for the main thread
    std::atomic<bool> closed{false};
    std::thread worker([&] {
        Comm->Close();
        closed = true;
    });
    while (Comm->IsOpen()) // the close has begun before the hand-off is served
        std::this_thread::yield();
    EXPECT_TRUE(ServeUntil([&] { return closed.load(); }));
    worker.join();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Log->Closes, 1);
}

TEST_F(WatcherTest, BytesLeftUnreadArePurgedWhenTheWatcherEnds) {
    ASSERT_TRUE(Comm->Open()); // no OnRxCharSignal handler: nobody reads
    Line.Send({1, 2, 3});
    ASSERT_TRUE(ServeUntil([&] { return Comm->Tag == serial::EV_RXCHAR; }));
    Comm->Close();
    ASSERT_TRUE(Comm->Open());
    std::uint8_t buffer[3];
    EXPECT_EQ(Comm->Read(buffer, 3), -1);
}

TEST_F(WatcherTest, FarEndGoingAwayEndsOneWaitAndTransfersFailUntilThePortCloses) {
    ASSERT_TRUE(Comm->Open());
    const int readsBefore = Log->StatusReads;
    Line.CloseController();
    // The hang-up ends one wait; the device's status can no longer be read, so the dispatch
    // reports nothing. After it the watcher no longer polls the device.
    ASSERT_TRUE(ServeUntil([&] { return Log->StatusReads == readsBefore + 1; }));
    const double cpuBefore = ProcessCpuMs();
    ServeFor(milliseconds(300));
    EXPECT_EQ(Log->StatusReads, readsBefore + 1);
    EXPECT_LT(ProcessCpuMs() - cpuBefore, 100.0) << "the watcher spins on the hang-up";
    std::uint8_t byte = 0;
    TComm64::TransferLimitMs = kTransferLimitMs;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(Comm->Write(&byte, 1), 0);
        EXPECT_LE(Comm->Read(&byte, 1), 0);
    }
    EXPECT_LT(MsSince(start), kAtOnceMs); // they fail at once, not at the bound
    EXPECT_FALSE(Comm->IsOpen());
    EXPECT_EQ(Log->Closes, 1);
}

TEST_F(WatcherTest, SilenceLongerThanTheWaitLimitKeepsWatching) {
    TC32Thread::WaitLimitMs = 20;
    std::vector<std::int32_t> counts;
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        counts.push_back(count);
        std::uint8_t buffer[8];
        sender->Read(buffer, count);
    };
    ASSERT_TRUE(Comm->Open());
    ServeFor(milliseconds(150));
    EXPECT_TRUE(counts.empty());
    Line.Send({0x01});
    ASSERT_TRUE(ServeUntil([&] { return !counts.empty(); }));
    ServeFor(milliseconds(50));
    EXPECT_EQ(counts, std::vector<std::int32_t>{1});
}

TEST_F(WatcherTest, NoMonitoredEventsMeansNoDispatch) {
    Comm->MonitorEvents.reset();
    int calls = 0;
    Comm->OnRxCharSignal = [&](TComm64*, std::int32_t) { ++calls; };
    Comm->Tag = 0xDEAD;
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    std::uint8_t byte = 0;
    EXPECT_EQ(Comm->Write(&byte, 1), 1);
    ServeFor(milliseconds(100));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Comm->Tag, 0xDEADu);
    const auto start = Clock::now();
    Comm->Close();
    EXPECT_LT(MsSince(start), kAtOnceMs); // the stop signal wakes the watcher at once
}

// Given the calling thread's dispatcher, the events are handled on the watcher thread, where they
// arrive: nothing is handed to the main thread, a Close inside the handler still returns at once,
// and a Close elsewhere waits for the watcher without serving anything.
TEST_F(WatcherTest, EventsHandledWhereTheyArriveNeedNoServing) {
    Comm->SetDispatcher(platform::CallingThreadDispatcher());
    std::atomic<int> calls{0};
    std::atomic<bool> onWatcher{true};
    std::atomic<bool> openAfterClose{true};
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        onWatcher = onWatcher && !platform::IsMainThread();
        std::uint8_t buffer[8];
        const std::int32_t got = sender->ReadQueued(buffer, count);
        if (got > 0 && buffer[got - 1] == 0x02) {
            sender->Close();
            openAfterClose = sender->IsOpen();
        }
        ++calls;
    };
    ASSERT_TRUE(Comm->Open());
    Line.Send({0x01});
    const auto deadline = Clock::now() + milliseconds(3000);
    while (calls == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(calls, 1);
    Line.Send({0x02});
    while (Log->Closes == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(Log->Closes, 1);
    EXPECT_FALSE(openAfterClose);
    EXPECT_TRUE(onWatcher);
    ASSERT_TRUE(Comm->Open()); // waits for nothing on the main thread
    Comm->Close();
    EXPECT_EQ(Log->Closes, 2);
}

} // namespace
} // namespace serialtest
