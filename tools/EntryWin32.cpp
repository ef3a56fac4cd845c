#include "tools/Entry.h"
#include "tools/WinText.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <cwchar>
#include <iostream>
#include <streambuf>

namespace korvo::entry::system {

namespace {

// The bytes at the end of text that begin a UTF-8 sequence not yet complete: they wait for the
// rest, so that a character is never split between two writes to a console.
std::size_t IncompleteTail(const char* text, std::size_t size) {
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// A standard stream's buffer: UTF-8 text goes to a console as UTF-16 (WriteConsoleW, whatever
// the console's code page), and as the same UTF-8 bytes to a file or a pipe.
class TStandardBuffer : public std::streambuf {
  public:
    explicit TStandardBuffer(DWORD which) : FHandle(GetStdHandle(which)) {
        DWORD mode = 0;
        FConsole = FHandle && FHandle != INVALID_HANDLE_VALUE && GetConsoleMode(FHandle, &mode);
        setp(FBytes, FBytes + sizeof FBytes);
    }

  protected:
    int_type overflow(int_type c) override {
        if (!Drain())
            return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Drain() ? 0 : -1; }

  private:
    bool Drain() {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        const std::size_t whole = FConsole ? size - IncompleteTail(pbase(), size) : size;
        const bool written = Write(pbase(), whole);
        std::memmove(FBytes, pbase() + whole, size - whole);
        setp(FBytes, FBytes + sizeof FBytes);
        pbump(static_cast<int>(size - whole));
        return written;
    }

    bool Write(const char* bytes, std::size_t size) {
        if (size == 0 || !FHandle || FHandle == INVALID_HANDLE_VALUE)
            return true;
        if (FConsole) {
            const std::wstring text = wintext::Wide(std::string(bytes, size));
            for (std::size_t done = 0; done < text.size();) {
                DWORD written = 0;
                if (!WriteConsoleW(FHandle, text.data() + done,
                                   static_cast<DWORD>(text.size() - done), &written, nullptr) ||
                    written == 0)
                    return false;
                done += written;
            }
            return true;
        }
        for (std::size_t done = 0; done < size;) {
            DWORD written = 0;
            if (!WriteFile(FHandle, bytes + done, static_cast<DWORD>(size - done), &written,
                           nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    }

    HANDLE FHandle;
    bool FConsole = false;
    char FBytes[4096];
};

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

// The command line as the system holds it (UTF-16), split as the C runtime splits it.
std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; words && i < count; ++i)
        args.push_back(wintext::Utf8(words[i], static_cast<int>(wcslen(words[i]))));
    LocalFree(words);
    return args;
}

void SetUpStreams() {
    // Never freed: the streams are flushed once more as the program ends, after every static.
    std::cout.rdbuf(new TStandardBuffer(STD_OUTPUT_HANDLE));
    std::cerr.rdbuf(new TStandardBuffer(STD_ERROR_HANDLE));
}

bool OwnsConsole() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && IsConsole(STD_INPUT_HANDLE) &&
           IsConsole(STD_OUTPUT_HANDLE);
}

void WaitForEnter() {
    std::cout << "\nPress Enter to close this window." << std::flush;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    wchar_t typed[64];
    for (;;) {
        DWORD got = 0;
        if (!ReadConsoleW(input, typed, 64, &got, nullptr) || got == 0)
            return;
        for (DWORD i = 0; i < got; ++i)
            if (typed[i] == L'\r' || typed[i] == L'\n')
                return;
    }
}

} // namespace korvo::entry::system
