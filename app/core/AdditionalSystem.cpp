// Processor count, memory cards, rectangles, watermark defaults and option comparison.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/core/Additional.h"
#include "platform/Drives.h"
#include "platform/SystemInfo.h"

namespace vx {

bool IsPointInRect(const TPoint& p, const TRect& r) {
  return p.X >= r.Left && p.X <= r.Right && p.Y >= r.Top && p.Y <= r.Bottom;
}

uint8_t GetProcessorCount() {
  // The count is clamped before the cast so it cannot wrap: 0 or a negative count gives 1, and 300
  // gives 255.
  return static_cast<uint8_t>(std::clamp(platform::ProcessorCount(), 1, 255));
}

namespace {

bool HasDcimFolder(const std::filesystem::path& root) {
  std::error_code ec;
  // With the error code, a missing or unreadable root gives an empty range and false. Only the top
  // level is searched.
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    // The name is upper-cased so "dcim" and "Dcim" match as well.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // A separate error code is used so an entry whose type cannot be read fails this test alone
    // and the loop goes on; a file named DCIM is skipped.
    std::error_code ec2;
    if (name == "DCIM" && entry.is_directory(ec2)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void GetFlashDrives(TFlashArray& drives) {
  // The array is cleared first, so when no volume qualifies it comes back empty instead of keeping
  // earlier entries.
  drives.clear();
  for (const auto& v : platform::CurrentVolumeSource().RemovableVolumes()) {
    if (HasDcimFolder(v.MountPath)) {
      // The middle field is left empty.
      drives.push_back(TFlashData{v.Label, "", v.MountPath});
    }
  }
}

TWatermarkOptions DefaultWatermarkOptions(TWatermarkType wType) {
  TWatermarkOptions o;
  o.WatermarkType = wType;
  // Text watermarks start at bottom-left, every other type at bottom-right.
  o.PositionZone = wType == wtText ? wpLeftBottom : wpRightBottom;
  o.PosX = 10;
  o.PosY = 10;
  o.Text = "Sample watermark";
  o.TextFont = TWatermarkFont{"Verdana", 52, 2914796, TFontStyles{}};
  o.TextBlending = o.SBlending = o.LBlending = o.LinesBlending = vxlNormal;
  o.TextOpasity = 256;
  o.TextBlur = 0;
  o.Shadow = true;
  o.SOffsetX = 2;
  o.SOffsetY = 2;
  o.SColor = 0;
  o.SBlur = 2;
  o.SOpasity = 160;
  // The path is cleared so a new logo watermark starts with no image.
  o.LPath.clear();
  o.LOpasity = 256;
  o.LScale = 100;
  o.LinesColor = 10789024;
  o.LinesOpasity = 60;
  o.LinesECenterX = 24;
  o.LinesECenterY = 13;
  o.LinesThickness = 30;
  o.LinesAngle = 0;
  return o;
}

bool RenderOptionsEqual(const TRenderOptions& a, const TRenderOptions& b) {
  // Only these fields decide equality, each compared with ==.
  return a.AutoEnhance == b.AutoEnhance && a.AutoWB == b.AutoWB && a.ImageEffect == b.ImageEffect &&
         a.Gamma == b.Gamma && a.Brightness == b.Brightness && a.Contrast == b.Contrast &&
         a.Luminance == b.Luminance && a.Saturation == b.Saturation && a.Temperature == b.Temperature &&
         a.Tint == b.Tint && a.Sharpness == b.Sharpness && a.RChannel == b.RChannel &&
         a.BChannel == b.BChannel && a.GChannel == b.GChannel && a.RotationAngle == b.RotationAngle;
}

// Compared field by field, so that a template whose watermarks were edited counts as changed.
bool WatermarkOptionsEqual(const TWatermarkOptions& a, const TWatermarkOptions& b) {
  // The font is compared by its four parts, name, size, colour and style, not as one value.
  return a.WatermarkType == b.WatermarkType && a.PositionZone == b.PositionZone && a.PosX == b.PosX &&
         a.PosY == b.PosY && a.Text == b.Text && a.TextFont.Name == b.TextFont.Name &&
         a.TextFont.Size == b.TextFont.Size && a.TextFont.Color == b.TextFont.Color &&
         a.TextFont.Style == b.TextFont.Style && a.TextBlending == b.TextBlending &&
         a.TextOpasity == b.TextOpasity && a.TextBlur == b.TextBlur && a.Shadow == b.Shadow &&
         a.SOffsetX == b.SOffsetX && a.SOffsetY == b.SOffsetY && a.SColor == b.SColor &&
         a.SBlending == b.SBlending && a.SBlur == b.SBlur && a.SOpasity == b.SOpasity && a.LPath == b.LPath &&
         a.LOpasity == b.LOpasity && a.LBlending == b.LBlending && a.LScale == b.LScale &&
         a.LinesColor == b.LinesColor && a.LinesOpasity == b.LinesOpasity &&
         a.LinesECenterX == b.LinesECenterX && a.LinesECenterY == b.LinesECenterY &&
         a.LinesThickness == b.LinesThickness && a.LinesAngle == b.LinesAngle &&
         a.LinesBlending == b.LinesBlending;
}

}  // namespace vx
