#include "windows/UAbout.h"

#include "image/UDaneBina.h"

#include <QDate>
#include <QEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

TFAbout* FAbout = nullptr;

namespace {

constexpr QSize kClientSize(563, 186);
constexpr int kItemHeight = 13;
constexpr int kFontPixels = 11;
const QColor kSilver(192, 192, 192);
// Day 0 of the date-time values, and 1 January 1970 counted from it.
const QDate kDayZero(1899, 12, 30);
constexpr double kUnixEpochDay = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr char kLoaderLine[] = "Loader   v.1.0b EN";

} // namespace

double SecondsToDateTime(std::int64_t seconds) {
    return static_cast<double>(seconds) / kSecondsPerDay + kUnixEpochDay;
}

std::string BuildDateText(const std::string& buildTime) {
    std::int64_t seconds = 0;
    const char* last = buildTime.data() + buildTime.size();
    const auto [end, error] = std::from_chars(buildTime.data(), last, seconds);
    if (error != std::errc() || end != last)
        seconds = 0;
    // The whole part of a date-time value is its date, also before day 0.
    const auto day = static_cast<qint64>(std::trunc(SecondsToDateTime(seconds)));
    return QLocale::system().toString(kDayZero.addDays(day), QLocale::ShortFormat).toStdString();
}

TFAbout::TFAbout(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowCloseButtonHint) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    // A tool window's border is not sizeable.
    setFixedSize(kClientSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ListBox1 = new QListWidget(this);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(kFontPixels);
    font.setBold(true);
    ListBox1->setFont(font);
    QPalette palette = ListBox1->palette();
    palette.setColor(QPalette::Base, kSilver);
    ListBox1->setPalette(palette);
    ListBox1->setUniformItemSizes(true);
    ListBox1->viewport()->installEventFilter(this);
    layout->addWidget(ListBox1);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFAbout::~TFAbout() {
    if (FAbout == this)
        FAbout = nullptr;
}

void TFAbout::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

// Any mouse button pressed over the list closes the box.
bool TFAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFAbout::FormShow() {
    ListBox1->clear();
    const TImageHeader header = FirmWare ? FirmWare->GetHeader() : TImageHeader();
    // The version is the header's 8-bit text; the date and the path are UTF-8.
    QString first = QStringLiteral("Firmware v.") + QString::fromLatin1(header.FVersion.Text()) +
                    QStringLiteral("  ") + QString::fromStdString(BuildDateText(header.FBuildTime));
    if (header.FSource == 0)
        first += QStringLiteral(" (File)");
    else if (header.FSource == 1)
        first += QStringLiteral(" (Memory)");
    QStringList lines{first};
    if (header.FSource == 0)
        lines.append(QString::fromStdString(header.FFileName));
    lines.append(QLatin1String(kLoaderLine));
    for (const QString& line : lines) {
        auto* item = new QListWidgetItem(line, ListBox1);
        item->setSizeHint(QSize(0, kItemHeight));
    }
}
