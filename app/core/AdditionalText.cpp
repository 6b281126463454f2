// Float, percent and font-style text, independent of the locale's separators.
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "app/core/Additional.h"
#include "platform/NumberText.h"

namespace vx {

std::string FormatFloatDot(const std::string& format, double value) {
  // Non-finite values bypass the pattern completely.
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  }
  size_t point = format.find('.');
  std::string intPattern = format.substr(0, point);
  std::string fracPattern = point == std::string::npos ? std::string() : format.substr(point + 1);
  // Only '0' in the integer part sets the minimum width: "#,##0.00" gives minInt 1.
  int minInt = 0;
  for (char c : intPattern) {
    minInt += c == '0';
  }
  int minFrac = 0, maxFrac = 0;
  for (char c : fracPattern) {
    // maxFrac counts every '0' and '#' in the fraction, and minFrac is the position of its last
    // '0': "0.0#" gives maxFrac 2 and minFrac 1.
    if (c == '0' || c == '#') {
      ++maxFrac;
      if (c == '0') {
        minFrac = maxFrac;
      }
    }
  }
  bool grouping = intPattern.find(',') != std::string::npos;

  // Rounded to the pattern's digits with std::to_chars, which never consults the locale.
  char buf[512];
  // to_chars rounds to maxFrac digits: 1234.5 with "#,##0.0#" gives "1234.50".
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, maxFrac);
  if (err != std::errc()) {
    return {};
  }
  std::string digits(buf, end);
  size_t dot = digits.find('.');
  std::string intPart = dot == std::string::npos ? digits : digits.substr(0, dot);
  std::string fracPart = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
  // Trailing zeros are trimmed down to minFrac, so "1234.50" becomes "1234.5".
  while (static_cast<int>(fracPart.size()) > minFrac && !fracPart.empty() && fracPart.back() == '0') {
    fracPart.pop_back();
  }
  // All leading zeros go, then minInt puts some back; with "#.##", 0.5 gives ".5".
  intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
  while (static_cast<int>(intPart.size()) < minInt) {
    intPart.insert(0, "0");
  }
  if (grouping) {
    // A comma goes every three digits from the right, so "1234567" becomes "1,234,567".
    for (int i = static_cast<int>(intPart.size()) - 3; i > 0; i -= 3) {
      intPart.insert(static_cast<size_t>(i), ",");
    }
  }
  std::string out = intPart;
  if (!fracPart.empty()) {
    out += "." + fracPart;
  }
  // Reached when a '#' pattern rounds to nothing, such as 0.4 with "#".
  if (out.empty()) {
    out = "0";
  }
  // A value that shows as zero, such as -0.004 with "0.00", gets no minus sign.
  bool zero = out.find_first_not_of("0.,") == std::string::npos;
  if (std::signbit(value) && !zero) {
    out.insert(0, "-");
  }
  return out;
}

double StrToFloatDot(const std::string& text) {
  // Text that ParseNumber rejects becomes an exception, so callers must catch it.
  if (auto v = platform::ParseNumber<double>(text)) {
    return *v;
  }
  throw std::invalid_argument("'" + text + "' is not a valid floating point value");
}

int ParsePercent(const std::string& text) {
  std::string_view t = text;
  // Only one trailing '%' is removed before parsing.
  if (!t.empty() && t.back() == '%') {
    t.remove_suffix(1);
  }
  return platform::ParseNumber<int>(t).value_or(-1);
}

int FontStyleToGdiPlus(TFontStyles style) {
  // The flags combine by OR: bold and italic give 3.
  return (style.Contains(fsBold) ? 1 : 0) | (style.Contains(fsItalic) ? 2 : 0) |
         (style.Contains(fsUnderline) ? 4 : 0) | (style.Contains(fsStrikeOut) ? 8 : 0);
}

std::string FontStyleToText(TFontStyles style) {
  std::string out;
  // The names are joined with no separator, in the order bold, italic, strike-out, underline: bold
  // with underline gives "fsBoldfsUnderline".
  if (style.Contains(fsBold)) {
    out += "fsBold";
  }
  if (style.Contains(fsItalic)) {
    out += "fsItalic";
  }
  if (style.Contains(fsStrikeOut)) {
    out += "fsStrikeOut";
  }
  if (style.Contains(fsUnderline)) {
    out += "fsUnderline";
  }
  return out;
}

TFontStyles TextToFontStyle(const std::string& text) {
  TFontStyles style;
  // A substring search reads that joined form as well as separated text, in any order.
  if (text.find("fsBold") != std::string::npos) {
    style.Include(fsBold);
  }
  if (text.find("fsItalic") != std::string::npos) {
    style.Include(fsItalic);
  }
  if (text.find("fsStrikeOut") != std::string::npos) {
    style.Include(fsStrikeOut);
  }
  if (text.find("fsUnderline") != std::string::npos) {
    style.Include(fsUnderline);
  }
  return style;
}

}  // namespace vx
