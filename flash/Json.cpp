/*
 * Builds JSON objects on a single line and makes text showable on a terminal. TJsonObject keeps
 * its members as finished JSON text: each Add writes the key through Key and the value after it,
 * and Text only puts the braces around them. Values become text when they are added, so later
 * changes to a nested object do not show. Keys and string values pass through JsonString, which,
 * like VisibleText, walks its input with SequenceLength to tell characters from stray bytes.
 */
#include "flash/Json.h"

#include <cstdio>

namespace korvo::flash {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead < 0x80)
        return 1;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character,
    // such as C0 80 for U+0000.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong: E0 9F BF spells U+07FF, which fits in
        // two bytes.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs at least 90 to reach U+10000, and after F4 anything above 8F would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, so that a sequence cut short at the end is not read past it.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return length;
}

std::string HexByte(const char* prefix, unsigned char byte) {
    // The longest prefix in use has four characters, which makes 7 bytes with the digits and the
    // null; a longer one must still fit.
    char text[12];
    std::snprintf(text, sizeof text, "%s%02x", prefix, byte);
    return text;
}

} // namespace

std::string VisibleText(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = SequenceLength(text, i);
        if (length == 0 || (length == 1 && (byte < 0x20 || byte == 0x7F))) {
            // Only one byte is consumed, so reading resumes right after it: E2 41 shows as \xe2A.
            shown += HexByte("\\x", byte);
            ++i;
            continue;
        }
        // U+0080 to U+009F: C2 80 to C2 9F.
        const auto next = length == 2 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0xC2 && next < 0xA0)
            shown += HexByte("\\u00", next);
        else
            shown.append(text.substr(i, length));
        i += length;
    }
    return shown;
}

std::string UtcTimeText(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds down before 1970 too, so the time left within the day is never negative.
    const auto day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(floor<milliseconds>(when - day));
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

TJsonObject TJsonObject::Event(std::string_view name) {
    TJsonObject object;
    object.Add("event", name).Add("time", UtcTimeText(std::chrono::system_clock::now()));
    return object;
}

std::string JsonString(std::string_view text) {
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) {
            // The backslash is doubled for JSON, so a reader of the record gets \xff for the byte
            // FF.
            json += HexByte("\\\\x", static_cast<unsigned char>(c));
            ++i;
            continue;
        }
        if (length > 1) {
            // JSON needs no escapes beyond ASCII, so C1 controls stay as they are here, unlike in
            // VisibleText.
            json.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                json += escaped;
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

// The value has to follow at once, since the colon is already written. Keys are not compared: one
// added twice appears twice.
void TJsonObject::Key(std::string_view key) {
    if (!FMembers.empty())
        FMembers += ',';
    FMembers += JsonString(key);
    FMembers += ':';
}

TJsonObject& TJsonObject::Add(std::string_view key, std::string_view text) {
    Key(key);
    FMembers += JsonString(text);
    return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, std::int64_t number) {
    Key(key);
    FMembers += std::to_string(number);
    return *this;
}

TJsonObject& TJsonObject::AddSeconds(std::string_view key, double seconds) {
    char text[32];
    // A negative duration is written as 0.000.
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    Key(key);
    FMembers += text;
    return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, bool value) {
    Key(key);
    FMembers += value ? "true" : "false";
    return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, const std::vector<std::string>& texts) {
    Key(key);
    FMembers += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            FMembers += ',';
        FMembers += JsonString(texts[i]);
    }
    FMembers += ']';
    return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, const TJsonObject& object) {
    Key(key);
    FMembers += object.Text();
    return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, const std::vector<TJsonObject>& objects) {
    Key(key);
    FMembers += '[';
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i)
            FMembers += ',';
        FMembers += objects[i].Text();
    }
    FMembers += ']';
    return *this;
}

TJsonObject& TJsonObject::Add(std::string_view key, const std::vector<std::int32_t>& numbers) {
    Key(key);
    FMembers += '[';
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i)
            FMembers += ',';
        FMembers += std::to_string(numbers[i]);
    }
    FMembers += ']';
    return *this;
}

TJsonObject& TJsonObject::AddNull(std::string_view key) {
    Key(key);
    FMembers += "null";
    return *this;
}

} // namespace korvo::flash
