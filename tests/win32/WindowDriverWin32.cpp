// window_driver.exe: drives korvo-update.exe as a person would, from outside its process, the
// way a test driver or assistive technology sees it: the main window found by its caption, the
// step panels, buttons, port box and bar by their classes and texts, the boxes as the process's
// standard dialog windows. It clicks with posted messages, types with WM_SETTEXT, reads texts
// and the panels' colours on the screen (relative to the system's button face), and answers the
// boxes. Every wait is bounded by a generous limit, only against a hang.
//
// Usage: window_driver FLOW KORVO-UPDATE.EXE [PORT] [-- PROGRAM ARGUMENTS...]
//   (the image flow takes the caption's version text, "1.26 EN", in place of the port)
//   update    a module older than the image: Yes to the question, the completed view
//   same      a module of the image's version: No to the question, back at the first step
//   silent    a module that does not answer: the failure's box over the red step, then Abort
//   abort     Abort while programming: the confirmation, Yes, back at the first step
//   noport    a port that does not open: the box with its reason, the port step stays
//   close     the window closed while the question is open: the program ends, the port free
//   image     P= names an image: the caption's version and the About box's lines
//   ports     the port box: its entries, a pick, a long path, ports that come and go
//   bench     a module in its loader updated in real timing: Next to the completed view, and
//             the program's processor time
//   startup   start-up time to the first painted form
//   pose      the window programming a module, its place printed for a picture
// Prints a line per check ("ok: ..." or "FAIL: ...") and the figures; exits 1 when a check
// failed.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::wstring kCaption = L"Korvo module firmware update utility";
const std::wstring kPanels[] = {
    L"Set all switches OFF",  L"Connect RS232 wire to PC and Korvo module",
    L"Device identification", L"Memory erasing",
    L"Flash programming",     L"Flash programming completed"};
enum Panel { DipSwitch, RS232, FndKorvo, ClrMemory, Prog, KoniecProg };
constexpr std::chrono::milliseconds kLimit = 60s;

int gFailures = 0;

std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// Line breaks shown as \r and \n, so that a box's text reads on one line.
std::string Shown(const std::wstring& text) {
    std::string shown;
    for (char c : Utf8(text))
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    return shown;
}

void Check(bool passed, const std::string& what) {
    std::printf("%s: %s\n", passed ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed)
        ++gFailures;
}

// Looks at done() every step until it holds or the limit has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit,
               std::chrono::milliseconds step = 20ms) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

std::wstring TextOf(HWND window) {
    wchar_t text[1024] = L"";
    // WM_GETTEXT crosses processes; the system copies the text back.
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return name;
}

// --- The program under test -----------------------------------------------------------------

