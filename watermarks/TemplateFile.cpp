// The ".vwt" template file: keys, order, conversions, defaults and the ranges a shared file is held to.
#include "watermarks/TemplateFile.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "app/core/Additional.h"
#include "platform/IniFile.h"

namespace vx {

namespace {

using platform::IniFile;

// Reads a key as a signed 32-bit number. A missing key gives def without any parsing, but a key
// that is present must parse and fit: "3000000000" parses yet exceeds 2147483647 and throws, with
// at most 64 bytes of the text quoted in the message.
int32_t ReadInt(const IniFile& file, const std::string& section, const std::string& key, int32_t def) {
  if (!file.ValueExists(section, key)) {
    return def;
  }
  const std::string text = file.ReadString(section, key, "");
  const std::optional<long long> v = IniFile::ParseInteger(text);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    throw std::invalid_argument("'" + text.substr(0, 64) + "' is not a valid integer value");
  }
  return static_cast<int32_t>(*v);
}

// Numbers outside the range are moved to the nearest bound rather than rejected: FontSize 0 reads
// as 1 and FontSize 900 as 500. A value that is not a number still throws from ReadInt.
int32_t ReadRange(const IniFile& file, const std::string& section, const std::string& key, int32_t def,
                  int32_t lo, int32_t hi) {
  return std::clamp(ReadInt(file, section, key, def), lo, hi);
}

// Reads an enumeration by its ordinal. def also serves as the fallback for any number outside 0 ..
// count - 1, so with count 5 both -1 and 5 give def.
template <typename E>
E ReadOrdinal(const IniFile& file, const std::string& section, const std::string& key, E def, int count) {
  const int32_t v = ReadInt(file, section, key, static_cast<int32_t>(def));
  return v >= 0 && v < count ? static_cast<E>(v) : def;
}

// kRenderOperationCount bounds the ordinal. Anything outside it reads as vxlNormal, which is also
// what a missing key gives.
TVxRenderOperation ReadBlend(const IniFile& file, const std::string& section, const std::string& key) {
  return ReadOrdinal(file, section, key, vxlNormal, kRenderOperationCount);
}

std::string ReadText(const IniFile& file, const std::string& section, const std::string& key,
                     const char* def) {
  std::string s = file.ReadString(section, key, def);
  // Over-long text is cut to at most kMaxTemplateTextBytes bytes. s[n] is in range here because
  // the size exceeds n.
  if (s.size() > kMaxTemplateTextBytes) {
    // Cut on a character boundary so the string stays valid UTF-8.
    size_t n = kMaxTemplateTextBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx). If bytes 1022..1024 form one three-byte
    // character, n goes from 1024 to 1022 and the whole character is dropped rather than split.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
      --n;
    }
    s.resize(n);
  }
  return s;
}

}  // namespace

bool IsTemplateLockRemovingStale(const std::filesystem::path& File) {
  // Only the file name is tested, so a folder name containing ".vwt.lock" has no effect. A
  // matching lock reports true whether or not the stale removal deleted anything.
  if (!File.filename().string().ends_with(".vwt.lock")) {
    return false;
  }
  IniFile::RemoveStaleSaveLock(File);
  return true;
}

int ReadTemplateWatermarkCount(const IniFile& File) {
  const int32_t n = ReadInt(File, "General", "WatermarkNum", 0);
  // A file claiming 1000 watermarks yields 256, so callers read sections Watermark0 ..
  // Watermark255.
  return n > kMaxTemplateWatermarks ? kMaxTemplateWatermarks : n;
}

