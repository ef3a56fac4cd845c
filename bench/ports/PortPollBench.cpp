// The cost of the port box's poll when nothing changed, against this machine's own sysfs and
// /dev (read only: no device is opened): the listing alone, and the whole poll of the window in
// its port step, which lists, compares and leaves the box alone. The window polls every 300 ms
// in its port step.
#include "app/URoot.h"
#include "app/qt/UForm1Qt.h"
#include "app/qt/UProgramQt.h"
#include "platform/qt/PlatformQt.h"
#include "tools/PortList.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRounds = 2000;
constexpr double kTickMs = 300.0;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and processor time of one call of work, in microseconds, over kRounds calls.
template <typename Work> std::pair<double, double> Measure(Work work) {
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        work();
    const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
    return {wall.count() / kRounds, (CpuSeconds() - cpu) * 1e6 / kRounds};
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    platform::qt::InitMainThread();

    const std::vector<SerialPortInfo> ports = ListSerialPortInfo();
    std::printf("serial ports listed: %zu\n", ports.size());
    for (const SerialPortInfo& port : ports)
        std::printf("  %s\n", PortDisplayText(port).c_str());

    const auto [listWall, listCpu] = Measure([] { (void)ListSerialPortInfo(); });
    std::printf("listing:          %7.1f us wall, %7.1f us processor per call\n", listWall,
                listCpu);

    korvo::app::StartProgram({});
    QComboBox& box = *static_cast<TForm1Qt&>(Form1->View()).ComboBox1;
    // The port step without the worker's pace: the poll looks only there.
    Form1->StopWorker();
    Form1->SetState(stPort);
    int inserted = 0;
    QObject::connect(box.model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    const auto [pollWall, pollCpu] = Measure([&] { Form1->PollPortList(); });
    korvo::app::EndProgram();
    std::printf("unchanged poll:   %7.1f us wall, %7.1f us processor per call "
                "(%.2f%% of a %.0f ms tick), list rebuilt %d times\n",
                pollWall, pollCpu, 100.0 * pollWall / (kTickMs * 1000.0), kTickMs, inserted);
    return inserted == 0 ? 0 : 1;
}
