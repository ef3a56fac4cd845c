// Answers the program's message boxes without a person: every text is kept, and a question is
// answered by Answer (No when unset). Installed for the lifetime of the object; main thread.
#pragma once

#include "platform/Platform.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class Boxes : public platform::MessageHandler {
  public:
    Boxes() { platform::SetMessageHandler(this); }
    ~Boxes() override { platform::SetMessageHandler(nullptr); }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;

    void Message(const std::string& text) override { Messages.push_back(text); }
    bool Ask(const std::string& text) override {
        Questions.push_back(text);
        return Answer ? Answer(text) : false;
    }

    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::function<bool(const std::string&)> Answer;
};

} // namespace testsupport
