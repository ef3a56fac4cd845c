/*
 * Shows the About box as a small fixed-size Qt tool window filled by one list. Each show event
 * runs FormShow, which works out the lines and hands them back through ShortDate and SetLines. A
 * mouse press on the list closes the window, and closing destroys it.
 */
#include "windows/qt/UAboutQt.h"

#include "windows/UDesign.h"
#include "windows/qt/UFontQt.h"

#include <QDate>
#include <QEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

using namespace korvo::design;

namespace {

// Day 0 of the date-time values.
const QDate kDayZero(1899, 12, 30);

// Day 25569 becomes 1 January 1970, written in the system locale's short format.
std::string ShortDateText(std::int64_t day) {
    return QLocale::system().toString(kDayZero.addDays(day), QLocale::ShortFormat).toStdString();
}

} // namespace

std::string BuildDateText(const std::string& buildTime) {
    return ShortDateText(BuildDay(buildTime));
}

TFAboutQt::TFAboutQt(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowCloseButtonHint) {
    // Closing deletes the object, so pointers to it must not be used afterwards; TFAbout's
    // destructor clears FAbout.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    // A tool window's border is not sizeable.
    setFixedSize(kAboutClientWidth, kAboutClientHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ListBox1 = new QListWidget(this);
    QFont font = FormFont();
    font.setBold(true);
    ListBox1->setFont(font);
    QPalette palette = ListBox1->palette();
    palette.setColor(QPalette::Base, QtColour(kSilver));
    ListBox1->setPalette(palette);
    ListBox1->setUniformItemSizes(true);
    // Mouse presses in a scroll area go to its viewport, so a filter on the list itself would miss
    // them.
    ListBox1->viewport()->installEventFilter(this);
    layout->addWidget(ListBox1);
    // Relies on the fixed size set above, since rect() gives the half-size to subtract.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFAboutQt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

// Any mouse button pressed over the list closes the box.
bool TFAboutQt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        close();
        // The press is consumed, so the list does not handle it while the box is closing.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFAboutQt::SetLines(const std::vector<std::string>& lines) {
    ListBox1->clear();
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(QString::fromStdString(line), ListBox1);
        item->setSizeHint(QSize(0, kAboutItemHeight));
    }
}

std::string TFAboutQt::ShortDate(std::int64_t day) const {
    return ShortDateText(day);
}
