// Process-wide defaults of the image code, created once on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/ResampleFilter.h"

namespace vx {

class TIOParamsVals;
class TStream;
// Defined with the colour conversions; declared here with its fixed underlying type so the hook
// type below needs nothing more.
enum TVxColorSpace : int;

// Converts one row of ImageWidth pixels between two row layouts; IOParams may be null.
using TVxConvertColorFunction = void (*)(const void* InputScanline, TVxColorSpace InputColorSpace,
                                         void* OutputScanline, TVxColorSpace OutputColorSpace, int ImageWidth,
                                         TIOParamsVals* IOParams);

// GIF LZW codec: decodes one frame's Width x Height indices into FData / encodes them from FData.
using TGIFLZWDecompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* FData);
using TGIFLZWCompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced,
                                 const uint8_t* FData, int BitsPerPixel);
// TIFF LZW codec, one row per call with State kept between calls. The decoder is told how many code
// bytes there are, so it never reads past the strip, and tells in Decoded (when not null) how many bytes
// of the row came from them, so that a row it had to make up is not taken for the picture.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* Data, int64_t DataSize, int RowLength, void*& State,
                                        int FillOrder, int* Decoded);
using TTIFFLZWCompFunc = void (*)(const uint8_t* Row, int RowLength, TStream& Stream, void*& State);

// Detected operating system; ordinals above 2 have Unicode file names.
enum TVxOpSys {
  vxosWin95,
  vxosWin98,
  vxosWinME,
  vxosWinNT4,
  vxosWin2000,
  vxosWinXP,
  vxosWin2003,
  vxosWinVista,
  vxosWin7,
  vxosWin8,
  vxosUnknown,
};

enum TMsgLanguage { msSystem };

enum TVxBackgroundStyle { vxbsSolid };

// The defaults of the image code. Scalars are atomic so a worker may read while the main thread sets;
// texts and lists are guarded by one lock and handed out as copies.
class TVxGlobalSettings {
 public:
  TVxGlobalSettings();
  TVxGlobalSettings(const TVxGlobalSettings&) = delete;
  TVxGlobalSettings& operator=(const TVxGlobalSettings&) = delete;

  // Image buffers.
  int64_t DefMinFileSize() const { return fDefMinFileSize; }
  void SetDefMinFileSize(int64_t v) { fDefMinFileSize = v; }
  bool AutoLocateOnDisk() const { return fAutoLocateOnDisk; }
  void SetAutoLocateOnDisk(bool v) { fAutoLocateOnDisk = v; }
  bool AutoFragmentBitmap() const { return fAutoFragmentBitmap; }
  void SetAutoFragmentBitmap(bool v) { fAutoFragmentBitmap = v; }
  std::string DefTempPath() const;
  void SetDefTempPath(const std::string& v);
  // For the I/O code's file-exists tests; temporary names need none, they are created exclusively.
  bool UseDefaultFileExists() const { return fUseDefaultFileExists; }
  void SetUseDefaultFileExists(bool v) { fUseDefaultFileExists = v; }

  // Grey = (R * RedToGrayCoef + G * GreenToGrayCoef + B * BlueToGrayCoef) div 100.
  int RedToGrayCoef() const { return fRedToGrayCoef; }
  void SetRedToGrayCoef(int v) { fRedToGrayCoef = v; }
  int GreenToGrayCoef() const { return fGreenToGrayCoef; }
  void SetGreenToGrayCoef(int v) { fGreenToGrayCoef = v; }
  int BlueToGrayCoef() const { return fBlueToGrayCoef; }
  void SetBlueToGrayCoef(int v) { fBlueToGrayCoef = v; }

  int DefaultDPIX() const { return fDefaultDPIX; }
  void SetDefaultDPIX(int v) { fDefaultDPIX = v; }
  int DefaultDPIY() const { return fDefaultDPIY; }
  void SetDefaultDPIY(int v) { fDefaultDPIY = v; }
  // The screen's pixels per inch; the GUI sets them at start-up, 96 until then.
  int SystemDPIX() const { return fSystemDPIX; }
  void SetSystemDPIX(int v) { fSystemDPIX = v; }
  int SystemDPIY() const { return fSystemDPIY; }
  void SetSystemDPIY(int v) { fSystemDPIY = v; }

  TResampleFilter DefaultResampleFilter() const { return fDefaultResampleFilter; }
  void SetDefaultResampleFilter(TResampleFilter v) { fDefaultResampleFilter = v; }
  // -1 until the resampler has counted the cores; it fills it once from any thread.
  int DefaultCoresCount() const { return fDefaultCoresCount; }
  void SetDefaultCoresCount(int v) { fDefaultCoresCount = v; }

