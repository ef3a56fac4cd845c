/*
 * Owns the view, the main form and the log window from start to end, and points the globals
 * DataMod and Form2 at them. Shutdown stops the worker first, while all it uses still exists.
 */
#include "app/UProgram.h"

#include "app/URoot.h"
#include "image/UDaneBina.h"
#include "korvo/Version.h"
#include "protocol/UDataMod.h"
#include "resources/RcDane.h"
#include "windows/UAbout.h"

namespace korvo::app {
namespace {
std::unique_ptr<TFormView> gView;
std::unique_ptr<TForm1> gForm1;
std::unique_ptr<TForm2> gForm2;
} // namespace

TStartOutcome StartProgram(const std::vector<std::string>& args, TFrontEnd& frontEnd) {
    gView = frontEnd.MakeForm1();
    // The constructor runs the whole start-up, so QuitRequested and HasWorker can be asked below.
    gForm1 = std::make_unique<TForm1>(*gView, args);
    DataMod = &gForm1->Engine().Protocol();
    gForm2 = frontEnd.MakeForm2();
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
    // The form goes before its view, because its destructor still detaches itself from that view.
    gForm2.reset();
    gForm1.reset();
    gView.reset();
}

// The version is read from the built-in image itself, so the line names what the program carries.
std::string VersionLine() {
    TFirmWare firmware;
    firmware.SetBuiltinImage(korvo::builtin::RcDane());
    const korvo::image::TImageLoad image = firmware.Load("");
    return std::string("korvo-update ") + korvo::kProgramVersion + ", built-in firmware " +
           (image.Loaded ? image.CaptionText() : "unusable (" + image.Error + ")");
}

} // namespace korvo::app
