// Locale-free parsing of a whole text as a number, the way settings and user input are read.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace vx::platform {

// The text, without surrounding blanks, must be one number and nothing else; a leading '+' is
// allowed. Never consults the locale, so "2.5" reads the same everywhere and "2,5" never does.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) {
    return std::nullopt;
  }
  text = text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
  if (text.front() == '+') {
    text.remove_prefix(1);
  }
  T v{};
  auto [p, err] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (err != std::errc() || p != text.data() + text.size()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace vx::platform
