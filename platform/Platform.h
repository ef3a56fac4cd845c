// What the program expects of the windowing toolkit and the operating system, on top of Qt:
// the hand-off of a call to the main thread, the millisecond tick counter, modal message boxes
// that tests can answer, the terminate request, the file-exists test and built-in resources.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// --- Main thread and hand-offs -------------------------------------------------------------

// Marks the calling thread as the main thread and, when the application object exists, lets
// its event loop serve hand-offs. Called once by the program entry (and by the test runner),
// after the application object is made and before any other thread starts.
void InitMainThread();
bool IsMainThread();

// Any thread: runs call on the main thread and returns once it has run. On the main thread the
// call runs at once. An exception thrown by call is raised again in the calling thread.
// The main thread runs hand-offs from its event loop, and from every WaitServing.
void Synchronize(const std::function<void()>& call);

// Main thread: runs the hand-offs queued so far; returns how many ran. Processes no user input.
int ServeHandOffs();

// Main thread: blocks until done() is true, serving hand-offs meanwhile and looking at done()
// at least every stepMs (and whenever a hand-off arrives or NotifyMain is called). No user
// input is processed, so no handler of the windows runs inside the wait.
void WaitServing(const std::function<bool()>& done, int stepMs = 20);

// Any thread: wakes a WaitServing on the main thread so that it looks at its condition again.
void NotifyMain();

// --- Time ------------------------------------------------------------------------------------

// Milliseconds since some fixed point, wrapping at 2^32 like GetTickCount.
std::uint32_t GetTickCount();
// Replaces the tick source (tests); an empty function restores the system clock. Set it before
// other threads read the counter.
void SetTickSource(std::function<std::uint32_t()> source);
void Sleep(int ms);

// --- Modal boxes -----------------------------------------------------------------------------

// Shows the boxes. Tests install their own to answer without a person. Called on the main thread.
class MessageHandler {
public:
    virtual ~MessageHandler() = default;
    // A message with an OK button.
    virtual void Message(const std::string& text) = 0;
    // A question captioned "Warning" with Yes and No, No the default, the information icon.
    // Returns true for Yes.
    virtual bool Ask(const std::string& text) = 0;
};

// Installs handler (not owned); nullptr restores the default: Qt message boxes when a
// QApplication exists, otherwise the text on standard error (and No for a question).
void SetMessageHandler(MessageHandler* handler);
void ShowMessage(const std::string& text);
bool AskYesNo(const std::string& text);

// --- Application -----------------------------------------------------------------------------

// Posts a quit message to the main loop: the loop ends as soon as it takes it.
void RequestTerminate();
// True when path names an existing file (not a directory); false for an empty path.
bool FileExists(const std::string& path);
// The bytes of a built-in resource, or nothing when the program carries no such resource.
std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& name);

} // namespace platform
