// The ".vwt" reader of the batch save: keys, order, conversions and defaults of the template file.
#include "export/TemplateWatermarks.h"

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"

namespace vx {

namespace {

using platform::IniFile;

int32_t ReadInt(const IniFile& file, const std::string& section, const std::string& key, int32_t def) {
  if (!file.ValueExists(section, key)) {
    return def;
  }
  const std::string text = file.ReadString(section, key, "");
  const std::optional<long long> v = IniFile::ParseInteger(text);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return static_cast<int32_t>(*v);
}

template <typename E>
E ReadOrdinal(const IniFile& file, const std::string& section, const std::string& key, E def, int count) {
  const int32_t v = ReadInt(file, section, key, static_cast<int32_t>(def));
  return v >= 0 && v < count ? static_cast<E>(v) : def;
}

TVxRenderOperation ReadBlend(const IniFile& file, const std::string& section, const std::string& key) {
  return ReadOrdinal(file, section, key, vxlNormal, kRenderOperationCount);
}

}  // namespace

int ReadTemplateWatermarkCount(const IniFile& File) {
  const int32_t n = ReadInt(File, "General", "WatermarkNum", 0);
  return n > kMaxTemplateWatermarks ? kMaxTemplateWatermarks : n;
}

TWatermarkOptions ReadTemplateWatermark(const IniFile& File, int Index) {
  const std::string s = "Watermark" + std::to_string(Index);
  TWatermarkOptions o;
  const int32_t type = ReadInt(File, s, "WatermarkType", 0);
  o.WatermarkType = type >= wtText && type <= wtLines ? static_cast<TWatermarkType>(type) : wt;
  o.PositionZone = ReadOrdinal(File, s, "PositionZone", wpLeftBottom, wpCenter + 1);
  o.PosX = ReadInt(File, s, "PosX", 2);
  o.PosY = ReadInt(File, s, "PosY", 2);
  o.Text = File.ReadString(s, "Text", "Sample Watermark");
  o.TextFont.Name = File.ReadString(s, "FontName", "Arial");
  o.TextFont.Size = ReadInt(File, s, "FontSize", 44);
  o.TextFont.Color = ReadInt(File, s, "FontColor", 65535);
  o.TextFont.Style = TextToFontStyle(File.ReadString(s, "FontStyle", ""));
  o.TextBlending = ReadBlend(File, s, "TextBlending");
  o.TextBlur = ReadInt(File, s, "TextBlur", 0);
  o.TextOpasity = ReadInt(File, s, "TextOpasity", 255);
  if (File.ValueExists(s, "Shadow")) {
    const std::string text = File.ReadString(s, "Shadow", "");
    const std::optional<bool> b = IniFile::ParseBool(text);
    if (!b) {
      throw std::invalid_argument("'" + text + "' is not a valid boolean value");
    }
    o.Shadow = *b;
  } else {
    o.Shadow = true;
  }
  o.SOffsetX = ReadInt(File, s, "SOffsetX", 2);
  o.SOffsetY = ReadInt(File, s, "SOffsetY", 2);
  o.SColor = ReadInt(File, s, "SColor", 0);
  o.SBlending = ReadBlend(File, s, "SBlending");
  o.SBlur = ReadInt(File, s, "SBlur", 0);
  o.SOpasity = ReadInt(File, s, "SOpasity", 170);
  o.LPath = File.ReadString(s, "LPath", "");
  o.LOpasity = ReadInt(File, s, "LOpasity", 255);
  o.LBlending = ReadBlend(File, s, "LBlending");
  o.LScale = ReadInt(File, s, "LScale", 100);
  o.LinesColor = ReadInt(File, s, "LiColor", 8421504);
  o.LinesOpasity = ReadInt(File, s, "LiOpasity", 170);
  o.LinesECenterX = ReadInt(File, s, "LiECenterX", 30);
  o.LinesECenterY = ReadInt(File, s, "LiECenterY", 30);
  o.LinesThickness = ReadInt(File, s, "LiThickness", 100);
  o.LinesAngle = ReadInt(File, s, "LiAngle", 0);
  o.LinesBlending = ReadBlend(File, s, "LiBlending");
  return o;
}

TWatermarksArray LoadTemplateWatermarks(const std::string& TemplateName) {
  // A name is one file name inside the template folder, never a way out of it.
  if (!IsValidFileName(TemplateName)) {
    return {};
  }
  const std::filesystem::path path = TOptions::GetOptions().TemplateDataFolder() + TemplateName + ".vwt";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {};
  }
  const IniFile file(path);
  const int count = ReadTemplateWatermarkCount(file);
  TWatermarksArray result;
  for (int i = 0; i < count; ++i) {
    result.push_back(ReadTemplateWatermark(file, i));
  }
  return result;
}

}  // namespace vx
