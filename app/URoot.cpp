// The main window's start-up (FormCreate) and the handlers of its buttons, timer, port box and
// idle event. Everything here runs on the main thread.
#include "app/URoot.h"

#include "platform/Platform.h"
#include "resources/RcDane.h"
#include "windows/UAbout.h"
#include "windows/ULog.h"
#include "windows/UTexts.h"

#include <charconv>

TForm1* Form1 = nullptr;

namespace {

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

TForm1::TForm1(TFormView& view, const std::vector<std::string>& args)
    : FView(view), FEngine(std::make_unique<korvo::engine::TUpdateEngine>(
                       static_cast<korvo::engine::TUpdateObserver*>(this))) {
    FView.Attach(this);
    Form1 = this;
    FormCreate(args);
}

TForm1::~TForm1() {
    StopWorker();
    FView.Attach(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

// Start-up, before the message loop runs. Everything after the load needs a loaded image. The
// view has made the idle event call UpdateProgress.
void TForm1::FormCreate(const std::vector<std::string>& args) {
    ApplyTexts();
    FPortName.clear();
    FView.SetPortBoxText(korvo::texts::kNoPort);
    FImagePath.clear();
    FActivePanel.reset();
    FirmWare = std::make_unique<TFirmWare>();
    FirmWare->OnMessage = [this](const std::string& text) { FView.Tell(text); };
    FirmWare->SetBuiltinImage(korvo::builtin::RcDane());
    ReadCommandLine(args);
    korvo::image::TImageLoad image = FirmWare->Load(FImagePath);
    if (!image.Loaded) {
        Terminate();
        return;
    }
    FHeader = FirmWare->GetHeader();
    if (!image.Runnable())
        Terminate();
    FFileVersion = image.CaptionText();
    FView.SetCaption(std::string(korvo::texts::kCaption) + " " + FFileVersion);
    // The engine holds the records it programs, in the order it programs them.
    FEngine->SetImage(std::move(*image.Records), korvo::image::VersionNumber(FHeader.FVersion));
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
            FPortName = PortNameForNumber(number);
        }
    }
}

void TForm1::Terminate() {
    FQuitRequested = true;
    platform::RequestTerminate();
}

void TForm1::ApplyTexts() {
    namespace texts = korvo::texts;
    FView.SetCaption(texts::kCaption);
    FView.SetPanelText(TPanel::PanelDipSwitch, texts::kPanelDipSwitch);
    FView.SetPanelText(TPanel::PanelRS232, texts::kPanelRS232);
    FView.SetPanelText(TPanel::PanelFndKorvo, texts::kPanelFndKorvo);
    FView.SetPanelText(TPanel::PanelClrMemory, texts::kPanelClrMemory);
    FView.SetPanelText(TPanel::PanelProg, texts::kPanelProg);
    FView.SetPanelText(TPanel::PanelKoniecProg, texts::kCompleted);
    FView.SetButtonText(TButton::ButDalej, texts::kButDalej);
    FView.SetButtonText(TButton::ButInfo, texts::kButInfo);
    FView.SetButtonText(TButton::Button1, texts::kButton1);
    FView.SetButtonText(TButton::ButStop, texts::kButStop);
}

void TForm1::ButDalejClick() {
    FEngine->ResetTries();
    switch (GetState()) {
    case stReset:
        FView.EnableButton(TButton::ButStop, false);
        break;
    case stSwitches: {
        RefreshPortList();
        FView.EnableButton(TButton::ButStop, true);
        FView.EnablePortBox(true);
        FView.Paint(TPanel::PanelDipSwitch, TLight::ButtonFace);
        FView.Paint(TPanel::PanelRS232, TLight::Lime);
        FActivePanel = TPanel::PanelRS232;
        const int count = FEngine->RecordCount();
        // A bar whose maximum equals its minimum shows a busy animation instead of nothing.
        FView.SetBarRange(count > 0 ? count : 1);
        FView.SetBarPosition(0);
        FBarPosition = 0;
        SetState(stPort);
        break;
    }
    case stPort:
        if (!FEngine->OpenPort(FView.PortBoxText())) {
            std::string message = korvo::texts::kSelectPort;
            if (const std::string reason = FEngine->Comm().LastOpenError(); !reason.empty())
                message += "\r" + reason;
            FView.Tell(message);
            break;
        }
        FView.EnablePortBox(false);
        FView.Paint(TPanel::PanelRS232, TLight::ButtonFace);
        FView.Paint(TPanel::PanelFndKorvo, TLight::Lime);
        FActivePanel = TPanel::PanelFndKorvo;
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
    if (state >= stIdentify && state <= stFinish && !FView.Ask(korvo::texts::kAskAbort))
        return;
    FEngine->Abort();
}

void TForm1::Timer1Timer() {
    FView.StopTimer1();
    try {
        const std::uint8_t state = GetState();
        switch (state) {
        case stSwitches:
            FView.Paint(TPanel::PanelDipSwitch, TLight::Lime);
            break;
        case stOlderFirmware:
        case stSameFirmware:
        case stNewerFirmware: {
            namespace texts = korvo::engine::texts;
            const std::string question = state == stNewerFirmware
                                             ? texts::AskNewer(FFileVersion)
                                             : texts::AskOlderOrSame(FFileVersion);
            const bool goOn = FView.Ask(question);
            if (!goOn)
                FView.Paint(TPanel::PanelFndKorvo, TLight::ButtonFace);
            FEngine->AnswerPrompt(goOn);
            break;
        }
        case stUnsupported:
            FEngine->Abort();
            FView.Tell(korvo::texts::Unsupported(FEngine->DeviceVersionNumber()));
            break;
        case stEnterLoader:
            FView.EnableButton(TButton::ButDalej, false);
            break;
        case stFailure:
            if (FActivePanel)
                FView.Paint(*FActivePanel, TLight::Red);
            FView.Tell(ErrorText());
            SetState(stFailed);
            break;
        default:
            break;
        }
        PollPortList();
    } catch (...) {
        // An error in a tick must not stop the timer: the next tick tries again.
    }
    FView.StartTimer1();
}

// The trial opening tells nobody anything; it only shows the port can be had.
void TForm1::ComboBox1Change(const std::string& port) {
    FPortName = port;
    FEngine->Comm().SetDeviceName(FPortName);
    FEngine->Comm().Open();
    FEngine->Comm().Close();
}

void TForm1::Button1Click() {
    if (Form2)
        Form2->Show();
}

void TForm1::ButInfoClick() {
    if (FAbout)
        return;
    FAbout = FView.CreateAbout();
    FAbout->Show();
}

// Bar is told only what changed: the idle event comes after every batch of messages.
void TForm1::UpdateProgress() {
    const std::int32_t index = FEngine->RecordIndex();
    if (index < 0) {
        if (FBarShown)
            FView.ShowBar(false);
        FBarShown = false;
        return;
    }
    if (!FBarShown)
        FView.ShowBar(true);
    FBarShown = true;
    if (FBarPosition != index)
        FView.SetBarPosition(index);
    FBarPosition = index;
}

// The port box keeps what it shows: the refill changes neither its text nor picks an entry.
void TForm1::RefreshPortList() {
    ShowPorts(ListSerialPortInfo(FPortRoots));
    if (!FPortName.empty())
        FView.SetPortBoxText(FPortName);
}

void TForm1::PollPortList() {
    if (GetState() != stPort)
        return;
    std::vector<SerialPortInfo> ports = ListSerialPortInfo(FPortRoots);
    if (ports != FShownPorts)
        ShowPorts(std::move(ports));
}

void TForm1::ShowPorts(std::vector<SerialPortInfo> ports) {
    FView.SetPortList(ports);
    FShownPorts = std::move(ports);
}

void TForm1::FormClose() {
    platform::RequestTerminate();
}

void TForm1::LogLine(const std::string& line) {
    ::LogLine(line);
}
