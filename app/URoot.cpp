// The main window: its controls, start-up (FormCreate) and the handlers of its buttons, timer,
// port box and idle event. Everything here runs on the main thread.
#include "app/URoot.h"

#include "app/UPhoto.h"
#include "app/UPortBox.h"
#include "image/ImageFormat.h"
#include "platform/Platform.h"
#include "protocol/UDataMod.h"
#include "resources/RcDane.h"
#include "tools/PortList.h"
#include "windows/UAbout.h"
#include "windows/ULog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cstdio>

TForm1* Form1 = nullptr;

QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}

namespace korvo::texts {

std::string Unsupported(int versionNumber) {
    char text[96];
    std::snprintf(
        text, sizeof text,
        "Connection established with Korvo v%d.%02d.\rProgramm does not support this device!",
        versionNumber / 100, versionNumber % 100);
    return text;
}

} // namespace korvo::texts

namespace {

// Sizes and places of the window's form, in pixels.
constexpr QSize kOuterSize(442, 495);
constexpr int kPanel1Height = 209;
constexpr int kStepPanelHeight = 33;
constexpr int kPanelDolnyHeight = 32;
constexpr QRect kComboBox1Rect(359, 6, 70, 21);
constexpr int kBarHeight = 8;
constexpr int kButtonTop = 4;
constexpr QSize kButtonSize(75, 25);
constexpr int kButDalejLeft = 2, kButStopLeft = 82, kButton1Left = 210, kButInfoLeft = 356;
constexpr int kFontPixels = 11;
constexpr int kTimer1Interval = 300;
constexpr char kEmptyPortText[] = "---";

QLabel* MakeStepPanel(QWidget* parent) {
    auto* panel = new QLabel(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFixedHeight(kStepPanelHeight);
    panel->setAutoFillBackground(true);
    QFont font = panel->font();
    font.setBold(true);
    panel->setFont(font);
    return panel;
}

QPushButton* MakeButton(QWidget* parent, int left) {
    auto* button = new QPushButton(parent);
    button->setGeometry(QRect(QPoint(left, kButtonTop), kButtonSize));
    return button;
}

// A whole decimal number, optionally signed, and nothing else.
bool ParseWhole(const std::string& text, long long& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && first != last;
}

// The name of serial port number n (counted from 1) on this system.
std::string PortNameForNumber(long long n) {
#ifdef _WIN32
    return "COM" + std::to_string(n);
#else
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

} // namespace

TForm1::TForm1(const std::vector<std::string>& args)
    : FEngine(std::make_unique<korvo::engine::TUpdateEngine>(
          static_cast<korvo::engine::TUpdateObserver*>(this))) {
    BuildControls();
    Form1 = this;
    FormCreate(args);
}

TForm1::~TForm1() {
    StopWorker();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildControls() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(kFontPixels);
    setFont(font);
    resize(kOuterSize);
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
    for (QLabel* panel :
         {PanelDipSwitch, PanelRS232, PanelFndKorvo, PanelClrMemory, PanelProg, PanelKoniecProg}) {
        steps->addWidget(panel);
        Paint(panel, ButtonFace());
    }
    steps->addStretch();

    ComboBox1 = new QComboBox(PanelRS232);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(kComboBox1Rect);
    ComboBox1->setFont(font);
    ComboBox1->setEnabled(false);
    connect(ComboBox1, &QComboBox::activated, this, &TForm1::ComboBox1Change);
    PortBox = new korvo::app::TPortBox(ComboBox1, [this] { return GetState() == stPort; });
    korvo::app::KeepTextClearOf(PanelRS232, ComboBox1);

    Bar = new QProgressBar(PanelProg);
    Bar->setTextVisible(false);
    Bar->setFixedHeight(kBarHeight);
    auto* barPlace = new QVBoxLayout(PanelProg);
    barPlace->setContentsMargins(0, 0, 0, 0);
    barPlace->addStretch();
    barPlace->addWidget(Bar);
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
    connect(ButDalej, &QPushButton::clicked, this, &TForm1::ButDalejClick);
    connect(ButStop, &QPushButton::clicked, this, &TForm1::ButStopClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ButInfo, &QPushButton::clicked, this, &TForm1::ButInfoClick);

    layout->addWidget(Panel1);
    layout->addWidget(Image1, 1);
    layout->addWidget(PanelDolny);

    // Single-shot: the handler starts it again, so a tick comes 300 ms after the last ended.
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(kTimer1Interval);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    // While the port step shows, the list follows adapters being plugged in and pulled out.
    connect(Timer1, &QTimer::timeout, PortBox, &korvo::app::TPortBox::Poll);
    Timer1->start();
}

void TForm1::Paint(QLabel* panel, const QColor& colour) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette);
}

