// The line-event watcher: waits on the device, hands each completed wait to the component's
// dispatcher (the main thread unless its user gives another) and blocks until the component's
// dispatch has run there.
#include "serial/async64.h"

#include "platform/Platform.h"
#include "serial/SerialDevice.h"

#include <thread>

namespace {

// The device's event flag of each TC32EventState item, in item order.
constexpr std::uint32_t kEventFlags[] = {serial::EV_BREAK,  serial::EV_CTS,    serial::EV_DSR,
                                         serial::EV_ERR,    serial::EV_RING,   serial::EV_RLSD,
                                         serial::EV_RXCHAR, serial::EV_RXFLAG, serial::EV_TXEMPTY};
static_assert(std::size(kEventFlags) == TC32EventType().size());

} // namespace

TC32Thread::TC32Thread(std::shared_ptr<serial::SerialDevice> port, TC32EventType events,
                       platform::TDispatcher& dispatcher, std::function<void()> onFinished)
    : FPortHandle(std::move(port)), FDispatcher(dispatcher), FOnFinished(std::move(onFinished)) {
    for (std::size_t item = 0; item < events.size(); ++item)
        if (events.test(item))
            FMonitored |= kEventFlags[item];
}

TC32Thread::~TC32Thread() = default;

// The thread holds the last reference to the watcher once the owner has let go of it, so the
// watcher frees itself at the end of its run; the owner learns of that end through onFinished.
void TC32Thread::Start() {
    std::thread([self = shared_from_this()]() mutable {
        self->Execute();
        std::function<void()> finished = std::move(self->FOnFinished);
        self.reset();
        if (finished)
            finished();
    }).detach();
}

void TC32Thread::SignalStop() {
    FPortHandle->Cancel();
}

void TC32Thread::Terminate() {
    FTerminated = true;
}

// Watcher thread. Events that occur while a dispatch runs stay with the device and end the next
// wait, so the next wait starts only after the handlers of the last one have returned. A wait
// that reaches its limit simply goes on: the device keeps what it has seen meanwhile, so there
// is no wait left outstanding to track, and none to bring to an end when the run is over. The
// device going away is handed over once, so that the dispatch can report it. The bytes received and
// not read are thrown away by the device's Close, which follows the end of this run.
void TC32Thread::Execute() {
    try {
        do {
            std::uint32_t mask = 0;
            const auto limit = static_cast<std::uint32_t>(WaitLimitMs.load());
            const serial::WaitResult result =
                FPortHandle->WaitEvents(FMonitored, mask, limit, FNextPiece);
            if (result == serial::WaitResult::Stopped)
                break;
            if (result == serial::WaitResult::Events || result == serial::WaitResult::Gone) {
                FEventMask = mask;
                FDispatcher.Synchronize([this] { DispatchEvents(); });
            }
            // A device that has gone away has nothing more to report.
        } while (!FTerminated && !FPortHandle->Gone());
    } catch (...) {
        // The dispatch absorbs what its handlers throw; what is left (no memory for the
        // hand-off) must not end the program from a thread of its own: the watching ends.
    }
}

// Main thread, while the watcher waits in its hand-off.
void TC32Thread::DispatchEvents() {
    if (FOnLineEvents)
        FOnLineEvents(this, FEventMask);
}
