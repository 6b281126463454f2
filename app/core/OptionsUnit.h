// The main program's settings object and its per-user "Options.ini".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/ImpTypes.h"

namespace vx {

// One per process, reached only through GetOptions. Created and changed on the GUI thread; worker
// threads read fields while they run (the update check alone writes FirstStart).
class TOptions {
 public:
  // Refuses: the one instance comes from GetOptions.
  TOptions();
  ~TOptions();
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  // What went wrong with "Options.ini" in this run, for the GUI to tell the user.
  enum TSettingsProblem {
    spNone,
    // The file exists but could not be read: the settings are the defaults, and nothing is saved
    // over the file, which still holds the user's settings and the agent's section.
    spUnreadable,
    // The last save failed: the file could not be written, or another program held its lock.
    spNotSaved,
  };

  static TOptions& GetOptions();
  // Saves and frees the instance; the main window calls it when it is destroyed. Returns the
  // problem left after that last save.
  static TSettingsProblem FreeOptions();
  static bool Exists();

  void LoadOptions();
  // False when nothing was saved (see SettingsProblem).
  bool SaveOptions();
  TSettingsProblem SettingsProblem() const;

  TDeviceOptions GetDeviceOptions(const std::string& deviceName) const;
  void SetDeviceOptions(const TDeviceOptions& deviceOptions);

  // Section name under which a device's options are stored. Names that could be mistaken for
  // another section or break the file's syntax are encoded; see the definition.
  static std::string DeviceSectionName(const std::string& deviceName);

  const std::string& IniFileName() const { return IniFile; }
  const std::string& AppPath() const { return ExePath; }
  const std::string& AppDataFolder() const { return ADataFolder; }
  const std::string& TemplateDataFolder() const { return TDFolder; }

  bool ConvertImages() const { return CImages; }
  void SetConvertImages(bool v) { CImages = v; }
  bool ReplaceOriginalImages() const { return ReplaceOriginal; }
  void SetReplaceOriginalImages(bool v) { ReplaceOriginal = v; }
  const std::string& SaveImagesFolder() const { return SIFolder; }
  void SetSaveImagesFolder(const std::string& v) { SIFolder = v; }
  bool DeleteConfirmed() const { return CDelete; }
  void SetDeleteConfirmed(bool v) { CDelete = v; }
  const std::string& LastFolder() const { return LFolder; }
  void SetLastFolder(const std::string& v) { LFolder = v; }
  TResampleFilter ZoomFilter() const { return ZFilter; }
  void SetZoomFilter(TResampleFilter v) { ZFilter = v; }
  bool SaveToDisk() const { return SDisk; }
  void SetSaveToDisk(bool v) { SDisk = v; }
  int32_t CacheSize() const { return CSize; }
  void SetCacheSize(int32_t v) { CSize = v; }
  bool FirstStart() const { return FStart; }
  void SetFirstStart(bool v) { FStart = v; }
  bool CheckUpdatesOnStart() const { return CUpdates; }
  void SetCheckUpdatesOnStart(bool v) { CUpdates = v; }
  int32_t WindowWidth() const { return WWidth; }
  void SetWindowWidth(int32_t v) { WWidth = v; }
  int32_t WindowHeight() const { return WHeight; }
  void SetWindowHeight(int32_t v) { WHeight = v; }
  int32_t WindowTop() const { return WTop; }
  void SetWindowTop(int32_t v) { WTop = v; }
  int32_t WindowLeft() const { return WLEFT; }
  void SetWindowLeft(int32_t v) { WLEFT = v; }
  bool WindowMaximed() const { return Maximized; }
  void SetWindowMaximed(bool v) { Maximized = v; }
  bool SaveOriginalFormat() const { return SaveOriginal; }
  void SetSaveOriginalFormat(bool v) { SaveOriginal = v; }
  TSaveImageFormat SavingFormat() const { return SaveFormat; }
  void SetSavingFormat(TSaveImageFormat v) { SaveFormat = v; }
  uint8_t JpegQuality() const { return JQuality; }
  void SetJpegQuality(uint8_t v) { JQuality = v; }
  uint8_t JpegSmooth() const { return JSmooth; }
  void SetJpegSmooth(uint8_t v) { JSmooth = v; }
  bool JpegProgressive() const { return JProgressive; }
  void SetJpegProgressive(bool v) { JProgressive = v; }
  int32_t GIFColorNum() const { return GColorNum; }
  void SetGIFColorNum(int32_t v) { GColorNum = v; }
  bool GIFUseTransparentColor() const { return GUseTColor; }
  void SetGIFUseTransparentColor(bool v) { GUseTColor = v; }
  TColor GIFTransparentColor() const { return GTransparentColor; }
  void SetGIFTransparentColor(TColor v) { GTransparentColor = v; }
  TIOTIFFCompression TIFFCompression() const { return TCompression; }
  void SetTIFFCompression(TIOTIFFCompression v) { TCompression = v; }
  uint8_t TIFFJpegCompLevel() const { return TJCompLevel; }
  void SetTIFFJpegCompLevel(uint8_t v) { TJCompLevel = v; }
  TIOPNGFilter PNGFilter() const { return PFilter; }
  void SetPNGFilter(TIOPNGFilter v) { PFilter = v; }
  uint8_t PNGCompressionLevel() const { return PCompLevel; }
  void SetPNGCompressionLevel(uint8_t v) { PCompLevel = v; }
  bool Resize() const { return RResize; }
  void SetResize(bool v) { RResize = v; }
  bool HaveResizeWidth() const { return RWidth; }
  void SetHaveResizeWidth(bool v) { RWidth = v; }
  bool HaveResizeHeight() const { return RHeight; }
  void SetHaveResizeHeight(bool v) { RHeight = v; }
  int32_t ResizeWidth() const { return RWidthSize; }
  void SetResizeWidth(int32_t v) { RWidthSize = v; }
  int32_t ResizeHeight() const { return RHeightSize; }
  void SetResizeHeight(int32_t v) { RHeightSize = v; }
  TResizeSizeType ResizeSizeMode() const { return RSizeMode; }
  void SetResizeSizeMode(TResizeSizeType v) { RSizeMode = v; }
  TResampleFilter ResizeFilter() const { return RFilter; }
  void SetResizeFilter(TResampleFilter v) { RFilter = v; }
  bool ResizeKeepRatio() const { return RKeepRatio; }
  void SetResizeKeepRatio(bool v) { RKeepRatio = v; }
  bool ResizeNotSmallImages() const { return RNotResizeSmall; }
  void SetResizeNotSmallImages(bool v) { RNotResizeSmall = v; }

