// One JSON object on one line, for the JSON Lines output. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::flash {

// text as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, so that a port
// name in another encoding still gives valid JSON.
std::string JsonString(std::string_view text);

class TJsonObject {
  public:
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
