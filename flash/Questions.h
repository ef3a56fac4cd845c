// The main loop's pieces that update and watch share: the --ask questions, put one at a time on
// standard error and answered from the answer descriptor, and the wait for the next event. Main
// thread.
#pragma once

#include "flash/PortJob.h"
#include "flash/Program.h"

#include <functional>
#include <string>
#include <vector>

namespace korvo::flash {

class TQuestions {
  public:
    // before: called before a question goes out (the display stops redrawing); after: once it
    // is answered.
    TQuestions(const TConsole& console, std::function<void()> before, std::function<void()> after);

    // Puts the next waiting question of jobs, unless one is open; with no more answers to come
    // every question is answered No at once.
    void Ask(const std::vector<TPortJob*>& jobs);
    // Whether a question waits for its answer.
    bool Open() const { return FOpen != nullptr; }
    // Input for the open question came, or its end.
    void ReadAnswer();
    // The run stops: an open question is closed unanswered.
    void Close();

  private:
    void TakeAnswer();
    void Answer(bool yes);

    const TConsole& FConsole;
    std::function<void()> FBefore, FAfter;
    TPortJob* FOpen = nullptr; // the job whose question is open
    std::string FAnswer;
    bool FAnswersClosed;
};

// Waits up to timeoutMs for the engines, the stop request or an answer, serves the engines'
// hand-offs and reads an answer that came. True when the run is to stop (the request is then
// taken).
bool WaitTurn(const TConsole& console, TQuestions& questions, int timeoutMs);

} // namespace korvo::flash
