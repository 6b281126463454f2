// Locale-free text forms of the property bag's values.
#include "imaging/formats/io/PropertyText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/NumberText.h"

namespace vx {

std::string PropertyText(int32_t Value) {
  return std::to_string(Value);
}

// Precision 15 in general format gives, for example, 0.1 as "0.1" and 1e20 as "1e+20". A
// conversion error yields "0".
std::string PropertyText(double Value) {
  char buf[64];
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::general, 15);
  return err == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string PropertyText(bool Value) {
  return Value ? "1" : "0";
}

// Each channel is written as a plain decimal, for example "255,128,0".
std::string PropertyText(TRGB Value) {
  return std::to_string(Value.r) + "," + std::to_string(Value.g) + "," + std::to_string(Value.b);
}

std::string PropertyText(const std::string& Value) {
  return Value;
}

std::string PropertyText(TIODate Value) {
  char buf[32];
  // The year is zero-padded to four digits and the month and day to two.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(Value.year()),
                static_cast<unsigned>(Value.month()), static_cast<unsigned>(Value.day()));
  return buf;
}

bool ParsePropertyInt(std::string_view Text, int32_t& Value) {
  std::optional<int32_t> v = platform::ParseNumber<int32_t>(Text);
  if (!v) {
    return false;
  }
  Value = *v;
  return true;
}

// "3,5" first fails to parse, then its first comma becomes a dot and "3.5" is tried. Only that
// first comma is replaced, so "1,234,5" is retried as "1.234,5".
bool ParsePropertyDouble(std::string_view Text, bool Rational, double& Value) {
  std::optional<double> v = platform::ParseNumber<double>(Text);
  if (!v) {
    // A plug-in or a user may write the decimal comma of their locale.
    const size_t comma = Text.find(',');
    if (comma == std::string_view::npos) {
      return false;
    }
    std::string dotted(Text);
    dotted[comma] = '.';
    v = platform::ParseNumber<double>(dotted);
  }
  // With Rational set, 3000000000 is refused because it exceeds 2147483647. NaN and infinities are
  // refused in every case.
  if (!v || !std::isfinite(*v) || (Rational && std::fabs(*v) > kMaxRationalMagnitude)) {
    return false;
  }
  Value = *v;
  return true;
}

// Only the exact texts "1", "TRUE" or "T" are true after ASCII upper-casing. Blanks are not
// trimmed here, so " 1" and "YES" both give false.
bool ParsePropertyBool(std::string_view Text) {
  std::string upper(Text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper == "1" || upper == "TRUE" || upper == "T";
}

TRGB ParsePropertyColor(std::string_view Text) {
  uint8_t parts[3] = {0, 0, 0};
  size_t start = 0;
  // Example: "10,20" fills parts 0 and 1 and leaves part 2 at 0. "1,2," reads an empty third part,
  // which stays 0.
  for (int i = 0; i < 3 && start <= Text.size(); ++i) {
    size_t comma = Text.find(',', start);
    std::string_view part = Text.substr(start, comma == std::string_view::npos ? Text.npos : comma - start);
    int32_t n = 0;
    if (ParsePropertyInt(part, n)) {
      // Only the low 8 bits are kept: 300 becomes 44 and -1 becomes 255.
      parts[i] = static_cast<uint8_t>(static_cast<uint32_t>(n) & 0xFF);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  // The first number read goes to TRGB's third member, because the parts are passed in reverse
  // order.
  return TRGB{parts[2], parts[1], parts[0]};
}

bool ParsePropertyDate(std::string_view Text, TIODate& Value) {
  // Only the exact ten-character "yyyy-mm-dd" layout is considered; any other length or separator
  // fails before parsing.
  if (Text.size() != 10 || Text[4] != '-' || Text[7] != '-') {
    return false;
  }
  auto number = [&](size_t from, size_t count, int& out) {
    auto [end, err] = std::from_chars(Text.data() + from, Text.data() + from + count, out);
    // A leading sign is rejected, so "-123" as a year, or "+1" as a month, fails even though
    // from_chars would accept the minus.
    return err == std::errc() && end == Text.data() + from + count && Text[from] != '-' && Text[from] != '+';
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) {
    return false;
  }
  TIODate date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
               std::chrono::day(static_cast<unsigned>(d))};
  // A month above 12, or a day past its month's end, fails ok() and leaves Value unchanged.
  if (!date.ok()) {
    return false;
  }
  Value = date;
  return true;
}

}  // namespace vx
