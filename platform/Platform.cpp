#include "platform/Platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

struct HandOff {
    const std::function<void()>* call = nullptr;
    bool done = false;
    std::exception_ptr error;
};

std::thread::id gMainThread;
std::mutex gMutex;
std::condition_variable gMainWake; // a hand-off was queued, or NotifyMain
std::condition_variable gDone;     // a hand-off has run
std::deque<HandOff*> gQueue;
std::uint64_t gWakeCount = 0;

// Wakes the main loop for a hand-off. Other threads only write to it: they never call into Qt,
// whose event posting a thread checker cannot see through.
int gWakeFd = -1;

std::function<std::uint32_t()> gTickSource;
MessageHandler* gHandler = nullptr;

class DefaultHandler : public MessageHandler {
public:
    void Message(const std::string& text) override {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QMessageBox::information(nullptr, QCoreApplication::applicationName(), Display(text));
        } else {
            std::cerr << text << '\n';
        }
    }
    bool Ask(const std::string& text) override {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            std::cerr << text << '\n';
            return false;
        }
        QMessageBox box(QMessageBox::Information, QStringLiteral("Warning"), Display(text),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

private:
    // The texts break their lines with a carriage return, as the Windows boxes do.
    static QString Display(const std::string& text) {
        return QString::fromUtf8(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
};

DefaultHandler gDefaultHandler;

MessageHandler& Handler() { return gHandler ? *gHandler : gDefaultHandler; }

} // namespace

void InitMainThread() {
    gMainThread = std::this_thread::get_id();
    auto* app = QCoreApplication::instance();
    if (!app || gWakeFd >= 0)
        return;
    gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (gWakeFd < 0)
        return; // hand-offs are then served only by WaitServing
    auto* notifier = new QSocketNotifier(gWakeFd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(gWakeFd, &count, sizeof count);
        ServeHandOffs();
    });
}

bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void Synchronize(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    HandOff handOff;
    handOff.call = &call;
    {
        std::lock_guard lock(gMutex);
        gQueue.push_back(&handOff);
        ++gWakeCount;
    }
    gMainWake.notify_all();
    if (gWakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(gWakeFd, &one, sizeof one);
    }
    std::unique_lock lock(gMutex);
    gDone.wait(lock, [&] { return handOff.done; });
    if (handOff.error)
        std::rethrow_exception(handOff.error);
}

int ServeHandOffs() {
    int served = 0;
    for (;;) {
        HandOff* handOff = nullptr;
        {
            std::lock_guard lock(gMutex);
            if (gQueue.empty())
                break;
            handOff = gQueue.front();
            gQueue.pop_front();
        }
        std::exception_ptr error;
        try {
            (*handOff->call)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(gMutex);
            handOff->error = error;
            handOff->done = true;
        }
        gDone.notify_all();
        ++served;
    }
    return served;
}

void WaitServing(const std::function<bool()>& done, int stepMs) {
    for (;;) {
        ServeHandOffs();
        std::unique_lock lock(gMutex);
        const std::uint64_t seen = gWakeCount;
        lock.unlock();
        if (done())
            return;
        lock.lock();
        gMainWake.wait_for(lock, std::chrono::milliseconds(stepMs),
                           [&] { return gWakeCount != seen || !gQueue.empty(); });
    }
}

void NotifyMain() {
    {
        std::lock_guard lock(gMutex);
        ++gWakeCount;
    }
    gMainWake.notify_all();
}

std::uint32_t GetTickCount() {
    if (gTickSource)
        return gTickSource();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickSource(std::function<std::uint32_t()> source) { gTickSource = std::move(source); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SetMessageHandler(MessageHandler* handler) { gHandler = handler; }

void ShowMessage(const std::string& text) { Handler().Message(text); }

bool AskYesNo(const std::string& text) { return Handler().Ask(text); }

void RequestTerminate() {
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool FileExists(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& name) {
    QFile file(QStringLiteral(":/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

} // namespace platform
