#include "platform/qt/PlatformQt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include <vector>

namespace platform {
namespace {

class QtBoxes : public MessageHandler {
  public:
    void Message(const std::string& text) override {
        QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                        Display(text), QMessageBox::Ok);
        Run(box);
    }
    bool Ask(const std::string& text) override {
        QMessageBox box(QMessageBox::Information, QLatin1String(kQuestionCaption), Display(text),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        Run(box);
        return box.clickedButton() == box.button(QMessageBox::Yes);
    }

  private:
    // Waits for the box's answer. The other windows are disabled, not blocked: Qt drops the
    // window system's close request of a window that a modal box blocks, and closing the main
    // window must end the program even while a box is open. The application quitting ends the
    // box's loop too.
    static void Run(QMessageBox& box) {
        std::vector<QPointer<QWidget>> disabled;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != &box && window->isEnabled()) {
                window->setEnabled(false);
                disabled.emplace_back(window);
            }
        }
        QEventLoop loop;
        QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
        box.setWindowModality(Qt::NonModal);
        box.show();
        loop.exec();
        for (const QPointer<QWidget>& window : disabled)
            if (window)
                window->setEnabled(true);
    }

    // The texts break their lines with a carriage return, as the Windows boxes do.
    static QString Display(const std::string& text) {
        return QString::fromUtf8(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
};

QtBoxes gQtBoxes;

} // namespace

namespace qt {

void InitMainThread() {
    platform::InitMainThread();
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    if (qobject_cast<QApplication*>(app))
        SetDefaultMessageHandler(&gQtBoxes);
    // Inside the loop a quit ends it, and the loop of any box open, at once (a quit waiting in
    // the queue would outlive a loop that ends otherwise); before the loop runs, it waits there.
    SetTerminateHandler([] {
        auto* instance = QCoreApplication::instance();
        if (!instance)
            return;
        if (QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::quit();
        else
            QMetaObject::invokeMethod(instance, &QCoreApplication::quit, Qt::QueuedConnection);
    });
#ifdef Q_OS_WIN
    if (!WakeEvent())
        return; // hand-offs are then served only by WaitServing
    auto* notifier = new QWinEventNotifier(WakeEvent(), app);
    QObject::connect(notifier, &QWinEventNotifier::activated, [] { ServeHandOffs(); });
#else
    if (WakeFd() < 0)
        return; // hand-offs are then served only by WaitServing
    auto* notifier = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { ServeHandOffs(); });
#endif
}

} // namespace qt

std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& name) {
    QFile file(QStringLiteral(":/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace platform