  // Index of the TIFF compression box for TCompression; -1 for a compression the box does not list.
  int TiffShowCompression() const;
  void SetTiffShowCompression(int index);

  // Value written as "Handle" while the program runs: its process id. Another instance finds the
  // running one by the hand-off socket; the key keeps its place in the file.
  static int64_t RunningHandle();

 private:
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  explicit TOptions(PrivateTag);

 private:
  bool settingsUnreadable_ = false;
  bool saveFailed_ = false;
  bool finalSaveDone_ = false;

  std::string IniFile;
  std::string ExePath;
  std::string ADataFolder;
  std::string TDFolder;
  bool CImages = true;
  bool ReplaceOriginal = false;
  std::string SIFolder;
  bool CDelete = false;
  std::string LFolder;
  TResampleFilter ZFilter = rfNone;
  bool SDisk = true;
  int32_t CSize = 50;
  bool FStart = true;
  bool CUpdates = true;
  int32_t WWidth = 1040, WHeight = 658, WTop = 0, WLEFT = 0;
  bool Maximized = true;
  bool SaveOriginal = true;
  TSaveImageFormat SaveFormat = ifJpeg;
  uint8_t JQuality = 100;
  uint8_t JSmooth = 50;
  bool JProgressive = false;
  int32_t GColorNum = -1;
  bool GUseTColor = false;
  TColor GTransparentColor = 0;
  TIOTIFFCompression TCompression = ioTIFF_JPEG;
  uint8_t TJCompLevel = 100;
  TIOPNGFilter PFilter = ioPNG_FILTER_ALL;
  uint8_t PCompLevel = 5;
  bool RResize = false;
  bool RWidth = true;
  bool RHeight = false;
  int32_t RWidthSize = 1024;
  int32_t RHeightSize = 1024;
  TResizeSizeType RSizeMode = rtPixels;
  TResampleFilter RFilter = rfBilinear;
  bool RKeepRatio = true;
  bool RNotResizeSmall = true;
};

// Name of the main program's section in "Options.ini".
inline constexpr const char* kOptionsSection = "Vantorix Options";
// The tray agent's section of the same file.
inline constexpr const char* kAgentOptionsSection = "Agent Options";

}  // namespace vx
