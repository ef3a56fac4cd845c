// A complete update of the built-in image, through the window, against korvo-sim in real
// timing (a module in its loader). Prints the wall time beside the line-and-module limit of the
// traffic exchanged (every byte of every frame both ways at 9600 bit/s, from the module's
// journal, plus the module's processing times), their ratio, and the processor time of the
// utility as a share of the wall time. The simulator runs as a process of its own and the
// program runs its own main loop, so the processor time is the utility's alone.
#include "app/URoot.h"
#include "app/qt/UForm1Qt.h"
#include "app/qt/UProgramQt.h"
#include "bench/support/Journal.h"
#include "platform/qt/PlatformQt.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

class Yes : public platform::MessageHandler {
  public:
    void Message(const std::string& text) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    bool Ask(const std::string&) override { return true; }
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::qt::InitMainThread();
    Yes yes;
    platform::SetMessageHandler(&yes);

    const QString logPath =
        QStringLiteral("/tmp/korvo-bench-sim-%1.log").arg(QCoreApplication::applicationPid());
    QProcess sim;
    sim.start(QStringLiteral(KORVO_SIM_PATH),
              {"--timing", "real", "--no-firmware", "--log", logPath});
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "korvo-sim did not start\n");
        return 1;
    }
    const QString port = QString::fromUtf8(sim.readLine()).trimmed();

    korvo::app::StartProgram({});
    TForm1& form = *Form1;
    auto& window = static_cast<TForm1Qt&>(form.View());
    // The program's own main loop, looked in on every 100 ms: the next step once the last one
    // is reached, the end once the update is done.
    double cpuStart = 0.0, wallMs = 0.0, cpuMs = 0.0;
    auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(300);
    bool done = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::uint8_t state = form.GetState();
        if (state == stSwitches) {
            window.ButDalej->click();
            window.ComboBox1->setEditText(port);
            cpuStart = CpuSeconds();
            start = std::chrono::steady_clock::now();
            window.ButDalej->click();
        } else if (state == stDone || state == stFailed ||
                   std::chrono::steady_clock::now() > deadline) {
            done = state == stDone;
            QApplication::quit();
        }
    });
    watch.start(100);
    QApplication::exec();
    // The update ended within the last look; the wall time is taken at the completed view.
    wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpuMs = (CpuSeconds() - cpuStart) * 1000.0;
    const int records = form.Engine().RecordCount();
    korvo::app::EndProgram();
    sim.terminate();
    sim.waitForFinished(5000);
    const bench::Traffic traffic = bench::ReadJournal(logPath.toStdString());
    QFile::remove(logPath);
    if (!done) {
        std::fprintf(stderr, "the update did not complete\n");
        return 1;
    }
    std::printf("update of the built-in image (%d records) against korvo-sim, real timing\n",
                records);
    bench::PrintLimit(traffic);
    std::printf("  Next to done, looked in on every 100 ms: %6.0f ms\n", wallMs);
    std::printf("  utility CPU time (user+sys):            %7.0f ms  (%.2f %% of that)\n", cpuMs,
                100.0 * cpuMs / wallMs);
    return 0;
}
