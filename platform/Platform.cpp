/*
 * Lets other threads run a function on the main thread and wait for its result, and keeps the
 * replaceable tick source, message handlers and terminate handler. A caller's Synchronize queues a
 * HandOff and wakes the main thread; ServeHandOffs runs it there, marks it done and releases the
 * caller. WaitServing repeats that until a condition holds. InitMainThread has to come first, as
 * the thread test and the wake signal depend on it. The two dispatchers offer the same interface
 * with and without the hand-over.
 */
#include "platform/Platform.h"

#include "Wake.h"
#include "tools/Files.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Lives on the stack of the thread waiting in Synchronize, so the queue holds bare pointers. They
// stay valid because that thread cannot leave before done is set.
struct HandOff {
    const std::function<void()>* call = nullptr;
    bool done = false;
    std::exception_ptr error;
};

std::thread::id gMainThread;
// Guards gQueue and the done and error fields of the queued hand-offs.
std::mutex gMutex;
std::condition_variable gDone; // a hand-off has run
std::deque<HandOff*> gQueue;

std::function<std::uint32_t()> gTickSource;
std::function<void()> gTerminate;
MessageHandler* gHandler = nullptr;
MessageHandler* gDefault = nullptr;

class StderrHandler : public MessageHandler {
  public:
    void Message(const std::string& text) override { std::cerr << text << '\n'; }
    bool Ask(const std::string& text) override {
        std::cerr << text << '\n';
        return false;
    }
};

StderrHandler gStderrHandler;

// An installed handler wins over the program's default, and standard error is the last resort.
MessageHandler& Handler() {
    if (gHandler)
        return *gHandler;
    return gDefault ? *gDefault : gStderrHandler;
}

} // namespace

void InitMainThread() {
    gMainThread = std::this_thread::get_id();
    MakeWake();
}

bool IsMainThread() {
    return std::this_thread::get_id() == gMainThread;
}

void Synchronize(const std::function<void()>& call) {
    // Queued from the main thread, the call would wait for the very thread that has to run it.
    if (IsMainThread()) {
        call();
        return;
    }
    HandOff handOff;
    handOff.call = &call;
    {
        std::lock_guard lock(gMutex);
        gQueue.push_back(&handOff);
    }
    // Comes after the push: a wake given earlier could be drained while the queue is still empty,
    // leaving the entry unserved.
    Wake();
    std::unique_lock lock(gMutex);
    // notify_all wakes the callers of other hand-offs too, so each checks its own flag. The flag
    // also covers a call that finished before this wait began.
    gDone.wait(lock, [&] { return handOff.done; });
    if (handOff.error)
        std::rethrow_exception(handOff.error);
}

int ServeHandOffs() {
    // Emptied first: a hand-off queued from here on makes it readable again.
    DrainWake();
    int served = 0;
    for (;;) {
        HandOff* handOff = nullptr;
        {
            std::lock_guard lock(gMutex);
            if (gQueue.empty())
                break;
            // Taken off before it runs, so a call that itself serves hand-offs does not run it
            // twice. The lock is free during the call, and other threads can go on queueing.
            handOff = gQueue.front();
            gQueue.pop_front();
        }
        // An exception is carried to the waiting thread instead of unwinding the main loop.
        std::exception_ptr error;
        try {
            (*handOff->call)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(gMutex);
            handOff->error = error;
            // Once the lock is released after this, the caller may return and its HandOff is gone;
            // nothing below touches it.
            handOff->done = true;
        }
        gDone.notify_all();
        ++served;
    }
    return served;
}

void WaitServing(const std::function<bool()>& done, int stepMs) {
    for (;;) {
        ServeHandOffs();
        // Looked at after serving, since a hand-off may be what makes it true.
        if (done())
            return;
        // A wake given after ServeHandOffs emptied the signal keeps it set, so nothing that
        // arrives between the look at done() and the wait is missed.
        WaitWake(stepMs);
    }
}

void NotifyMain() {
    Wake();
}

namespace {

class MainThreadServing final : public TDispatcher {
  public:
    // The platform:: qualifier is needed: the bare name would find this member and recurse.
    void Synchronize(const std::function<void()>& call) override { platform::Synchronize(call); }
    bool IsServingThread() const override { return IsMainThread(); }
    void WaitServing(const std::function<bool()>& done) override { platform::WaitServing(done); }
    void Notify() override { NotifyMain(); }
};

class CallingThread final : public TDispatcher {
  public:
    void Synchronize(const std::function<void()>& call) override { call(); }
    bool IsServingThread() const override { return false; }
    // Nothing is ever handed over, so there is nothing to serve: a plain wait on done().
    void WaitServing(const std::function<bool()>& done) override {
        // done() runs with FLock held. Notify does not take the lock, so a notification may fall
        // between done() and the wait; the 20 ms limit bounds the delay.
        std::unique_lock lock(FLock);
        while (!done())
            FChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    void Notify() override { FChanged.notify_all(); }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
};

} // namespace

TDispatcher& MainThreadDispatcher() {
    static MainThreadServing dispatcher;
    return dispatcher;
}

TDispatcher& CallingThreadDispatcher() {
    static CallingThread dispatcher;
    return dispatcher;
}

std::uint32_t GetTickCount() {
    if (gTickSource)
        return gTickSource();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Keeps the low 32 bits, so unsigned differences survive the wrap: 5 - 4294967290 gives 11 ms.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickSource(std::function<std::uint32_t()> source) {
    gTickSource = std::move(source);
}

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetMessageHandler(MessageHandler* handler) {
    gHandler = handler;
}

void SetDefaultMessageHandler(MessageHandler* handler) {
    gDefault = handler;
}

void ShowMessage(const std::string& text) {
    Handler().Message(text);
}

bool AskYesNo(const std::string& text) {
    return Handler().Ask(text);
}

void RequestTerminate() {
    if (gTerminate)
        gTerminate();
}

void SetTerminateHandler(std::function<void()> handler) {
    gTerminate = std::move(handler);
}

bool FileExists(const std::string& path) {
    return korvo::files::IsRegularFile(path);
}

} // namespace platform
