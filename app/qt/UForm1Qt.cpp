/*
 * Shows the main window with Qt widgets and makes none of its decisions. Construction builds the
 * controls and starts Timer1; user actions, ticks and the idle event then go to the attached form,
 * which answers through the setters here. With no form attached these events do nothing, so the
 * window can exist before the form and outlive it.
 */
#include "app/qt/UForm1Qt.h"

#include "app/URoot.h"
#include "app/qt/UPhoto.h"
#include "app/qt/UPortBox.h"
#include "platform/Platform.h"
#include "windows/UDesign.h"
#include "windows/qt/UAboutQt.h"
#include "windows/qt/UFontQt.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace korvo::design;

// Read from the palette at each call, so a panel gets the colour in force when it is painted.
QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}

QColor PanelColour(TLight light) {
    switch (light) {
    case TLight::Lime:
        return QtColour(kLime);
    case TLight::Red:
        return QtColour(kRed);
    case TLight::ButtonFace:
        break;
    }
    return ButtonFace();
}

namespace {

// The port box ends where the form's design ends it and reaches further left than the design's
// 70 pixels (made for COM1): room for /dev/ttyUSB0 and /dev/ttyACM0 beside the arrow, with the
// step's text still beside it.
constexpr int kPortBoxLeft = 309;
// The width is worked out from the design's right edge, so changing kPortBoxLeft moves only the
// left edge.
constexpr QRect kComboBox1Rect(kPortBoxLeft, kComboBox1.top, kComboBox1.right() - kPortBoxLeft,
                               kComboBox1.height);

QLabel* MakeStepPanel(QWidget* parent) {
    auto* panel = new QLabel(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFixedHeight(kStepPanelHeight);
    // Without this the label would not fill its background, and the colour that Paint sets would
    // not show.
    panel->setAutoFillBackground(true);
    QFont font = panel->font();
    font.setBold(true);
    panel->setFont(font);
    return panel;
}

QPushButton* MakeButton(QWidget* parent, int left) {
    auto* button = new QPushButton(parent);
    // Placed by coordinates within the parent, which has no layout; the buttons differ only in
    // their left edge.
    button->setGeometry(QRect(left, kButtonTop, kButtonWidth, kButtonHeight));
    return button;
}

} // namespace

TForm1Qt::TForm1Qt() {
    BuildControls();
    // The idle event: the main thread's queue has run empty and the loop is about to wait.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            [this] {
                if (FForm)
                    FForm->UpdateProgress();
            });
}

void TForm1Qt::BuildControls() {
    const QFont font = FormFont();
    setFont(font);
    // The form is laid out in pixels for this size: it does not grow or shrink.
    setFixedSize(kForm1Width, kForm1Height);
    setWindowIcon(QIcon(QStringLiteral(":/korvo-update.png")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(kPanel1Height);
    auto* steps = new QVBoxLayout(Panel1);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(0);
    PanelDipSwitch = MakeStepPanel(Panel1);
    PanelRS232 = MakeStepPanel(Panel1);
    PanelFndKorvo = MakeStepPanel(Panel1);
    PanelClrMemory = MakeStepPanel(Panel1);
    PanelProg = MakeStepPanel(Panel1);
    PanelKoniecProg = MakeStepPanel(Panel1);
    // The order must be that of TPanel, because the loop below casts the position to the enum:
    // position 2 is PanelFndKorvo in both.
    FPanels = {PanelDipSwitch, PanelRS232, PanelFndKorvo,
               PanelClrMemory, PanelProg,  PanelKoniecProg};
    for (int i = 0; i < kPanelCount; ++i) {
        steps->addWidget(FPanels[i]);
        Paint(static_cast<TPanel>(i), TLight::ButtonFace);
    }
    // Takes up the height left over, so the steps stay together at the top.
    steps->addStretch();

    // A child of the step's label, so its rectangle counts from that panel's corner and it lies on
    // top of the panel.
    ComboBox1 = new QComboBox(PanelRS232);
    ComboBox1->setEditable(true);
    // A path typed by hand stays in the edit field and does not become an entry of the list.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(kComboBox1Rect);
    ComboBox1->setFont(font);
    // Stays closed to input until ButDalejClick reaches the port step.
    ComboBox1->setEnabled(false);
    PortBox = new korvo::app::TPortBox(ComboBox1);
    // Qt sends activated for the user's choice and not for changes made by code, so refilling the
    // list does not set off ComboBox1Change and its trial opening.
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && FForm)
            FForm->ComboBox1Change(korvo::app::PortPathAt(ComboBox1, index).toStdString());
    });
    korvo::app::KeepTextClearOf(PanelRS232, ComboBox1);

    Bar = new QProgressBar(PanelProg);
    Bar->setTextVisible(false);
    Bar->setFixedHeight(kBarHeight);
    auto* barPlace = new QVBoxLayout(PanelProg);
    barPlace->setContentsMargins(0, 0, 0, 0);
    // Pushes the bar down to the panel's lower edge, below the step's text.
    barPlace->addStretch();
    barPlace->addWidget(Bar);
    // Hidden until UpdateProgress sees a record index of 0 or more.
    Bar->hide();

    Image1 = new TImage(this);
    Image1->SetPicture(ModulePhoto());
    Image1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    PanelDolny = new QWidget(this);
    PanelDolny->setFixedHeight(kPanelDolnyHeight);
    ButDalej = MakeButton(PanelDolny, kButDalejLeft);
    ButStop = MakeButton(PanelDolny, kButStopLeft);
    Button1 = MakeButton(PanelDolny, kButton1Left);
    ButInfo = MakeButton(PanelDolny, kButInfoLeft);
    connect(ButDalej, &QPushButton::clicked, this, [this] {
        if (FForm)
            FForm->ButDalejClick();
    });
    connect(ButStop, &QPushButton::clicked, this, [this] {
        if (FForm)
            FForm->ButStopClick();
    });
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (FForm)
            FForm->Button1Click();
    });
    connect(ButInfo, &QPushButton::clicked, this, [this] {
        if (FForm)
            FForm->ButInfoClick();
    });

    layout->addWidget(Panel1);
    // The stretch factor gives the picture all the height that the two fixed panels leave.
    layout->addWidget(Image1, 1);
    layout->addWidget(PanelDolny);

    // Single-shot: the handler starts it again, so a tick comes 300 ms after the last ended.
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(kTimer1Interval);
    // Only the form's handler starts the timer again, so a tick that finds no form attached would
    // be the last; the form must be attached before the loop runs.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (FForm)
            FForm->Timer1Timer();
    });
    Timer1->start();
}

