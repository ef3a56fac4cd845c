// A complete update of the built-in image, through the window, against korvo-sim in real
// timing (a module in its loader). Prints the wall time beside what the wire and the module
// need (every byte of every frame both ways at 9600 bit/s, plus the module's processing times),
// and the processor time the utility used. The simulator runs as a process of its own, so the
// processor time is the utility's alone.
#include "app/UProgram.h"
#include "app/URoot.h"
#include "platform/PlatformQt.h"
#include "tests/support/MainLoop.h"
#include "windows/ULog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// One byte on the wire, 10 bits at 9600 bit/s, and the module's processing times.
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr double kEraseMs = 1500.0;
constexpr double kRestartMs = 200.0;
constexpr double kAnswerMs = 2.0;
constexpr double kRecordBaseMs = 5.0;
constexpr double kRecordPerByteMs = 0.1;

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

int HexBytes(const QString& text) {
    return static_cast<int>(text.split(' ', Qt::SkipEmptyParts).size());
}

// The module's processing time from its journal: one line per frame received, its note last.
double ModuleMs(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return 0.0;
    double ms = 0.0;
    for (const QByteArray& raw : log.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.contains(QStringLiteral(" RX ")))
            continue;
        if (line.contains(QStringLiteral("(erase bank")))
            ms += kEraseMs;
        else if (line.contains(QStringLiteral("(record)")))
            ms += kRecordBaseMs +
                  kRecordPerByteMs * (HexBytes(line.section('(', 0, 0).section(" RX ", 1)) - 10);
        else if (line.contains(QStringLiteral("(finish)")))
            ms += kAnswerMs + kRestartMs;
        else if (line.contains(QStringLiteral("(enter loader)")))
            ms += kRestartMs;
        else if (line.contains(QStringLiteral("(challenge)")) ||
                 line.contains(QStringLiteral("(programming start)")) ||
                 line.contains(QStringLiteral("(programming end)")) ||
                 line.contains(QStringLiteral("(identification probe)")))
            ms += kAnswerMs;
    }
    return ms;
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
    Form2->show(); // the traffic log: every byte sent and received
    testsupport::PumpUntil([&] { return form.GetState() == stSwitches; }, std::chrono::seconds(5));
    form.ButDalej->click();
    form.ComboBox1->setEditText(port);
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    form.ButDalej->click();
    const bool done = testsupport::PumpUntil([&] { return form.GetState() == stDone; },
                                             std::chrono::seconds(300));
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpuMs = (CpuSeconds() - cpuStart) * 1000.0;
    const int records = RecordList ? static_cast<int>(RecordList->size()) : 0;

    int sent = 0, received = 0;
    for (const QString& line : Form2->Memo1->toPlainText().split('\n')) {
        if (line.startsWith(QStringLiteral("TX:")))
            sent += HexBytes(line.mid(3));
        else if (line.startsWith(QStringLiteral("RX:")))
            received += HexBytes(line.mid(3));
    }
    korvo::app::EndProgram();
    sim.terminate();
    sim.waitForFinished(5000);
    const double moduleMs = ModuleMs(logPath);
    QFile::remove(logPath);
    if (!done) {
        std::fprintf(stderr, "the update did not complete\n");
        return 1;
    }
    const double wireMs = (sent + received) * kByteMs;
    std::printf("update of the built-in image (%d records) against korvo-sim, real timing\n",
                records);
    std::printf("  wall time, Next to completed:   %9.0f ms\n", wallMs);
    std::printf("  wire time (%6d B out, %5d B in): %7.0f ms\n", sent, received, wireMs);
    std::printf("  module processing time:         %9.0f ms\n", moduleMs);
    std::printf("  wire + module:                  %9.0f ms  (wall / that = %.2f)\n",
                wireMs + moduleMs, wallMs / (wireMs + moduleMs));
    std::printf("  utility CPU time (user+sys):    %9.0f ms  (%.1f %% of wall)\n", cpuMs,
                100.0 * cpuMs / wallMs);
    return 0;
}
