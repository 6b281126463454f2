// Shared routines of the main program: file-type tests, special folders, number and font-style
// text, memory cards, name checks, processor count and the defaults of new watermarks.
// Each routine keeps no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "platform/DesktopWallpaper.h"

namespace vx {

struct TPoint {
  int X = 0;
  int Y = 0;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// All four edges count as inside.
bool IsPointInRect(const TPoint& point, const TRect& rect);

TWatermarkOptions DefaultWatermarkOptions(TWatermarkType wType);

// Float text with "." as decimal separator whatever the locale. Format is a pattern of '0' (digit
// always shown), '#' (digit shown when significant), one '.' and ',' (thousands grouping).
std::string FormatFloatDot(const std::string& format, double value);
// Throws std::invalid_argument for text that is not a number.
double StrToFloatDot(const std::string& text);

bool RenderOptionsEqual(const TRenderOptions& a, const TRenderOptions& b);
bool WatermarkOptionsEqual(const TWatermarkOptions& a, const TWatermarkOptions& b);

// Processors the system reports, clamped to 1..255 (it sizes thread pools kept in 8 bits).
uint8_t GetProcessorCount();

bool IsNotVideoFile(const std::string& fileName);
bool AllFilesSupported(const std::vector<std::string>& fileNames);
bool IsSupportedImage(const std::string& fileName);

// Takes the folder numbers the settings use (0 desktop, 26 application data, 39 pictures).
std::string GetSpecialFolderPath(int csidl);

// Folder and template names: not empty, not "." or "..", none of  " * / : < > ? \ |
bool IsValidFileName(const std::string& name);

// "150%" and "150" give 150; anything else -1.
int ParsePercent(const std::string& text);

// Mounted removable volumes holding a "DCIM" folder (any letter case): Name = volume label,
// Path = mount path.
void GetFlashDrives(TFlashArray& drives);

// The file-name part of the path without its final extension: "x.jpgs.jpg" gives "x.jpgs".
std::string FileNameWithoutExt(const std::string& fileName);

bool DeviceInList(const std::string& name, const std::vector<TDevice>& devices);

// Size in bytes (64-bit); 0 when the file does not exist.
int64_t FileSizeByName(const std::string& fileName);
// From 7 MiB up; false on any error.
bool IsLargeFile(const std::string& fileName);

// Bold 1, italic 2, underline 4, strike-out 8.
int FontStyleToGdiPlus(TFontStyles style);
std::string FontStyleToText(TFontStyles style);
TFontStyles TextToFontStyle(const std::string& text);

}  // namespace vx
