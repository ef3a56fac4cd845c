/*
 * Moves whole files between disk and a ByteString through C stdio and turns errno into the text of
 * a failure. errno is zeroed before opening, reading and writing, so that a value left by earlier
 * code is not reported as the cause. FilePtr closes the file on every path but the writer's last
 * step, which closes by hand because its result counts.
 */
#include "image/FileIo.h"

#include "tools/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace korvo::image {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string SystemReason(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

} // namespace

bool ReadFileBytes(const std::string& path, ByteString& bytes, std::string& reason,
                   std::size_t maxSize) {
    bytes.clear();
    errno = 0;
    FilePtr file(korvo::files::Open(path, "rb"));
    if (!file) {
        reason = SystemReason(errno);
        return false;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t done = bytes.size();
        // Grow by a chunk, then cut to what came: 70000 bytes arrive as 65536 and 4464, and the
        // short read ends the loop.
        bytes.resize(done + kChunk);
        errno = 0;
        const std::size_t got = std::fread(bytes.data() + done, 1, kChunk, file.get());
        bytes.resize(done + got);
        // Checked after each chunk, so at most one chunk beyond the limit is read.
        if (bytes.size() > maxSize) {
            reason = "larger than " + std::to_string(maxSize) + " bytes";
            ByteString().swap(bytes);
            return false;
        }
        if (got < kChunk) {
            if (std::ferror(file.get())) {
                reason = SystemReason(errno);
                ByteString().swap(bytes);
                return false;
            }
            break;
        }
    }
    return true;
}

bool WriteFileBytes(const std::string& path, const ByteString& bytes, std::string& reason) {
    errno = 0;
    FilePtr file(korvo::files::Open(path, "wb"));
    if (!file) {
        reason = SystemReason(errno);
        return false;
    }
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Saved before fclose, which may overwrite errno.
    int error = errno;
    // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close.
    // release() keeps FilePtr from closing again.
    const bool closed = std::fclose(file.release()) == 0;
    if (!closed && error == 0)
        error = errno;
    if (!written || !closed) {
        reason = SystemReason(error);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace korvo::image
