#include "app/qt/UPortBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>

namespace korvo::app {

QString PortPathAt(const QComboBox* box, int index) {
    const QVariant path = box->itemData(index, kPortPathRole);
    return path.isValid() ? path.toString() : box->itemText(index);
}

namespace {

// QLineEdit's own room around its text, in pixels.
constexpr int kEditMarginX = 2, kEditMarginY = 1;

} // namespace

QString TPortEdit::ShownText() const {
    const QString whole = text();
    const int room = TextRect().width();
    if (hasFocus() || fontMetrics().horizontalAdvance(whole) <= room)
        return whole;
    return fontMetrics().elidedText(whole, Qt::ElideLeft, room);
}

void TPortEdit::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

QRect TPortEdit::TextRect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(textMargins())
        .adjusted(kEditMarginX, kEditMarginY, -kEditMarginX, -kEditMarginY);
}

TPortBox::TPortBox(QComboBox* box) : QObject(box), FBox(box) {
    FBox->setLineEdit(new TPortEdit(FBox));
    FBox->completer()->setCompletionRole(kPortPathRole);
    // A pick sets the edit text to the entry's text first; the path replaces it at once. Picking
    // the current entry again changes no index, so both signals count.
    const auto picked = [this](int index) {
        if (index >= 0)
            SetText(PortPathAt(FBox, index));
    };
    connect(FBox, &QComboBox::currentIndexChanged, this, picked);
    connect(FBox, &QComboBox::activated, this, picked);
    connect(FBox, &QComboBox::editTextChanged, this,
            [this](const QString& text) { FBox->setToolTip(text); });
    // A path longer than the box shows its end once the typing is done.
    connect(FBox->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { FBox->lineEdit()->end(false); });
}

void TPortBox::SetText(const QString& text) {
    FBox->setEditText(text);
    FBox->lineEdit()->end(false);
}

void TPortBox::Fill(const std::vector<SerialPortInfo>& ports) {
    QLineEdit* edit = FBox->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectedText().size();
    {
        // Clearing the list empties the edit text and a first new item would become current:
        // neither is a choice of the user's, so nobody hears of them and the text comes back.
        const QSignalBlocker quiet(FBox);
        FBox->clear();
        for (const SerialPortInfo& port : ports)
            FBox->addItem(QString::fromStdString(PortDisplayText(port)),
                          QString::fromStdString(port.path));
        FBox->setCurrentIndex(-1);
        if (edit->text() != text)
            edit->setText(text);
        if (selectionStart >= 0)
            edit->setSelection(selectionStart, selectionLength);
        else
            edit->setCursorPosition(cursor);
    }
    FitListWidth();
}

void TPortBox::FitListWidth() {
    QAbstractItemView* view = FBox->view();
    int width = view->sizeHintForColumn(0) + 2 * view->frameWidth();
    if (FBox->count() > FBox->maxVisibleItems())
        width += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(width);
}

namespace {

// Gap between the end of the text's area and the box, in pixels.
constexpr int kTextGap = 4;

class TTextClear : public QObject {
  public:
    TTextClear(QLabel* panel, const QWidget* box) : QObject(panel), FPanel(panel), FBox(box) {
        panel->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Show:
            Fit();
            break;
        case QEvent::Paint:
            // QLabel announces no new text; a text other than the one fitted last is new.
            if (FPanel->text() != FFitted)
                Fit();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    void Fit() {
        if (FPanel->text() != FFitted)
            FFull = FPanel->text();
        const int frame = FPanel->frameWidth();
        const int right = FPanel->width() - frame - FBox->geometry().left() + kTextGap;
        FPanel->setContentsMargins(0, 0, std::max(0, right), 0);
        const int room = FPanel->contentsRect().width();
        const QFontMetrics metrics = FPanel->fontMetrics();
        FFitted = metrics.horizontalAdvance(FFull) <= room
                      ? FFull
                      : metrics.elidedText(FFull, Qt::ElideRight, room);
        if (FPanel->text() != FFitted)
            FPanel->setText(FFitted);
        FPanel->setToolTip(FFitted == FFull ? QString() : FFull);
    }

    QLabel* FPanel;
    const QWidget* FBox;
    QString FFull;
    QString FFitted;
};

} // namespace

void KeepTextClearOf(QLabel* panel, const QWidget* box) {
    new TTextClear(panel, box);
}

} // namespace korvo::app
