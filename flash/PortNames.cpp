#include "flash/PortNames.h"

#include "image/FileIo.h"

#include <string_view>

namespace korvo::flash {

namespace {

// A port list is a few lines; anything far larger is not one.
constexpr std::size_t kPortListLimit = 1 << 20;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeMark[] = "\xFF\xFE";
constexpr char kUtf16BeMark[] = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t c, std::string& text) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 text (after its byte-order mark) as UTF-8; a lone surrogate or an odd last byte becomes
// U+FFFD, so that a damaged name shows as damaged and is not silently joined to the next.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    const auto unit = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string text;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), text);
                i += 2;
                continue;
            }
        }
        AppendUtf8(c >= 0xD800 && c < 0xE000 ? kReplacement : c, text);
    }
    if (i < bytes.size())
        AppendUtf8(kReplacement, text);
    return text;
}

// The file's text as UTF-8, told by its byte-order mark: UTF-16 (little or big endian), else
// UTF-8 with or without its mark.
std::string TextOf(const ByteString& bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (raw.starts_with(kUtf16LeMark))
        return Utf16ToUtf8(raw.substr(2), false);
    if (raw.starts_with(kUtf16BeMark))
        return Utf16ToUtf8(raw.substr(2), true);
    return std::string(raw.starts_with(kUtf8Mark) ? raw.substr(3) : raw);
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

bool ReadPortsFile(const std::string& path, std::vector<std::string>& ports, std::string& error) {
    ByteString bytes;
    std::string reason;
    if (!image::ReadFileBytes(path, bytes, reason, kPortListLimit)) {
        error = "cannot read the port list " + path + ": " + reason;
        return false;
    }
    const std::string text = TextOf(bytes);
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // No system takes a NUL in a name: what follows it would be cut off unseen.
        if (line.find('\0') != std::string::npos) {
            error = "the port list " + path + " has a NUL byte on line " + std::to_string(number);
            return false;
        }
        for (std::size_t hash = line.find('#'); hash != std::string::npos;
             hash = line.find('#', hash + 1)) {
            if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
                line.resize(hash);
                break;
            }
        }
        line = Trim(line);
        if (!line.empty())
            ports.push_back(line);
    }
    return true;
}

std::string SafeFileName(const std::string& port) {
    std::string name;
    for (const char c : port) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        name += plain ? c : '_';
    }
    // No leading separator's stand-in, and never a name that starts with a dot (hidden, "..").
    while (!name.empty() && (name[0] == '_' || name[0] == '.'))
        name.erase(0, 1);
    return name.empty() ? "port" : name;
}

} // namespace korvo::flash
