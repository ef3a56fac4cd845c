// Files named by UTF-8 paths: names in any script, and on Windows the names that begin with a
// device's (COM7.log) made as files rather than opening the device.
#include "tools/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "tools/FilesWin32.h"
#include "tools/WinText.h"

#include <windows.h>
#endif

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

using korvo::files::TKind;

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

TEST(Files, NamesInAnyScript) {
    testsupport::TempDir dir;
    std::string folder = korvo::files::Join(Utf8(dir.Path()), "Jérôme Прошивка 固件");
    std::string error;
    ASSERT_TRUE(korvo::files::MakeFolders(korvo::files::Join(folder, "журнал"), error)) << error;
    EXPECT_EQ(korvo::files::KindOf(folder), TKind::Folder);
    EXPECT_TRUE(korvo::files::MakeFolders(folder, error)) << "a folder that is there already";
    EXPECT_EQ(korvo::files::KindOf(korvo::files::Join(folder, "missing")), TKind::Missing);
    EXPECT_EQ(korvo::files::KindOf(""), TKind::Missing);

    // Names that begin with a device's are only those of harmless ones (the null device, the
    // console), so that a fault here never opens a serial port.
    for (const std::string name :
         {"rapport é.csv", "отчёт.csv", "报告.csv", "NUL.tar.gz", "con.txt", "plain"}) {
        const std::string path = korvo::files::Join(folder, name);
        std::FILE* file = korvo::files::Open(path, "wb");
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(std::fwrite(name.data(), 1, name.size(), file), name.size());
        std::fclose(file);
        EXPECT_EQ(korvo::files::KindOf(path), TKind::File) << name;
        EXPECT_TRUE(korvo::files::IsRegularFile(path)) << name;
        EXPECT_EQ(korvo::files::Size(path), name.size()) << name;
        EXPECT_FALSE(korvo::files::MakeFolders(path, error)) << "a file where a folder goes";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                                std::filesystem::path(std::u8string(folder.begin(), folder.end()))),
                            std::filesystem::directory_iterator()),
              7);
#ifdef _WIN32
    // The folder's removal names its files as Windows usually does, and would open the devices.
    for (const char* name : {"NUL.tar.gz", "con.txt"})
        DeleteFileW(korvo::files::WidePath(korvo::files::Join(folder, name)).c_str());
#endif
}

#ifdef _WIN32
TEST(Files, DeviceNamesWithAnExtensionAreFiles) {
    const std::wstring log = korvo::files::WidePath("logs\\COM7.log");
    EXPECT_TRUE(log.starts_with(L"\\\\?\\") && log.ends_with(L"\\logs\\COM7.log"));
    EXPECT_TRUE(korvo::files::WidePath("C:/x/com3.txt").starts_with(L"\\\\?\\C:\\x\\"));
    for (const char* same : {"COM7", "\\\\.\\COM7", "COM10.log", "COMPUTER.log", "a\\b.log"})
        EXPECT_EQ(korvo::files::WidePath(same), wintext::Wide(same)) << same;
}
#endif

} // namespace