TWatermarkOptions ReadTemplateWatermark(const IniFile& File, int Index) {
  // Sections are numbered from 0, matching the names the writer builds from the index.
  const std::string s = "Watermark" + std::to_string(Index);
  constexpr int32_t off = kMaxTemplateOffset;
  TWatermarkOptions o;
  const int32_t type = ReadInt(File, s, "WatermarkType", 0);
  // The range is checked on the raw number before the cast, so an unknown kind never becomes an
  // out-of-enumeration value; it reads as wt.
  o.WatermarkType = type >= wtText && type <= wtLines ? static_cast<TWatermarkType>(type) : wt;
  // Passing wpCenter + 1 as the count makes wpCenter the last zone accepted.
  o.PositionZone = ReadOrdinal(File, s, "PositionZone", wpLeftBottom, wpCenter + 1);
  o.PosX = ReadRange(File, s, "PosX", 2, -off, off);
  o.PosY = ReadRange(File, s, "PosY", 2, -off, off);
  o.Text = ReadText(File, s, "Text", "Sample Watermark");
  o.TextFont.Name = ReadText(File, s, "FontName", "Arial");
  o.TextFont.Size = ReadRange(File, s, "FontSize", 44, 1, 500);
  // Colours are read as plain 32-bit numbers, with no range applied.
  o.TextFont.Color = ReadInt(File, s, "FontColor", 65535);
  o.TextFont.Style = TextToFontStyle(File.ReadString(s, "FontStyle", ""));
  o.TextBlending = ReadBlend(File, s, "TextBlending");
  o.TextBlur = ReadRange(File, s, "TextBlur", 0, 0, 100);
  o.TextOpasity = ReadRange(File, s, "TextOpasity", 255, 0, 256);
  // Shadow is read by hand because it is a boolean. A missing key gives true, and text that
  // ParseBool rejects throws.
  if (File.ValueExists(s, "Shadow")) {
    const std::string text = File.ReadString(s, "Shadow", "");
    const std::optional<bool> b = IniFile::ParseBool(text);
    if (!b) {
      throw std::invalid_argument("'" + text.substr(0, 64) + "' is not a valid boolean value");
    }
    o.Shadow = *b;
  } else {
    o.Shadow = true;
  }
  o.SOffsetX = ReadRange(File, s, "SOffsetX", 2, -off, off);
  o.SOffsetY = ReadRange(File, s, "SOffsetY", 2, -off, off);
  o.SColor = ReadInt(File, s, "SColor", 0);
  o.SBlending = ReadBlend(File, s, "SBlending");
  o.SBlur = ReadRange(File, s, "SBlur", 0, 0, 100);
  o.SOpasity = ReadRange(File, s, "SOpasity", 170, 0, 256);
  o.LPath = File.ReadString(s, "LPath", "");
  o.LOpasity = ReadRange(File, s, "LOpasity", 255, 0, 256);
  o.LBlending = ReadBlend(File, s, "LBlending");
  o.LScale = ReadRange(File, s, "LScale", 100, 1, 500);
  o.LinesColor = ReadInt(File, s, "LiColor", 8421504);
  o.LinesOpasity = ReadRange(File, s, "LiOpasity", 170, 0, 256);
  o.LinesECenterX = ReadRange(File, s, "LiECenterX", 30, 0, 100);
  o.LinesECenterY = ReadRange(File, s, "LiECenterY", 30, 0, 100);
  o.LinesThickness = ReadRange(File, s, "LiThickness", 100, 0, kMaxLinesThickness);
  o.LinesAngle = ReadRange(File, s, "LiAngle", 0, -54, 53);
  o.LinesBlending = ReadBlend(File, s, "LiBlending");
  return o;
}

bool WriteTemplateWatermarks(IniFile& File, const TWatermarksArray& Watermarks) {
  bool ok = File.WriteInteger("General", "WatermarkNum", static_cast<long long>(Watermarks.size()));
  for (size_t i = 0; i < Watermarks.size(); ++i) {
    const TWatermarkOptions& o = Watermarks[i];
    const std::string s = "Watermark" + std::to_string(i);
    // ok stands on the right of && so that every key is still written after a failed one. The
    // result is false if any single write failed.
    auto num = [&](const char* key, long long v) { ok = File.WriteInteger(s, key, v) && ok; };
    auto str = [&](const char* key, const std::string& v) { ok = File.WriteString(s, key, v) && ok; };
    num("WatermarkType", o.WatermarkType);
    num("PositionZone", o.PositionZone);
    num("PosX", o.PosX);
    num("PosY", o.PosY);
    str("Text", o.Text);
    str("FontName", o.TextFont.Name);
    num("FontSize", o.TextFont.Size);
    num("FontColor", o.TextFont.Color);
    str("FontStyle", FontStyleToText(o.TextFont.Style));
    num("TextBlending", o.TextBlending);
    num("TextBlur", o.TextBlur);
    num("TextOpasity", o.TextOpasity);
    // Shadow is written as text so that ReadTemplateWatermark can read it back through ParseBool.
    str("Shadow", o.Shadow ? "True" : "False");
    num("SOffsetX", o.SOffsetX);
    num("SOffsetY", o.SOffsetY);
    num("SColor", o.SColor);
    num("SBlending", o.SBlending);
    num("SBlur", o.SBlur);
    num("SOpasity", o.SOpasity);
    str("LPath", o.LPath);
    num("LOpasity", o.LOpasity);
    num("LBlending", o.LBlending);
    num("LScale", o.LScale);
    num("LiColor", o.LinesColor);
    num("LiOpasity", o.LinesOpasity);
    num("LiECenterX", o.LinesECenterX);
    num("LiECenterY", o.LinesECenterY);
    num("LiThickness", o.LinesThickness);
    num("LiAngle", o.LinesAngle);
    num("LiBlending", o.LinesBlending);
  }
  return ok;
}

}  // namespace vx
