// Values as the property bag writes and reads them: fixed forms that never depend on the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "imaging/buffer/PixelTypes.h"
#include "imaging/formats/io/IOParamsTypes.h"

namespace vx {

// Decimal; doubles in the shortest general form of up to 15 significant digits with "." as separator;
// Booleans "1" / "0"; colours "r,g,b"; dates "yyyy-mm-dd".
std::string PropertyText(int32_t Value);
std::string PropertyText(double Value);
std::string PropertyText(bool Value);
std::string PropertyText(TRGB Value);
std::string PropertyText(const std::string& Value);
std::string PropertyText(TIODate Value);
template <typename E>
requires std::is_enum_v<E> std::string PropertyText(E Value) {
  return PropertyText(static_cast<int32_t>(Value));
}

// Largest magnitude a 32-bit rational can carry; EXIF doubles beyond it are refused.
inline constexpr double kMaxRationalMagnitude = 2147483647.0;

// A whole 32-bit number, blanks around it allowed.
bool ParsePropertyInt(std::string_view Text, int32_t& Value);
// A finite number with "." or "," as separator (the first "," is tried as "." when the text does not
// read as it is); with Rational also within kMaxRationalMagnitude.
bool ParsePropertyDouble(std::string_view Text, bool Rational, double& Value);
// "1", "TRUE" or "T" in any letter case; anything else is false.
bool ParsePropertyBool(std::string_view Text);
// Up to three comma-separated numbers, red first, each trimmed and cut to its low 8 bits; a part that is
// not a number is 0.
TRGB ParsePropertyColor(std::string_view Text);
// "yyyy-mm-dd" naming a real day.
bool ParsePropertyDate(std::string_view Text, TIODate& Value);

// Reads Text as a T; the field's key default (BagDefault) when it does not fit. False only for a text
// that must leave the field unchanged (a date that is not one).
template <typename T, typename D>
bool PropertyValue(std::string_view Text, D BagDefault, bool Rational, T& Value) {
  if constexpr (std::is_same_v<T, int32_t>) {
    if (!ParsePropertyInt(Text, Value)) {
      Value = static_cast<int32_t>(BagDefault);
    }
  } else if constexpr (std::is_enum_v<T>) {
    int32_t n = 0;
    const bool ok = ParsePropertyInt(Text, n) && n >= 0 && n < kEnumCount<T>;
    Value = static_cast<T>(ok ? n : static_cast<int32_t>(BagDefault));
  } else if constexpr (std::is_same_v<T, double>) {
    if (!ParsePropertyDouble(Text, Rational, Value)) {
      Value = static_cast<double>(BagDefault);
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    Value = ParsePropertyBool(Text);
  } else if constexpr (std::is_same_v<T, TRGB>) {
    Value = ParsePropertyColor(Text);
  } else if constexpr (std::is_same_v<T, std::string>) {
    Value.assign(Text);
  } else {
    static_assert(std::is_same_v<T, TIODate>, "no text form for this field type");
    return ParsePropertyDate(Text, Value);
  }
  return true;
}

}  // namespace vx
