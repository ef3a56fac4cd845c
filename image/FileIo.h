// Whole-file reading and writing with the system's reason for a failure, for the image loader
// and the image tool. Any thread.
#pragma once

#include "tools/UTools.h"

#include <string>

namespace korvo::image {

// Reads the whole file into bytes. On failure returns false and sets reason to the system's
// text (for instance "Permission denied"); bytes is then empty. A file of more than maxSize
// bytes fails too, without being read whole.
bool ReadFileBytes(const std::string& path, ByteString& bytes, std::string& reason,
                   std::size_t maxSize = static_cast<std::size_t>(-1));

// Writes bytes as the whole content of the file, replacing it. On failure returns false, sets
// reason, and leaves no partly written file behind.
bool WriteFileBytes(const std::string& path, const ByteString& bytes, std::string& reason);

} // namespace korvo::image
