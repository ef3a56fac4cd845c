/*
 * Connects the platform layer to a Qt application: message boxes, quitting, hand-offs served from
 * the event loop, and resource loading. InitMainThread installs the boxes and the quit handler,
 * then ties the wake signal to a notifier whose activation calls ServeHandOffs. The application
 * object must exist by then, or only the plain main-thread setup takes place.
 */
#include "platform/PlatformQt.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

namespace platform {
namespace {

class QtBoxes : public MessageHandler {
  public:
    void Message(const std::string& text) override {
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), Display(text));
    }
    bool Ask(const std::string& text) override {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Warning"), Display(text),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        // exec runs an event loop of its own, so hand-offs are still served while the box is open.
        // Any result but Yes counts as No.
        return box.exec() == QMessageBox::Yes;
    }

  private:
    // The texts break their lines with a carriage return, as the Windows boxes do.
    static QString Display(const std::string& text) {
        return QString::fromUtf8(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
};

QtBoxes gQtBoxes;

} // namespace

namespace qt {

void InitMainThread() {
    // Goes first because it makes the wake signal that the notifier below watches.
    platform::InitMainThread();
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // A QCoreApplication alone cannot show widgets, so the standard error default stays.
    if (qobject_cast<QApplication*>(app))
        SetDefaultMessageHandler(&gQtBoxes);
    // Queued, so a request made before the loop starts is kept until it runs. The instance is
    // looked up at each request, as the application may be gone by then.
    SetTerminateHandler([] {
        if (auto* instance = QCoreApplication::instance())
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
    // Owned by app and deleted with it. ServeHandOffs empties the descriptor; left readable, it
    // would activate the notifier again and again.
    auto* notifier = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { ServeHandOffs(); });
#endif
}

} // namespace qt

std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& name) {
    // The name goes in without a leading slash: "a.bin" opens ":/a.bin". An empty resource gives
    // an empty vector, not nullopt.
    QFile file(QStringLiteral(":/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace platform
