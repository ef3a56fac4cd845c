#include "app/qt/UProgramQt.h"

#include "app/URoot.h"
#include "app/qt/UForm1Qt.h"
#include "windows/qt/ULogQt.h"

#include <QApplication>

namespace korvo::app {

std::unique_ptr<TFormView> TFrontEndQt::MakeForm1() {
    return std::make_unique<TForm1Qt>();
}

std::unique_ptr<TForm2> TFrontEndQt::MakeForm2() {
    return std::make_unique<TForm2Qt>();
}

TStartOutcome StartProgram(const std::vector<std::string>& args) {
    TFrontEndQt frontEnd;
    return StartProgram(args, frontEnd);
}

int RunProgram(const std::vector<std::string>& args) {
    // A program told to quit at start-up ends as the loop starts; its window need not flash up.
    if (StartProgram(args) == TStartOutcome::Running)
        static_cast<TForm1Qt&>(Form1->View()).show();
    const int code = QApplication::exec();
    EndProgram();
    return code;
}

} // namespace korvo::app
