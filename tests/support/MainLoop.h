// Main thread: runs the Qt main loop (timers, hand-offs, the idle event) in short turns until
// done() or the time is up; returns done(). each runs after every turn. Header-only, so that the
// benchmarks use it without the test libraries.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace testsupport {

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      const std::function<void()>& each = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        if (each)
            each();
    }
    return true;
}

} // namespace testsupport
