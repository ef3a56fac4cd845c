// A record file opened for appending: the ports' traffic logs and the --report file. Every
// Append is one write at the file's end, so the lines of stations that share a file never mix.
// The opening is the system's own (AppendFilePosix.cpp, AppendFileWin32.cpp). Any thread, one at a
// time.
#pragma once

#include <string>
#include <string_view>

namespace korvo::flash {

class TAppendFile {
  public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Opens path for appending, for writing only: never through a symbolic link, only a regular
    // file, and a new file never in a folder that everyone may write to without the sticky bit
    // (where another user could have planted or could swap the file). Nor a file with a second
    // name (a hard link), nor, for root, a file of another user's; on the way to it no folder
    // link that another user planted in a folder everyone may write to (as the kernel's
    // protected-symlinks rule, whether or not it is on). created is set when the file is new.
    // False, with error set to one line, when it cannot be used.
    bool Open(const std::string& path, bool& created, std::string& error);
    bool IsOpen() const;
    void Close();
    // Appends bytes in one write; false, with the system's reason in error, when they were not
    // written whole.
    bool Append(std::string_view bytes, std::string& error);

  private:
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FFd = -1;
#endif
};

// Makes the folder path and the folders above it that are missing, by the rules Open follows on
// its way; false, with error set to one line, when it cannot.
bool MakeFolder(const std::string& path, std::string& error);

// This computer's name, for the station column of the report; empty when the system tells none.
std::string HostName();

} // namespace korvo::flash