class Program {
  public:
    Program(const std::wstring& exe, const std::vector<std::wstring>& args) {
        std::wstring line = L"\"" + exe + L"\"";
        for (const std::wstring& arg : args)
            line += L" \"" + arg + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        Started = Clock::now();
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &FProcess)) {
            std::printf("FAIL: cannot start %s (error %lu)\n", Utf8(exe).c_str(), GetLastError());
            std::exit(1);
        }
    }
    ~Program() {
        if (Running())
            TerminateProcess(FProcess.hProcess, 99);
        CloseHandle(FProcess.hThread);
        CloseHandle(FProcess.hProcess);
    }
    bool Running() const { return WaitForSingleObject(FProcess.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD Id() const { return FProcess.dwProcessId; }
    HANDLE Process() const { return FProcess.hProcess; }
    bool WaitEnd(DWORD& code) {
        if (WaitForSingleObject(FProcess.hProcess, 30000) != WAIT_OBJECT_0)
            return false;
        GetExitCodeProcess(FProcess.hProcess, &code);
        return true;
    }
    // The processor time the program has used so far, in seconds.
    double CpuSeconds() const {
        FILETIME created, ended, kernel, user;
        if (!GetProcessTimes(FProcess.hProcess, &created, &ended, &kernel, &user))
            return 0.0;
        const auto count = [](const FILETIME& t) {
            return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        return static_cast<double>(count(kernel) + count(user)) / 1e7;
    }

    Clock::time_point Started;

  private:
    PROCESS_INFORMATION FProcess{};
};

struct Found {
    DWORD process;
    std::function<bool(HWND)> wanted;
    HWND window = nullptr;
};

// A visible top-level window of the process that wanted accepts.
HWND TopLevel(DWORD process, const std::function<bool(HWND)>& wanted) {
    Found found{process, wanted};
    EnumWindows(
        [](HWND window, LPARAM data) {
            auto& found = *reinterpret_cast<Found*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == found.process && IsWindowVisible(window) && found.wanted(window)) {
                found.window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

// A control anywhere under parent of the class, with the text when one is given.
HWND Control(HWND parent, const std::wstring& kind, const std::wstring& text = L"") {
    Found found{0, [&](HWND window) {
                    return ClassOf(window) == kind && (text.empty() || TextOf(window) == text);
                }};
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) {
            auto& found = *reinterpret_cast<Found*>(data);
            if (found.wanted(window)) {
                found.window = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.window;
}

// The main window and its controls, found as a person would name them.
struct Window {
    HWND form = nullptr;
    HWND panels[6] = {};
    HWND comboBox = nullptr;
    HWND bar = nullptr;
    HWND next = nullptr, abort = nullptr, log = nullptr, info = nullptr;

    bool Find(const Program& program) {
        form = TopLevel(program.Id(), [](HWND window) {
            return TextOf(window).rfind(kCaption, 0) == 0 && ClassOf(window) != L"#32770";
        });
        if (!form)
            return false;
        for (int i = 0; i < 6; ++i)
            panels[i] = Control(form, L"Static", kPanels[i]);
        comboBox = Control(form, L"ComboBox");
        bar = Control(form, L"msctls_progress32");
        next = Control(form, L"Button", L"Next");
        abort = Control(form, L"Button", L"Abort");
        log = Control(form, L"Button", L"Log");
        info = Control(form, L"Button", L"Info");
        return comboBox && bar && next && abort && log && info;
    }
};

// A box of the process: its dialog window, its text and its buttons.
struct Box {
    HWND window = nullptr;
    std::wstring caption, text;
    bool Find(const Program& program) {
        window = TopLevel(program.Id(), [](HWND window) { return ClassOf(window) == L"#32770"; });
        if (!window)
            return false;
        caption = TextOf(window);
        text.clear();
        // The message is the box's static text that is not its icon.
        Found found{0, [this](HWND control) {
                        if (ClassOf(control) == L"Static" && !TextOf(control).empty())
                            text = TextOf(control);
                        return false;
                    }};
        EnumChildWindows(
            window,
            [](HWND control, LPARAM data) {
                reinterpret_cast<Found*>(data)->wanted(control);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return true;
    }
    bool Has(const std::wstring& button) const {
        return Control(window, L"Button", button) != nullptr;
    }
    // A click on a button of the box: the command it sends, posted.
    void Answer(int id) const {
        const wchar_t* names[] = {L"", L"OK", L"", L"", L"", L"", L"&Yes", L"&No"};
        const HWND button = Control(window, L"Button", names[id]);
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
};

bool WaitBox(const Program& program, Box& box, std::chrono::milliseconds limit = kLimit) {
    return WaitUntil([&] { return box.Find(program); }, limit);
}

bool NoBox(const Program& program) {
    Box box;
    return !box.Find(program);
}

void Click(HWND button) {
    PostMessageW(button, BM_CLICK, 0, 0);
}

// The colour the screen shows inside a panel, away from its text: near its left edge.
COLORREF PanelColour(HWND panel) {
    RECT place{};
    GetWindowRect(panel, &place);
    const HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, place.left + 5, (place.top + place.bottom) / 2);
    ReleaseDC(nullptr, screen);
    return colour;
}

enum class Light { Face, Lime, Red, Other };
const char* Name(Light light) {
    switch (light) {
    case Light::Face:
        return "button face";
    case Light::Lime:
        return "lime";
    case Light::Red:
        return "red";
    case Light::Other:
        break;
    }
    return "another colour";
}

Light LightOf(HWND panel) {
    const COLORREF colour = PanelColour(panel);
    if (colour == RGB(0, 255, 0))
        return Light::Lime;
    if (colour == RGB(255, 0, 0))
        return Light::Red;
    if (colour == GetSysColor(COLOR_BTNFACE))
        return Light::Face;
    return Light::Other;
}

// Waits until the panels show lights (Face where nothing else is named).
bool WaitLights(Window& window, const std::vector<std::pair<Panel, Light>>& lit,
                std::chrono::milliseconds limit = kLimit) {
    return WaitUntil(
        [&] {
            for (int i = 0; i < 6; ++i) {
                Light expected = Light::Face;
                for (const auto& [panel, light] : lit)
                    if (panel == i)
                        expected = light;
                if (!window.panels[i] || LightOf(window.panels[i]) != expected)
                    return false;
            }
            return true;
        },
        limit);
}

std::string Lights(Window& window) {
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += std::string(i ? ", " : "") + Name(LightOf(window.panels[i]));
    return text;
}

void CheckLights(Window& window, const std::vector<std::pair<Panel, Light>>& lit,
                 const std::string& what) {
    const bool shown = WaitLights(window, lit);
    Check(shown, what + " (panels: " + Lights(window) + ")");
}

int BarPosition(const Window& window) {
    return IsWindowVisible(window.bar)
               ? static_cast<int>(SendMessageW(window.bar, PBM_GETPOS, 0, 0))
               : -1;
}

bool Enabled(HWND control) {
    return IsWindowEnabled(control) != FALSE;
}

// The main window after start-up, in the first step.
Window Start(const Program& program) {
    Window window;
    const bool found = WaitUntil([&] { return window.Find(program); });
    Check(found, "the main window and its controls are found by caption, class and text");
    if (!found)
        std::exit(1);
    for (int i = 0; i < 6; ++i)
        if (i != KoniecProg && !window.panels[i])
            Check(false, "the step panel \"" + Utf8(kPanels[i]) + "\"");
    CheckLights(window, {{DipSwitch, Light::Lime}}, "the first step is lit");
    return window;
}

// Next, the port typed into the port box, Next again.
void ChoosePort(Window& window, const std::wstring& port) {
    Click(window.next);
    CheckLights(window, {{RS232, Light::Lime}}, "Next lights the port step");
    WaitUntil([&] { return Enabled(window.comboBox); });
    SendMessageW(window.comboBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(port.c_str()));
    Click(window.next);
}

void Close(Program& program, Window& window) {
    PostMessageW(window.form, WM_CLOSE, 0, 0);
    DWORD code = 0;
    const bool ended = program.WaitEnd(code);
    Check(ended && code == 0, "closing the window ends the program (exit " +
                                  std::to_string(ended ? static_cast<long>(code) : -1L) + ")");
}

// A port that this process can open: nobody holds it.
bool PortFree(const std::wstring& port) {
    const HANDLE handle = CreateFileW((L"\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// --- The flows --------------------------------------------------------------------------------

// bench: a module in its loader, which is programmed without a question, in real timing; the
// driver then only looks at a window's style until the end, so that it does not load the program
// it measures.
void Update(Program& program, const std::wstring& port, bool bench) {
    Window window = Start(program);
    ChoosePort(window, port);
    const auto next = Clock::now();
    const double cpuBefore = program.CpuSeconds();
    if (!bench) {
        Box box;
        Check(WaitBox(program, box), "the version question shows");
        Check(box.caption == L"Warning" &&
                  box.text.find(L"is a newer version") != std::wstring::npos && box.Has(L"&Yes") &&
                  box.Has(L"&No"),
              "the question: \"" + Shown(box.text) + "\", captioned \"" + Utf8(box.caption) +
                  "\", Yes and No");
        box.Answer(IDYES);
        // The box takes the form's controls' input while it is open.
        Check(WaitUntil([&] { return NoBox(program) && Enabled(window.abort); }),
              "Yes closes the box; Abort takes input again");
        CheckLights(window, {{ClrMemory, Light::Lime}}, "erasing lights its step");
        CheckLights(window, {{Prog, Light::Lime}}, "programming lights its step");
        Check(WaitUntil([&] { return IsWindowVisible(window.bar) != FALSE; }),
              "the progress bar shows while programming");
    }
    // Abort goes off when the update ends: a look at a window's style, which asks nothing of
    // the program, so that the driver does not load the program it measures.
    const bool ended = WaitUntil([&] { return !Enabled(window.abort); },
                                 bench ? std::chrono::milliseconds(300s) : kLimit, 100ms);
    const auto done = Clock::now();
    const double cpu = program.CpuSeconds() - cpuBefore;
    Check(ended && WaitUntil([&] {
              return Control(window.form, L"Static", L"Flash programming completed successfully");
          }),
          "the last step reads \"Flash programming completed successfully\"");
    window.panels[KoniecProg] =
        Control(window.form, L"Static", L"Flash programming completed successfully");
    CheckLights(window, {{KoniecProg, Light::Lime}}, "the last step is lit, the others not");
    Check(Enabled(window.next) && !Enabled(window.abort), "Next enabled, Abort disabled");
    Check(NoBox(program), "no box is open");
    if (bench) {
        std::printf("figure: Next to the completed view: %.3f s\n", Seconds(done - next));
        std::printf("figure: korvo-update.exe processor time meanwhile: %.3f s (%.2f %% of one "
                    "core)\n",
                    cpu, 100.0 * cpu / Seconds(done - next));
    }
    Close(program, window);
}

// The whole text of a window, however long.
std::wstring LongTextOf(HWND window) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(copied);
    return text;
}

void Same(Program& program, const std::wstring& port) {
    Window window = Start(program);
    // The traffic log records while it shows.
    Click(window.log);
    HWND log = nullptr;
    Check(WaitUntil([&] {
              log = TopLevel(program.Id(), [](HWND w) { return TextOf(w) == L"Form2"; });
              return log != nullptr;
          }),
          "Log shows the traffic log window, \"Form2\"");
    ChoosePort(window, port);
    Box box;
    Check(WaitBox(program, box), "the version question shows");
    const std::wstring lines = log ? LongTextOf(Control(log, L"Edit")) : L"";
    Check(lines.rfind(L"TX:", 0) == 0 && lines.find(L"\r\nRX:") != std::wstring::npos,
          "the log holds the frames sent and received: \"" + Shown(lines.substr(0, 60)) + "...\"");
    Check(box.text.find(L"is NOT a newer version") != std::wstring::npos,
          "the question: \"" + Shown(box.text) + "\"");
    CheckLights(window, {{FndKorvo, Light::Lime}}, "identification is lit while it asks");
    box.Answer(IDNO);
    CheckLights(window, {{DipSwitch, Light::Lime}}, "No: back at the first step");
    Check(WaitUntil([&] { return !Enabled(window.abort) && NoBox(program); }),
          "Abort disabled, no box");
    Close(program, window);
}

void Silent(Program& program, const std::wstring& port) {
    Window window = Start(program);
    ChoosePort(window, port);
    Box box;
    Check(WaitBox(program, box), "the failure's box shows");
    Check(box.text == L"brak urządzenia" && box.Has(L"OK"),
          "the failure: \"" + Shown(box.text) + "\" with OK");
    CheckLights(window, {{FndKorvo, Light::Red}}, "the identification step is red behind it");
    box.Answer(IDOK);
    Check(WaitUntil([&] { return NoBox(program); }), "OK closes the box");
    Click(window.abort);
    CheckLights(window, {{DipSwitch, Light::Lime}}, "Abort: back at the first step");
    Check(NoBox(program), "Abort after a failure asks nothing");
    Close(program, window);
}

void Abort(Program& program, const std::wstring& port) {
    Window window = Start(program);
    ChoosePort(window, port);
    CheckLights(window, {{Prog, Light::Lime}}, "programming lights its step");
    Check(WaitUntil([&] { return BarPosition(window) >= 3; }), "the bar shows records going out");
    Click(window.abort);
    Box box;
    Check(WaitBox(program, box), "Abort asks first");
    // While the box is open the update goes on: the script counts the records sent meanwhile.
    std::printf("asked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(1500ms);
    Check(box.caption == L"Warning" &&
              box.text == L"Are you sure to terminate programming ?\r"
                          L"Termintation of programming will make the device unusable !",
          "the confirmation: \"" + Shown(box.text) + "\"");
    box.Answer(IDYES);
    CheckLights(window, {{DipSwitch, Light::Lime}}, "Yes: back at the first step");
    Check(!Enabled(window.abort) && Enabled(window.next), "Next enabled, Abort disabled");
    std::printf("aborted\n");
    std::fflush(stdout);
    // The script looks at what the module received from here on.
    std::this_thread::sleep_for(2s);
    Close(program, window);
}

void NoPort(Program& program, const std::wstring& port) {
    Window window = Start(program);
    ChoosePort(window, port);
    Box box;
    Check(WaitBox(program, box), "a port that does not open is said in a box");
    Check(box.text.rfind(L"Select COM port\r", 0) == 0 &&
              box.text.size() > std::wstring(L"Select COM port\r").size() && box.Has(L"OK"),
          "the message with its reason: \"" + Shown(box.text) + "\"");
    box.Answer(IDOK);
    Check(WaitUntil([&] { return NoBox(program); }), "OK closes the box");
    CheckLights(window, {{RS232, Light::Lime}}, "the port step stays");
    Check(Enabled(window.comboBox), "the port box takes another port");
    Close(program, window);
}

void CloseWithQuestion(Program& program, const std::wstring& port) {
    Window window = Start(program);
    ChoosePort(window, port);
    Box box;
    Check(WaitBox(program, box), "the version question shows");
    Check(Enabled(window.form) && !Enabled(window.next), "the frame takes input, the controls not");
    PostMessageW(window.form, WM_CLOSE, 0, 0);
    DWORD code = 0;
    const bool ended = program.WaitEnd(code);
    Check(ended && code == 0, "closing the window with the question open ends the program (exit " +
                                  std::to_string(ended ? static_cast<long>(code) : -1L) + ")");
    Check(PortFree(port), "the port is free again");
}

// The entries of the port box, as it shows them.
std::vector<std::wstring> Entries(HWND comboBox) {
    std::vector<std::wstring> entries;
    const auto count = SendMessageW(comboBox, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t entry[512] = L"";
        if (SendMessageW(comboBox, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(std::size(entry)))
            SendMessageW(comboBox, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(entry));
        entries.emplace_back(entry);
    }
    return entries;
}

HWND EditOf(HWND comboBox) {
    return Control(comboBox, L"Edit");
}

// The last character of the edit field lies inside its client area: the field shows its end.
bool ShowsEnd(HWND edit) {
    const auto length = static_cast<WPARAM>(GetWindowTextLengthW(edit));
    if (length == 0)
        return true;
    const auto place = SendMessageW(edit, EM_POSFROMCHAR, length - 1, 0);
    RECT client{};
    GetClientRect(edit, &client);
    const auto x = static_cast<short>(LOWORD(place));
    return x >= 0 && x < client.right;
}

// A port that the system lists, made and taken away again under HARDWARE\DEVICEMAP\SERIALCOMM.
class ListedPort {
  public:
    ListedPort(const std::wstring& device, const std::wstring& name) : FDevice(device) {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &FKey, nullptr);
        RegSetValueExW(FKey, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    }
    ~ListedPort() {
        RegDeleteValueW(FKey, FDevice.c_str());
        RegCloseKey(FKey);
    }
    ListedPort(const ListedPort&) = delete;
    ListedPort& operator=(const ListedPort&) = delete;

  private:
    std::wstring FDevice;
    HKEY FKey = nullptr;
};

// The port box: entries that name the port and say what it is; a pick puts the path alone into
// the edit field, a long one shown by its end; the list follows ports that come and go while
// the text typed stays.
void Ports(Program& program, const std::wstring& port) {
    Window window = Start(program);
    Click(window.next);
    CheckLights(window, {{RS232, Light::Lime}}, "Next lights the port step");
    WaitUntil([&] { return Enabled(window.comboBox); });
    const HWND edit = EditOf(window.comboBox);
    std::vector<std::wstring> entries = Entries(window.comboBox);
    std::wstring listed;
    for (const std::wstring& entry : entries)
        if (entry.rfind(port + L" \u2014 ", 0) == 0)
            listed = entry;
    Check(!listed.empty(), "the list names " + Utf8(port) + ": \"" + Utf8(listed) + "\"");

    const std::wstring longName = L"KORVO-FIXTURE-ADAPTER-PORT-17";
    const std::wstring typed = L"COM";
    SendMessageW(window.comboBox, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    {
        const ListedPort added(L"\\Device\\KorvoFixture", longName);
        Check(WaitUntil([&] { return Entries(window.comboBox).size() == entries.size() + 1; }),
              "a port the system adds joins the list within a tick or two");
        Check(TextOf(window.comboBox) == typed, "the text typed stays");
        // Pick the new entry, the last in the list, with the arrow key of the closed box.
        const auto count = static_cast<int>(Entries(window.comboBox).size());
        int index = -1;
        for (int i = 0; i < count; ++i)
            if (Entries(window.comboBox)[static_cast<std::size_t>(i)].rfind(longName, 0) == 0)
                index = i;
        // One step from the entry before it, which the driver makes current without a pick:
        // stepping through the others would try to open each, the system's own ports among them.
        SendMessageW(window.comboBox, CB_SETCURSEL, static_cast<WPARAM>(index - 1), 0);
        PostMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(edit, WM_KEYUP, VK_DOWN, 0);
        const bool picked = WaitUntil([&] { return TextOf(window.comboBox) == longName; });
        Check(picked, "a picked entry puts its path alone into the field: \"" +
                          Utf8(TextOf(window.comboBox)) + "\"");
        Check(ShowsEnd(edit), "a long path shows its end");
    }
    Check(WaitUntil([&] { return Entries(window.comboBox).size() == entries.size(); }),
          "a port the system takes away leaves the list");
    Check(TextOf(window.comboBox) == longName && NoBox(program),
          "the picked port stays in the field; its trial opening said nothing");
    Close(program, window);
}

void Image(Program& program, const std::wstring& version, const std::wstring& path) {
    Window window = Start(program);
    Check(TextOf(window.form) == kCaption + L" " + version,
          "the caption names the image's version: \"" + Utf8(TextOf(window.form)) + "\"");
    Click(window.info);
    HWND about = nullptr;
    Check(WaitUntil([&] {
              about = TopLevel(program.Id(), [](HWND w) {
                  return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0 &&
                         Control(w, L"ListBox") != nullptr;
              });
              return about != nullptr;
          }),
          "Info shows the About box");
    const HWND list = Control(about, L"ListBox");
    std::vector<std::wstring> lines;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t line[1024] = L"";
        if (SendMessageW(list, LB_GETTEXTLEN, i, 0) < static_cast<LRESULT>(std::size(line)))
            SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line));
        lines.emplace_back(line);
    }
    Check(lines.size() == 3 && lines[0].rfind(L"Firmware v.", 0) == 0 && lines[0].size() > 7 &&
              lines[0].substr(lines[0].size() - 7) == L" (File)" && lines[1] == path &&
              lines[2] == L"Loader   v.1.0b EN",
          "the About box: " + (lines.empty() ? std::string("nothing") : Utf8(lines[0])) + " | " +
              (lines.size() > 1 ? Utf8(lines[1]) : std::string()));
    Close(program, window);
}

// The window while it programs a module, for a picture: its place on the screen once the bar has
// come a fifth of the way, then a few seconds to take it.
void Pose(Program& program, const std::wstring& port) {
    Window window = Start(program);
    ChoosePort(window, port);
    int maximum = 0;
    Check(WaitUntil(
              [&] {
                  maximum = static_cast<int>(SendMessageW(window.bar, PBM_GETRANGE, FALSE, 0));
                  return maximum > 0 && BarPosition(window) * 5 >= maximum;
              },
              120s),
          "programming has come a fifth of the way");
    RECT place{};
    GetWindowRect(window.form, &place);
    std::printf("posed %ld %ld %ld %ld\n", place.left, place.top, place.right - place.left,
                place.bottom - place.top);
    std::fflush(stdout);
    std::this_thread::sleep_for(5s);
    Close(program, window);
}

void Startup(Program& program) {
    Window window;
    const bool painted = WaitUntil([&] {
        return window.Find(program) && window.panels[DipSwitch] &&
               LightOf(window.panels[DipSwitch]) == Light::Lime &&
               LightOf(window.panels[RS232]) == Light::Face;
    });
    const auto shown = Clock::now();
    Check(painted, "the form is painted");
    std::printf("figure: start-up to the first painted form: %.3f s\n",
                Seconds(shown - program.Started));
    Close(program, window);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_driver FLOW KORVO-UPDATE.EXE [PORT] [-- ARGS...]\n");
        return 2;
    }
    const std::wstring flow = argv[1];
    const std::wstring exe = argv[2];
    std::wstring port;
    std::vector<std::wstring> args;
    int i = 3;
    if (i < argc && std::wstring(argv[i]) != L"--")
        port = argv[i++];
    if (i < argc && std::wstring(argv[i]) == L"--")
        ++i;
    for (; i < argc; ++i)
        args.emplace_back(argv[i]);

    Program program(exe, args);
    if (flow == L"update" || flow == L"bench")
        Update(program, port, flow == L"bench");
    else if (flow == L"same")
        Same(program, port);
    else if (flow == L"silent")
        Silent(program, port);
    else if (flow == L"abort")
        Abort(program, port);
    else if (flow == L"noport")
        NoPort(program, port);
    else if (flow == L"close")
        CloseWithQuestion(program, port);
    else if (flow == L"image" && args.size() == 1 && args[0].size() > 2)
        Image(program, port, args[0].substr(2));
    else if (flow == L"ports")
        Ports(program, port);
    else if (flow == L"pose")
        Pose(program, port);
    else if (flow == L"startup")
        Startup(program);
    else {
        std::fprintf(stderr, "window_driver: unknown flow\n");
        return 2;
    }
    return gFailures == 0 ? 0 : 1;
}