// Start-up, before the message loop runs. Everything after the load needs a loaded image.
void TForm1::FormCreate(const std::vector<std::string>& args) {
    // The idle event: the main thread's queue has run empty and the loop is about to wait.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TForm1::UpdateProgress);
    ApplyTexts();
    FPortName.clear();
    ComboBox1->setEditText(kEmptyPortText);
    FImagePath.clear();
    FActivePanel = nullptr;
    FirmWare = std::make_unique<TFirmWare>();
    FirmWare->OnMessage = platform::ShowMessage;
    FirmWare->SetBuiltinImage(korvo::builtin::RcDane());
    ReadCommandLine(args);
    if (!FirmWare->LoadImage(FImagePath)) {
        Terminate();
        return;
    }
    FHeader = FirmWare->GetHeader();
    if (FHeader.FFormatCode != korvo::image::kFormatCode)
        Terminate();
    // The header's bytes are 8-bit characters; the texts of the program are UTF-8.
    FFileVersion =
        QString::fromLatin1(korvo::image::CaptionVersion(FHeader.FVersion)).toStdString();
    setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(korvo::texts::kCaption),
                                               QString::fromStdString(FFileVersion)));
    FEngine->SetImage(*RecordList, korvo::image::VersionNumber(FHeader.FVersion));
    FEngine->SetCheckAfterFinish(true);
    FEngine->Start();
    RefreshPortList();
}

// P= names the image file (an existing one; the last wins); C= with a whole number N > 0
// preselects serial port N. Anything else is ignored.
void TForm1::ReadCommandLine(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        std::string prefix = arg.substr(0, 2);
        for (char& c : prefix)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        long long number = 0;
        if (prefix == "P=") {
            if (platform::FileExists(value))
                FImagePath = value;
        } else if (prefix == "C=" && ParseWhole(value, number) && number > 0) {
            FComPort = value;
            FPortName = PortNameForNumber(number);
        }
    }
}

void TForm1::Terminate() {
    FQuitRequested = true;
    platform::RequestTerminate();
}

void TForm1::ApplyTexts() {
    setWindowTitle(QLatin1String(korvo::texts::kCaption));
    PanelDipSwitch->setText(QStringLiteral("Set all switches OFF"));
    PanelRS232->setText(QStringLiteral("Connect RS232 wire to PC and Korvo module"));
    PanelFndKorvo->setText(QStringLiteral("Device identification"));
    PanelClrMemory->setText(QStringLiteral("Memory erasing"));
    PanelProg->setText(QStringLiteral("Flash programming"));
    PanelKoniecProg->setText(QLatin1String(korvo::texts::kCompleted));
    ButDalej->setText(QStringLiteral("Next"));
    ButInfo->setText(QStringLiteral("Info"));
    Button1->setText(QStringLiteral("Log"));
    ButStop->setText(QStringLiteral("Abort"));
}

