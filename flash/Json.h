// One JSON object on one line, for the JSON Lines output, and the texts that reach a terminal or a
// record from outside (port names). Any thread; no shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::flash {

// text as a JSON string, quotes included. A byte that is not part of UTF-8 becomes the text
// \xHH (a backslash, x, two hex digits), so that names in another encoding stay valid JSON and
// two names that differ in such a byte stay apart.
std::string JsonString(std::string_view text);

// text as a terminal may show it: control characters (C0, DEL, C1) and bytes that are not part
// of UTF-8 become \xHH (C1 as \u0080 to \u009f), so that none of them acts on the terminal.
std::string VisibleText(std::string_view text);

// when as UTC in RFC 3339 with milliseconds: "2024-05-17T09:30:12.345Z".
std::string UtcTimeText(std::chrono::system_clock::time_point when);

class TJsonObject {
  public:
    // An event line starts with its name and the time it is written.
    static TJsonObject Event(std::string_view name);

    TJsonObject& Add(std::string_view key, std::string_view text);
    TJsonObject& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    TJsonObject& Add(std::string_view key, std::int64_t number);
    TJsonObject& Add(std::string_view key, int number) {
        return Add(key, static_cast<std::int64_t>(number));
    }
    // Seconds with millisecond precision.
    TJsonObject& AddSeconds(std::string_view key, double seconds);
    TJsonObject& AddNull(std::string_view key);
    TJsonObject& Add(std::string_view key, bool value);
    TJsonObject& Add(std::string_view key, const std::vector<std::string>& texts);
    TJsonObject& Add(std::string_view key, const TJsonObject& object);
    TJsonObject& Add(std::string_view key, const std::vector<TJsonObject>& objects);
    TJsonObject& Add(std::string_view key, const std::vector<std::int32_t>& numbers);
    // The value, or null when there is none.
    template <typename T> TJsonObject& Add(std::string_view key, const std::optional<T>& value) {
        return value ? Add(key, *value) : AddNull(key);
    }

    // The object, without a line end.
    std::string Text() const { return "{" + FMembers + "}"; }

  private:
    void Key(std::string_view key);
    std::string FMembers;
};

} // namespace korvo::flash