QPushButton* TForm1Qt::Button(TButton button) const {
    switch (button) {
    case TButton::ButDalej:
        return ButDalej;
    case TButton::ButStop:
        return ButStop;
    case TButton::Button1:
        return Button1;
    // Leaves the switch for the common return, so every path yields a button without a default
    // case.
    case TButton::ButInfo:
        break;
    }
    return ButInfo;
}

void TForm1Qt::SetCaption(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

void TForm1Qt::SetPanelText(TPanel panel, const std::string& text) {
    Panel(panel)->setText(QString::fromStdString(text));
}

void TForm1Qt::Paint(TPanel panel, TLight light) {
    QLabel* label = Panel(panel);
    // Changes a copy of the label's own palette, so its text and frame colours stay as they are.
    // Window is the role the label fills its background with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, PanelColour(light));
    label->setPalette(palette);
}

void TForm1Qt::SetButtonText(TButton button, const std::string& text) {
    Button(button)->setText(QString::fromStdString(text));
}

void TForm1Qt::EnableButton(TButton button, bool enabled) {
    Button(button)->setEnabled(enabled);
}

void TForm1Qt::EnablePortBox(bool enabled) {
    ComboBox1->setEnabled(enabled);
}

std::string TForm1Qt::PortBoxText() const {
    // The edit text, which the user may have typed, so it need not match an entry of the list.
    return ComboBox1->currentText().toStdString();
}

void TForm1Qt::SetPortBoxText(const std::string& text) {
    PortBox->SetText(QString::fromStdString(text));
}

void TForm1Qt::SetPortList(const std::vector<SerialPortInfo>& ports) {
    PortBox->Fill(ports);
}

void TForm1Qt::SetBarRange(int maximum) {
    Bar->setRange(0, maximum);
}

void TForm1Qt::SetBarPosition(int position) {
    // Qt ignores a value outside the range. With 3 records the range is 0 to 3, so index 3 fills
    // the bar.
    Bar->setValue(position);
}

void TForm1Qt::ShowBar(bool shown) {
    Bar->setVisible(shown);
}

void TForm1Qt::StartTimer1() {
    Timer1->start();
}

void TForm1Qt::StopTimer1() {
    Timer1->stop();
}

void TForm1Qt::Tell(const std::string& text) {
    platform::ShowMessage(text);
}

bool TForm1Qt::Ask(const std::string& text) {
    // Timer1Timer calls this with Timer1 stopped, so no further tick can put a second question on
    // top of this one.
    return platform::AskYesNo(text);
}

TFAbout* TForm1Qt::CreateAbout() {
    // Made without a parent: the box destroys itself when closed, and EndProgram deletes one that
    // is still open.
    return new TFAboutQt();
}

void TForm1Qt::closeEvent(QCloseEvent* event) {
    // The main window ends the program, whatever other windows are showing.
    event->accept();
    if (FForm)
        FForm->FormClose();
}

// Window frames are known once shown: fit the frame, not the client area, to the form's size.
void TForm1Qt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the window is shown anew; the size is fitted once.
    if (FSizedToFrame)
        return;
    FSizedToFrame = true;
    // The frame's share is the outer size less the client area. A frame that adds 8 by 30 pixels
    // makes the client area 8 narrower and 30 lower, so the outer size equals the form's.
    const QSize frame = frameGeometry().size() - geometry().size();
    // A difference of 0 in width or height counts as empty, so a window without a frame keeps the
    // full size.
    if (!frame.isEmpty())
        setFixedSize(QSize(kForm1Width, kForm1Height) - frame);
}
