// What the programs expect of the operating system: the hand-off of a call to the main thread,
// the millisecond tick counter, message boxes that tests can answer, the terminate request and
// the file-exists test. This half links no Qt: a program without a window serves hand-offs with
// WaitServing, which waits on the hand-off's wake signal (an eventfd; an event on Windows).
// qt/PlatformQt.h lets Qt's main loop serve them and shows the boxes as Qt dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// --- Main thread and hand-offs -------------------------------------------------------------

// Marks the calling thread as the main thread and makes the eventfd that wakes it for a
// hand-off. Called once by the program entry (and by the test runner) before any other thread
// starts; a Qt program calls platform::qt::InitMainThread instead, which calls this.
void InitMainThread();
bool IsMainThread();
#ifdef _WIN32
// The event (a HANDLE) that is set when a hand-off is queued or NotifyMain is called (nullptr
// before InitMainThread). A main loop waits on it and then calls ServeHandOffs, which resets it.
void* WakeEvent();
// Main thread: from now on a wake also posts message to window (an HWND of the main thread), one
// at a time until ServeHandOffs runs: whatever message loop runs then, a modal box's included,
// hands it to the window, whose procedure calls ServeHandOffs. nullptr stops the posting.
void PostWakeTo(void* window, unsigned message);
#else
// The eventfd that becomes readable when a hand-off is queued or NotifyMain is called (-1 before
// InitMainThread). A main loop polls it and then calls ServeHandOffs, which empties it.
int WakeFd();
#endif
// Main thread: blocks until a hand-off is queued or NotifyMain is called, at most ms; a wake
// that came before and was not yet taken by ServeHandOffs ends it at once.
void WaitWake(int ms);

// Any thread: runs call on the main thread and returns once it has run. On the main thread the
// call runs at once. An exception thrown by call is raised again in the calling thread.
// The main thread runs hand-offs from its event loop, and from every WaitServing.
void Synchronize(const std::function<void()>& call);

// Main thread: empties the wake descriptor and runs the hand-offs queued so far; returns how
// many ran. Processes no user input. A NotifyMain before the call is taken with it, so the
// caller looks at what it waits for afterwards.
int ServeHandOffs();

// Main thread: blocks until done() is true, serving hand-offs meanwhile and looking at done()
// at least every stepMs (and whenever a hand-off arrives or NotifyMain is called). No user
// input is processed, so no handler of the windows runs inside the wait. A program without a
// window runs its whole main loop this way.
void WaitServing(const std::function<bool()>& done, int stepMs = 20);

// Any thread: wakes a WaitServing on the main thread so that it looks at its condition again.
void NotifyMain();

// --- Dispatchers -----------------------------------------------------------------------------

// Where the calls that a party hands over from its own threads run: a serial port's line events
// and an update engine's display steps go to the dispatcher that the port's or engine's user
// gives it.
class TDispatcher {
  public:
    virtual ~TDispatcher() = default;
    // Any thread: runs call on the serving thread and returns once it has run; on the serving
    // thread itself the call runs at once. An exception thrown by call is raised again in the
    // calling thread.
    virtual void Synchronize(const std::function<void()>& call) = 0;
    // True on the thread that serves the calls: a wait there must go through WaitServing, or a
    // thread that hands a call over would wait for it for ever.
    virtual bool IsServingThread() const = 0;
    // Serving thread: blocks until done() is true, serving calls meanwhile.
    virtual void WaitServing(const std::function<bool()>& done) = 0;
    // Any thread: wakes a WaitServing so that it looks at its condition again.
    virtual void Notify() = 0;
};

// The main thread, served by its event loop and by WaitServing: the functions above.
TDispatcher& MainThreadDispatcher();
// Runs every call at once on the thread that hands it over (a port's line events on its watcher
// thread, an engine's display steps on its worker), so that nothing waits for another thread:
// for a user whose handlers may run on any thread and take their own locks. No thread serves it.
TDispatcher& CallingThreadDispatcher();

// --- Time ------------------------------------------------------------------------------------

// Milliseconds since some fixed point, wrapping at 2^32 like GetTickCount.
std::uint32_t GetTickCount();
// Replaces the tick source (tests); an empty function restores the system clock. Set it before
// other threads read the counter.
void SetTickSource(std::function<std::uint32_t()> source);
void Sleep(int ms);

// --- Modal boxes -----------------------------------------------------------------------------

// The caption of every question box.
inline constexpr char kQuestionCaption[] = "Warning";

// Shows the boxes. Tests install their own to answer without a person. Called on the main thread.
class MessageHandler {
  public:
    virtual ~MessageHandler() = default;
    // A message with an OK button.
    virtual void Message(const std::string& text) = 0;
    // A question captioned kQuestionCaption with Yes and No, No the default, the information icon.
    // Returns true for Yes.
    virtual bool Ask(const std::string& text) = 0;
};

// Installs handler (not owned); nullptr restores the default: the program's own default (Qt
// message boxes in the window program), otherwise the text on standard error and No for a
// question.
void SetMessageHandler(MessageHandler* handler);
// The handler used while none is installed (not owned); nullptr: standard error.
void SetDefaultMessageHandler(MessageHandler* handler);
void ShowMessage(const std::string& text);
bool AskYesNo(const std::string& text);

// --- Application -----------------------------------------------------------------------------

// Posts a quit message to the main loop: the loop ends as soon as it takes it. What posting
// means is the program's (SetTerminateHandler); without a handler nothing happens.
void RequestTerminate();
void SetTerminateHandler(std::function<void()> handler);
// True when path (UTF-8) names an existing file (not a directory); false for an empty path.
// Never throws.
bool FileExists(const std::string& path);

} // namespace platform