void TForm1::ButDalejClick() {
    FEngine->ResetTries();
    switch (GetState()) {
    case stReset:
        ButStop->setEnabled(false);
        break;
    case stSwitches: {
        RefreshPortList();
        ButStop->setEnabled(true);
        ComboBox1->setEnabled(true);
        Paint(PanelDipSwitch, ButtonFace());
        Paint(PanelRS232, kLime);
        FActivePanel = PanelRS232;
        const int count = FEngine->RecordCount();
        // A bar whose maximum equals its minimum shows a busy animation instead of nothing.
        Bar->setRange(0, count > 0 ? count : 1);
        Bar->setValue(0);
        SetState(stPort);
        break;
    }
    case stPort:
        FEngine->Comm().SetDeviceName(ComboBox1->currentText().toStdString());
        if (!FEngine->Comm().Open()) {
            std::string message = korvo::texts::kSelectPort;
            if (const std::string reason = FEngine->Comm().LastOpenError(); !reason.empty())
                message += "\r" + reason;
            platform::ShowMessage(message);
            break;
        }
        ComboBox1->setEnabled(false);
        Paint(PanelRS232, ButtonFace());
        Paint(PanelFndKorvo, kLime);
        FActivePanel = PanelFndKorvo;
        SetState(stIdentify);
        break;
    case stDone:
        SetState(stReset);
        break;
    default:
        break;
    }
}

void TForm1::ButStopClick() {
    const std::uint8_t state = GetState();
    if (state >= stIdentify && state <= stFinish && !platform::AskYesNo(korvo::texts::kAskAbort))
        return;
    ClosePort();
    SetState(stReset);
}

void TForm1::Timer1Timer() {
    Timer1->stop();
    try {
        const std::uint8_t state = GetState();
        switch (state) {
        case stSwitches:
            Paint(PanelDipSwitch, kLime);
            break;
        case stOlderFirmware:
        case stSameFirmware:
        case stNewerFirmware: {
            const std::string question = state == stNewerFirmware
                                             ? korvo::texts::AskNewer(FFileVersion)
                                             : korvo::texts::AskOlderOrSame(FFileVersion);
            if (platform::AskYesNo(question)) {
                SetState(stEnterLoader);
            } else {
                Paint(PanelFndKorvo, ButtonFace());
                SetState(stReset);
            }
            break;
        }
        case stUnsupported:
            ClosePort();
            SetState(stReset);
            platform::ShowMessage(korvo::texts::Unsupported(DeviceVersionNumber));
            break;
        case stEnterLoader:
            ButDalej->setEnabled(false);
            break;
        case stFailure:
            if (FActivePanel)
                Paint(FActivePanel, kRed);
            platform::ShowMessage(ErrorText());
            SetState(stFailed);
            break;
        default:
            break;
        }
    } catch (...) {
        // An error in a tick must not stop the timer: the next tick tries again.
    }
    Timer1->start();
}

void TForm1::ComboBox1Change(int index) {
    if (index < 0)
        return;
    FPortName = korvo::app::PortPathAt(ComboBox1, index).toStdString();
    FEngine->Comm().SetDeviceName(FPortName);
    FEngine->Comm().Open();
    FEngine->Comm().Close();
}

void TForm1::Button1Click() {
    if (Form2) {
        Form2->show();
        Form2->raise();
    }
}

void TForm1::ButInfoClick() {
    if (FAbout)
        return;
    FAbout = new TFAbout();
    FAbout->show();
}

void TForm1::UpdateProgress() {
    const std::int32_t index = FEngine->RecordIndex();
    if (index < 0) {
        if (!Bar->isHidden())
            Bar->hide();
        return;
    }
    if (Bar->isHidden())
        Bar->show();
    Bar->setValue(index);
}

// The port box keeps what it shows: the refill changes neither its text nor picks an entry.
void TForm1::RefreshPortList() {
    PortBox->Refresh();
    if (!FPortName.empty())
        PortBox->SetText(QString::fromStdString(FPortName));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The main window ends the program, whatever other windows are showing.
    event->accept();
    QCoreApplication::quit();
}

// Window frames are known once shown: fit the frame, not the client area, to the form's size.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FSizedToFrame)
        return;
    FSizedToFrame = true;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty())
        resize(kOuterSize - frame);
}
