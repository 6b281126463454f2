// Records and enumerations shared by the subsystems of the main program and its settings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/buffer/RenderOperation.h"
#include "imaging/formats/CompressionTypes.h"
#include "imaging/buffer/ResampleFilter.h"

namespace vx {

// A colour as the settings and template files store it: red in the low byte, then green, then blue.
using TColor = int32_t;

constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A set of font styles.
class TFontStyles {
 public:
  constexpr TFontStyles() = default;
  constexpr TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (TFontStyle s : styles) {
      bits_ |= Bit(s);
    }
  }
  constexpr bool Contains(TFontStyle s) const { return (bits_ & Bit(s)) != 0; }
  constexpr void Include(TFontStyle s) { bits_ |= Bit(s); }
  constexpr void Exclude(TFontStyle s) { bits_ &= static_cast<uint8_t>(~Bit(s)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TFontStyles&) const = default;

 private:
  static constexpr uint8_t Bit(TFontStyle s) { return static_cast<uint8_t>(1u << s); }
  uint8_t bits_ = 0;
};

enum TImageEffect { ieNone, ieBW, ieSepia };

enum TProgressType {
  ptNone,
  ptFlashCopy,
  ptCameraCopy,
  ptMove,
  ptDelete,
  ptRotate,
  ptSaveFiles,
  ptRenderPercent,
  ptRenderAni,
  ptOpenFiles,
};

enum TImageAction { iaRotateLeft, iaRotateRight, iaDelete, iaDeleteSelection, iaDeleteSelectionAndFile };

enum TRenderEffect {
  reNone,
  reAutoEn,
  reAutoWB,
  reBW,
  reSepia,
  reGamma,
  reBrightContr,
  reRGB,
  reLumSaturation,
  reTemperature,
  reTint,
  reSharpness,
};

enum TDeviceType { dtCamera, dtFlash };

enum TTiffComp { tcNone, tcLZW, tcJpeg, tcRLE, tcZip, tcAdobeZip };

enum TWatermarkPosition { wpLeftTop, wpRightTop, wpLeftBottom, wpRightBottom, wpCenter };

// Only the first three kinds are drawn.
enum TWatermarkType { wtText, wtLogo, wtLines, wtExif, wtQRCode, wt };

enum TSaveImageFormat { ifJpeg, ifGif, ifPNG, ifTIFF, ifPSD };
constexpr int kSaveImageFormatCount = ifPSD + 1;

enum TResizeSizeType { rtPixels, rtPercent };
constexpr int kResizeSizeTypeCount = rtPercent + 1;

// Quick fixes of one photo; the defaults are the neutral values.
struct TRenderOptions {
  bool AutoEnhance = false;
  bool AutoWB = false;
  TImageEffect ImageEffect = ieNone;
  double Gamma = 1.0;
  int32_t Brightness = 0;
  int32_t Contrast = 0;
  int32_t Luminance = 0;
  int32_t Saturation = 0;
  int32_t Temperature = 6500;
  int32_t Tint = 0;
  int32_t Sharpness = 0;
  int32_t RChannel = 0;
  int32_t BChannel = 0;
  int32_t GChannel = 0;
  int32_t RotationAngle = 0;  // 0, 90, 180 or 270, anticlockwise
};

struct TWatermarkFont {
  std::string Name;
  int32_t Size = 0;  // em size in pixels of the photo
  TColor Color = 0;
  TFontStyles Style;
};

struct TWatermarkOptions {
  TWatermarkType WatermarkType = wtText;
  TWatermarkPosition PositionZone = wpLeftTop;
  int32_t PosX = 0;
  int32_t PosY = 0;
  std::string Text;
  TWatermarkFont TextFont;
  TVxRenderOperation TextBlending = vxlNormal;
  int32_t TextOpasity = 0;
  int32_t TextBlur = 0;
  bool Shadow = false;
  int32_t SOffsetX = 0;
  int32_t SOffsetY = 0;
  TColor SColor = 0;
  TVxRenderOperation SBlending = vxlNormal;
  int32_t SBlur = 0;
  int32_t SOpasity = 0;
  std::string LPath;
  int32_t LOpasity = 0;
  TVxRenderOperation LBlending = vxlNormal;
  int32_t LScale = 0;  // percent of the logo's width
  TColor LinesColor = 0;
  int32_t LinesOpasity = 0;
  int32_t LinesECenterX = 0;
  int32_t LinesECenterY = 0;
  int32_t LinesThickness = 0;
  int32_t LinesAngle = 0;
  TVxRenderOperation LinesBlending = vxlNormal;
};

using TWatermarksArray = std::vector<TWatermarkOptions>;

struct TDeviceOptions {
  std::string Name;
  bool DeleteAfterImport = false;
  std::string DownloadPath;
  bool CreateSubfolder = true;
  bool ImportAutomatically = true;
  std::string SubfolderName;
  bool SubfolderDate = true;
};

// One import source. A card is named by its mount path, not a drive letter.
struct TDevice {
  TDeviceType DeviceType = dtCamera;
  std::string DevicePath;
  int32_t DevicePhotosNum = 0;
  int32_t CameraID = 0;
  TDeviceOptions DeviceOptions;
};

// A memory card: its volume label and its mount path.
struct TFlashData {
  std::string Name;
  std::string Serial;
  std::string Path;
};

using TFlashArray = std::vector<TFlashData>;

}  // namespace vx
