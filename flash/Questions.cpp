/*
 * Matches lines of input to the jobs' questions, one question at a time. Ask opens the question of
 * the first job that waits, bytes gather in FAnswer, and each whole line there settles one
 * question, so lines typed ahead carry over to later ones. WaitTurn is the main loop's step
 * between two rounds; in it a stop goes before an answer.
 */
#include "flash/Questions.h"

#include "flash/Console.h"
#include "flash/Json.h"
#include "platform/Platform.h"

namespace korvo::flash {

namespace {

// Blanks are dropped wherever they stand and case is ignored, so " Y" and "yes" with a carriage
// return both count. Anything else, an empty line included, is No.
bool IsYes(const std::string& line) {
    std::string word;
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return word == "y" || word == "yes";
}

} // namespace

TQuestions::TQuestions(const TConsole& console, std::function<void()> before,
                       std::function<void()> after)
    : FConsole(console), FBefore(std::move(before)), FAfter(std::move(after)),
      FAnswersClosed(console.AnswerFd < 0) {}

void TQuestions::Ask(const std::vector<TPortJob*>& jobs) {
    // A question whose job has left the Asking step by itself no longer holds up the others.
    if (FOpen && FOpen->Step() == TStep::Asking)
        return;
    FOpen = nullptr;
    for (TPortJob* job : jobs) {
        if (job->Step() != TStep::Asking)
            continue;
        if (FAnswersClosed) {
            job->Answer(false);
            continue;
        }
        FBefore();
        FConsole.Err << VisibleText(job->Port()) << ": " << job->Question() << " [y/N] ";
        FConsole.Err.flush();
        FOpen = job;
        TakeAnswer(); // a line typed ahead (or piped in) answers at once
        // Still open means that no whole line was waiting; otherwise the next job is asked at
        // once.
        if (FOpen)
            return;
    }
}

void TQuestions::ReadAnswer() {
    char bytes[256];
    const int n = ReadAnswerBytes(FConsole, bytes, sizeof bytes);
    // Nothing to take now; the question stays open.
    if (n < 0)
        return;
    if (n > 0) {
        FAnswer.append(bytes, static_cast<std::size_t>(n));
        TakeAnswer();
        return;
    }
    // No more answers: a last line without its end still counts; every later question is
    // answered No.
    FAnswersClosed = true;
    FConsole.Err << '\n';
    Answer(IsYes(FAnswer));
    FAnswer.clear();
}

void TQuestions::Close() {
    if (!FOpen)
        return;
    FConsole.Err << '\n';
    FOpen = nullptr;
    FAfter();
}

// Answers the open question with the first whole line of input, if one has come.
void TQuestions::TakeAnswer() {
    const auto end = FAnswer.find('\n');
    if (end == std::string::npos)
        return;
    const std::string line = FAnswer.substr(0, end);
    FAnswer.erase(0, end + 1);
    Answer(IsYes(line));
}

void TQuestions::Answer(bool yes) {
    FOpen->Answer(yes);
    FOpen = nullptr;
    FAfter();
}

bool WaitTurn(const TConsole& console, TQuestions& questions, int timeoutMs) {
    const TWoken woken = WaitForConsole(console, questions.Open(), timeoutMs);
    // Served on every turn, also after a timeout or a stop.
    platform::ServeHandOffs();
    if (woken.Stop) {
        TakeStop(console);
        questions.Close();
        return true;
    }
    if (woken.Answer)
        questions.ReadAnswer();
    return false;
}

} // namespace korvo::flash
