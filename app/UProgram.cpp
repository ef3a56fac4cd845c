#include "app/UProgram.h"

#include "app/URoot.h"
#include "protocol/UDataMod.h"
#include "windows/UAbout.h"
#include "windows/ULog.h"

#include <QApplication>

#include <memory>

namespace korvo::app {
namespace {
std::unique_ptr<TForm1> gForm1;
std::unique_ptr<TForm2> gForm2;
} // namespace

TStartOutcome StartProgram(const std::vector<std::string>& args) {
    gForm1 = std::make_unique<TForm1>(args);
    DataMod = &gForm1->Engine().Protocol();
    gForm2 = std::make_unique<TForm2>();
    Form2 = gForm2.get();
    if (!gForm1->QuitRequested())
        return TStartOutcome::Running;
    return gForm1->HasWorker() ? TStartOutcome::QuitAfterWorker : TStartOutcome::QuitBeforeWorker;
}

void EndProgram() {
    if (gForm1)
        gForm1->StopWorker();
    delete FAbout;
    DataMod = nullptr;
    Form2 = nullptr;
    gForm2.reset();
    gForm1.reset();
}

int RunProgram(const std::vector<std::string>& args) {
    // A program told to quit at start-up ends as the loop starts; its window need not flash up.
    if (StartProgram(args) == TStartOutcome::Running)
        Form1->show();
    const int code = QApplication::exec();
    EndProgram();
    return code;
}

} // namespace korvo::app
