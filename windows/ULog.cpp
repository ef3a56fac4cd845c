#include "windows/ULog.h"

#include "platform/Platform.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent), Memo1(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    move(123, 167);
    resize(672, 447);

    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setReadOnly(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
}

TForm2::~TForm2() {
    // A window destroyed by someone other than the program entry must not stay reachable.
    if (Form2 == this)
        Form2 = nullptr;
}

void LogLine(const std::string& line) {
    platform::Synchronize([&line] {
        if (Form2 && Form2->isVisible())
            Form2->Memo1->appendPlainText(QString::fromStdString(line));
    });
}
