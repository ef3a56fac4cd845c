/*
 * Builds a window from the design's figures, with a layout that keeps one text editor as large as
 * the window.
 */
#include "windows/qt/ULogQt.h"

#include "windows/UDesign.h"
#include "windows/UTexts.h"
#include "windows/qt/UFontQt.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace korvo::design;

TForm2Qt::TForm2Qt(QWidget* parent) : QWidget(parent), Memo1(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QLatin1String(korvo::texts::kForm2Caption));
    setFont(FormFont());
    move(kForm2.left, kForm2.top);
    resize(kForm2.width, kForm2.height);

    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setReadOnly(false);

    auto* layout = new QVBoxLayout(this);
    // Without zero margins the layout would leave a strip of the form around the memo.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
}

void TForm2Qt::Show() {
    // show() does nothing to a window that is already visible, so raise() brings it up from behind
    // others.
    show();
    raise();
}

void TForm2Qt::AppendLine(const std::string& line) {
    Memo1->appendPlainText(QString::fromStdString(line));
}
