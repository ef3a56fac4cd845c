// A folder of its own for a test's files under the system's temporary folder, removed with the
// object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
  public:
    // Others may enter the folder: some tests run a program as another user on its files.
    // The folder is made under a fresh random name; a name already taken is drawn again.
    TempDir() {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; FPath.empty(); ++attempt) {
            if (attempt == 100)
                throw std::runtime_error("cannot make a temporary folder in " + base.string());
            const auto path = base / ("korvo-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(path, error))
                FPath = path;
        }
        std::error_code ignored;
        std::filesystem::permissions(
            FPath,
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec,
            ignored);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (FPath / name).string(); }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string WriteText(const std::string& name, const std::string& text) const {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::filesystem::path& Path() const { return FPath; }

  private:
    std::filesystem::path FPath;
};

} // namespace testsupport