  // Colour management. A null conversion hook means the built-in conversion of the colour code.
  TVxConvertColorFunction ConvertColorFunction() const { return fConvertColorFunction; }
  void SetConvertColorFunction(TVxConvertColorFunction v) { fConvertColorFunction = v; }
  bool UseCMYKProfile() const { return fUseCMYKProfile; }
  void SetUseCMYKProfile(bool v) { fUseCMYKProfile = v; }
  bool EnableCMS() const { return fEnableCMS; }
  void SetEnableCMS(bool v) { fEnableCMS = v; }
  int ColorReductionAlgorithm() const { return fColorReductionAlgorithm; }
  void SetColorReductionAlgorithm(int v) { fColorReductionAlgorithm = v; }
  int ColorReductionQuality() const { return fColorReductionQuality; }
  void SetColorReductionQuality(int v) { fColorReductionQuality = v; }

  // LZW codecs, installed by the I/O code at start-up.
  TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC() const { return fDefGIF_LZWDECOMPFUNC; }
  void SetDefGIF_LZWDECOMPFUNC(TGIFLZWDecompFunc v) { fDefGIF_LZWDECOMPFUNC = v; }
  TGIFLZWCompFunc DefGIF_LZWCOMPFUNC() const { return fDefGIF_LZWCOMPFUNC; }
  void SetDefGIF_LZWCOMPFUNC(TGIFLZWCompFunc v) { fDefGIF_LZWCOMPFUNC = v; }
  TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC() const { return fDefTIFF_LZWDECOMPFUNC; }
  void SetDefTIFF_LZWDECOMPFUNC(TTIFFLZWDecompFunc v) { fDefTIFF_LZWDECOMPFUNC = v; }
  TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC() const { return fDefTIFF_LZWCOMPFUNC; }
  void SetDefTIFF_LZWCOMPFUNC(TTIFFLZWCompFunc v) { fDefTIFF_LZWCOMPFUNC = v; }

  bool UseRelativeStreams() const { return fUseRelativeStreams; }
  void SetUseRelativeStreams(bool v) { fUseRelativeStreams = v; }
  bool UnicodeOS() const { return fUnicodeOS; }
  void SetUnicodeOS(bool v) { fUnicodeOS = v; }

  // Read only by the views and dialogs.
  TMsgLanguage MsgLanguage() const { return fMsgLanguage; }
  void SetMsgLanguage(TMsgLanguage v) { fMsgLanguage = v; }
  TVxOpSys OpSys() const { return fOpSys; }
  void SetOpSys(TVxOpSys v) { fOpSys = v; }
  TResampleFilter DefaultPreviewsZoomFilter() const { return fDefaultPreviewsZoomFilter; }
  void SetDefaultPreviewsZoomFilter(TResampleFilter v) { fDefaultPreviewsZoomFilter = v; }
  bool UseGDIPlus() const { return fUseGDIPlus; }
  void SetUseGDIPlus(bool v) { fUseGDIPlus = v; }
  TVxBackgroundStyle PreviewImageBackgroundStyle() const { return fPreviewImageBackgroundStyle; }
  void SetPreviewImageBackgroundStyle(TVxBackgroundStyle v) { fPreviewImageBackgroundStyle = v; }
  TColor PreviewImageBackgroundColor() const { return fPreviewImageBackgroundColor; }
  void SetPreviewImageBackgroundColor(TColor v) { fPreviewImageBackgroundColor = v; }
  std::string PreviewAdditionalMultipageExts() const;
  void SetPreviewAdditionalMultipageExts(const std::string& v);
  int SystemColors() const { return fSystemColors; }
  void SetSystemColors(int v) { fSystemColors = v; }
  bool IsRemoteSession() const { return fIsRemoteSession; }
  void SetIsRemoteSession(bool v) { fIsRemoteSession = v; }
  bool MMX() const { return fMMX; }
  void SetMMX(bool v) { fMMX = v; }
  int EdgeX() const { return fEdgeX; }
  void SetEdgeX(int v) { fEdgeX = v; }
  int EdgeY() const { return fEdgeY; }
  void SetEdgeY(int v) { fEdgeY = v; }
  int BorderX() const { return fBorderX; }
  void SetBorderX(int v) { fBorderX = v; }
  int BorderY() const { return fBorderY; }
  void SetBorderY(int v) { fBorderY = v; }
  int VScrollWidth() const { return fVScrollWidth; }
  void SetVScrollWidth(int v) { fVScrollWidth = v; }
  int HScrollHeight() const { return fHScrollHeight; }
  void SetHScrollHeight(int v) { fHScrollHeight = v; }
  int MinZoomDisplayGrid() const { return fMinZoomDisplayGrid; }
  void SetMinZoomDisplayGrid(int v) { fMinZoomDisplayGrid = v; }
  TColor SelectionGridColor() const { return fSelectionGridColor; }
  void SetSelectionGridColor(TColor v) { fSelectionGridColor = v; }
  std::string MViewExplorerThumbnailExts() const;
  void SetMViewExplorerThumbnailExts(const std::string& v);
  int MaxImageEMFSize() const { return fMaxImageEMFSize; }
  void SetMaxImageEMFSize(int v) { fMaxImageEMFSize = v; }
  int ObjectsTIFFTag() const { return fObjectsTIFFTag; }
  void SetObjectsTIFFTag(int v) { fObjectsTIFFTag = v; }
  TResampleFilter PanZoomQualityFilter() const { return fPanZoomQualityFilter; }
  void SetPanZoomQualityFilter(TResampleFilter v) { fPanZoomQualityFilter = v; }
  std::vector<std::string> MemoShortCuts() const;
  void SetMemoShortCuts(const std::vector<std::string>& v);
  std::vector<std::string> MeasureUnits() const;
  void SetMeasureUnits(const std::vector<std::string>& v);

