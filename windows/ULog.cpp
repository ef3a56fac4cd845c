/*
 * Appends log lines through Synchronize, whose wait lets the lambda borrow line by reference.
 */
#include "windows/ULog.h"

#include "platform/Platform.h"

TForm2* Form2 = nullptr;

TForm2::~TForm2() {
    if (Form2 == this)
        Form2 = nullptr;
}

void LogLine(const std::string& line) {
    platform::Synchronize([&line] {
        if (Form2 && Form2->Showing())
            Form2->AppendLine(line);
    });
}
