// The program ends whenever it is told to, a box open included: closing the main window through
// the window system, SIGTERM and SIGINT each end the main loop, and the shutdown closes the port
// and removes its lock file. The program runs from its entry's loop with its own Qt boxes.
#include "platform/qt/PlatformQt.h"
#include "serial/PortHoldersPosix.h"
#include "tests/app/AppSupport.h"

#include <QMessageBox>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>

#include <csignal>

using namespace apptest;

namespace {

QMessageBox* OpenBox() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            return box;
    return nullptr;
}

bool HoldsLockFile(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("LCK..", 0) == 0)
            return true;
    return false;
}

TEST(Shutdown, EndsWhileTheVersionQuestionIsOpen) {
    platform::qt::QuitOnTerminationSignals();
    TempDir dir;
    const std::string image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
    const std::string locks = (dir.Path() / "locks").string();
    std::filesystem::create_directory(locks);
    const std::string lockFolder = serial::PortLockFile::Folder;
    serial::PortLockFile::Folder = locks;

    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"window closed",
         [] {
             QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                 Window().windowHandle());
         }},
        {"SIGTERM", [] { std::raise(SIGTERM); }},
        {"SIGINT", [] { std::raise(SIGINT); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator module(Module(124));
        bool asked = false, locked = false, timedOut = false;
        // Drives the window as a person would until the question shows, then ends the program.
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (!Form1 || asked)
                return;
            if (QMessageBox* box = OpenBox()) {
                asked = box->text().startsWith(QStringLiteral("Firmware revision"));
                locked = HoldsLockFile(locks) && DataMod->Comm.IsOpen() && !Window().isEnabled();
                c.end();
            } else if (Form1->GetState() == stSwitches) {
                Window().ButDalej->click();
            } else if (Form1->GetState() == stPort) {
                Window().ComboBox1->setEditText(QString::fromStdString(module.DevicePath()));
                Window().ButDalej->click();
            }
        });
        driver.start(20);
        QTimer::singleShot(20000, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        korvo::app::RunProgram({"P=" + image});
        EXPECT_FALSE(timedOut);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(locked);
        EXPECT_FALSE(HoldsLockFile(locks));
        EXPECT_EQ(Form1, nullptr);
    }
    serial::PortLockFile::Folder = lockFolder;
}

} // namespace