 private:
  std::atomic<int64_t> fDefMinFileSize{-1};
  std::atomic<bool> fAutoLocateOnDisk{true};
  std::atomic<bool> fAutoFragmentBitmap{true};
  std::atomic<bool> fUseDefaultFileExists{false};
  std::atomic<int> fRedToGrayCoef{21};
  std::atomic<int> fGreenToGrayCoef{71};
  std::atomic<int> fBlueToGrayCoef{8};
  std::atomic<int> fDefaultDPIX{300};
  std::atomic<int> fDefaultDPIY{300};
  std::atomic<int> fSystemDPIX{96};
  std::atomic<int> fSystemDPIY{96};
  std::atomic<TResampleFilter> fDefaultResampleFilter{rfFastLinear};
  std::atomic<int> fDefaultCoresCount{-1};
  std::atomic<TVxConvertColorFunction> fConvertColorFunction{nullptr};
  std::atomic<bool> fUseCMYKProfile{true};
  std::atomic<bool> fEnableCMS{false};
  std::atomic<int> fColorReductionAlgorithm{-1};
  std::atomic<int> fColorReductionQuality{-1};
  std::atomic<TGIFLZWDecompFunc> fDefGIF_LZWDECOMPFUNC{nullptr};
  std::atomic<TGIFLZWCompFunc> fDefGIF_LZWCOMPFUNC{nullptr};
  std::atomic<TTIFFLZWDecompFunc> fDefTIFF_LZWDECOMPFUNC{nullptr};
  std::atomic<TTIFFLZWCompFunc> fDefTIFF_LZWCOMPFUNC{nullptr};
  std::atomic<bool> fUseRelativeStreams{false};
  std::atomic<bool> fUnicodeOS{true};

  std::atomic<TMsgLanguage> fMsgLanguage{msSystem};
  std::atomic<TVxOpSys> fOpSys{vxosUnknown};
  std::atomic<TResampleFilter> fDefaultPreviewsZoomFilter{rfFastLinear};
  std::atomic<bool> fUseGDIPlus{true};
  std::atomic<TVxBackgroundStyle> fPreviewImageBackgroundStyle{vxbsSolid};
  std::atomic<TColor> fPreviewImageBackgroundColor{static_cast<TColor>(0xFF00000Fu)};  // button face
  std::atomic<int> fSystemColors{32};
  std::atomic<bool> fIsRemoteSession{false};
  std::atomic<bool> fMMX{false};
  std::atomic<int> fEdgeX{2};
  std::atomic<int> fEdgeY{2};
  std::atomic<int> fBorderX{1};
  std::atomic<int> fBorderY{1};
  std::atomic<int> fVScrollWidth{17};
  std::atomic<int> fHScrollHeight{17};
  std::atomic<int> fMinZoomDisplayGrid{400};
  std::atomic<TColor> fSelectionGridColor{10526880};
  std::atomic<int> fMaxImageEMFSize{8000};
  std::atomic<int> fObjectsTIFFTag{40101};
  std::atomic<TResampleFilter> fPanZoomQualityFilter{rfNone};

  mutable std::mutex fTextLock;
  std::string fDefTempPath;
  std::string fPreviewAdditionalMultipageExts{"mpg,mpeg,wmv,avi"};
  std::string fMViewExplorerThumbnailExts{
      "*.AVI;*.MPG;*.MPE;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;"};
  std::vector<std::string> fMemoShortCuts{"Ctrl+L", "Ctrl+E", "Ctrl+R", "Ctrl+J", "Ctrl+C", "Ctrl+X",
                                          "Ctrl+V", "Ctrl+F", "Ctrl+B", "Ctrl+I", "Ctrl+U", "Ctrl+G"};
  std::vector<std::string> fMeasureUnits{"pixels",  "inches",     "km",   "mt",    "cm",   "mm",
                                         "microns", "nanometers", "feet", "yards", "miles"};
};

// The one settings object, created with its defaults on the first call (safe from any thread).
TVxGlobalSettings& GetGlobalSettings();

// Frees the settings object at program end; a later GetGlobalSettings makes a fresh one.
// Nothing may hold a reference to the old object across this call.
void DestroySingletonInstance();

}  // namespace vx
