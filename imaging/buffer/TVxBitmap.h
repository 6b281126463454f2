// The raster image of the whole program: pixel formats, storage kinds, rows, palette and alpha channel.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/FileBuffer.h"
#include "imaging/buffer/PixelFormat.h"
#include "imaging/buffer/PixelTypes.h"
#include "platform/PlatformBitmap.h"

namespace vx {

// What operations such as the resampler need of an image: rows, geometry and palette.
class TVxBaseBitmap {
 public:
  virtual ~TVxBaseBitmap() = default;

  // Whether rows lent out under file storage are read in when mapped and written back when released.
  TVxDataAccess Access() const { return fAccess; }
  void SetAccess(TVxDataAccess v) { fAccess = v; }

  // Row 0 is the top row.
  virtual uint8_t* GetScanLine(int Row) const = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual TVxPixelFormat PixelFormat() const = 0;
  virtual int64_t Rowlen() const = 0;
  virtual TRGB* PaletteBuffer() const = 0;
  // Out-of-range indexes give black.
  virtual TRGB GetPalette(int index) const = 0;
  // Out-of-range indexes are ignored.
  virtual void SetPalette(int index, TRGB Value) = 0;
  virtual int PaletteLength() const = 0;
  virtual bool Allocate(int ImageWidth, int ImageHeight, TVxPixelFormat ImagePixelFormat) = 0;
  virtual void CopyPaletteTo(TVxBaseBitmap& Dest) const = 0;

 protected:
  TVxDataAccess fAccess = vxdReadWrite;
};

// An image whose pixels live in one memory block, in memory fragments, in a temporary file or in a
// platform bitmap; the kind is chosen at every allocation by size and by what memory can be had.
//
// A TVxBitmap belongs to one thread at a time and takes no locks. Under file storage even reading a row
// changes the buffer (the row is mapped on demand), and under platform-bitmap storage the geometry is
// re-read from the platform bitmap, which its user may have changed: that is why those const getters
// touch mutable state. Different buffers may be used on different threads at once.
class TVxBitmap : public TVxBaseBitmap {
 public:
  // Empty: vxnull, 0 x 0, file storage wanted (the size decides), bottom-left origin.
  TVxBitmap();
  TVxBitmap(int ImageWidth, int ImageHeight, TVxPixelFormat ImagePixelFormat);
  ~TVxBitmap() override;
  TVxBitmap(const TVxBitmap&) = delete;
  TVxBitmap& operator=(const TVxBitmap&) = delete;

  // Geometry.
  int Width() const override;
  int Height() const override;
  TVxPixelFormat PixelFormat() const override;
  int BitCount() const override;
  int ChannelCount() const;
  int64_t Rowlen() const override;
  bool IsEmpty() const;

  // Allocation. False (and 0 x 0) when the pixels cannot be had anywhere; never throws for lack of
  // memory or disk. Keeps the pixels when nothing changed and no full reallocation is pending.
  bool Allocate(int ImageWidth, int ImageHeight, TVxPixelFormat ImagePixelFormat) override;
  // Frees pixels, palette, file store and (with FreeAlpha) the alpha channel; the format stays.
  void FreeImage(bool FreeAlpha = true);

  // Rows. Under file storage only the row returned last by GetScanLine stays valid; GetRow lends a row
  // that stays valid until FreeRow (or FreeImage). Rows are not bounds-checked.
  uint8_t* GetScanLine(int Row) const override;
  uint8_t* GetRow(int Row);
  void FreeRow(int Row);
  // GetScanLine (Row) plus Col whole pixels; meaningless for vx1g.
  uint8_t* GetSegment(int Row, int Col, int Width) const;

  // Storage.
  TVxLocation Location() const { return s.fLocation; }
  // Moves the pixels to another storage kind (the size may decide otherwise, as in Allocate). True when
  // the buffer still holds its image; a move that cannot be done leaves the image as it was.
  bool SetLocation(TVxLocation Value);
  // Hands the whole image over to Target and leaves this buffer empty.
  void SwitchTo(TVxBitmap& Target);
  TVxBitmapOrigin Origin() const { return s.fOrigin; }
  void SetOrigin(TVxBitmapOrigin v) { s.fOrigin = v; }
  bool Full() const { return s.fFull; }
  void SetFull(bool v) { s.fFull = v; }
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t v) { fMinFileSize = v; }
  int BitAlignment() const { return s.fBitAlignment; }
  void SetBitAlignment(int v) { s.fBitAlignment = v; }
  TVxMemoryAllocator MemoryAllocator() const { return s.fMemoryAllocator; }
  void SetMemoryAllocator(TVxMemoryAllocator v) { s.fMemoryAllocator = v; }
  // Start of the pixel block (64-byte aligned) under one-block memory storage, else null.
  uint8_t* Memory() const { return s.fMemory; }
  int FragmentsCount() const { return static_cast<int>(s.fFragments.size()); }
  int RowsPerFragment() const { return s.fRowsPerFragment; }
  const std::vector<uint8_t*>& TBitmapScanlines() const;
  bool EncapsulatedFromTBitmap() const { return s.fEncapsulatedFromTBitmap; }
  bool EncapsulatedFromMemory() const { return s.fEncapsulatedFromMemory; }
  // The temporary-file store of file storage (empty under the other kinds).
  const TVxFileBuffer& FileStore() const { return *s.fmemmap; }

  // Platform bitmap: moves the pixels there first. Null when the format cannot live there.
  platform::PlatformBitmap* VclBitmap();

  // Alpha channel: a vx8g buffer of the same size, 255 opaque. AlphaChannel creates it (all 255) on
  // first use; an alpha channel has none of its own and gets null.
  TVxBitmap* AlphaChannel();
  bool HasAlphaChannel() const { return s.fAlphaChannel != nullptr; }
  bool IsAlphaChannel() const { return s.fIsAlpha; }
  // Installs Value as the alpha channel and hands back the one it replaces.
  std::unique_ptr<TVxBitmap> SetAlphaChannel(std::unique_ptr<TVxBitmap> Value);

  // Palette: 256 entries for vx8p after allocation, none for other formats unless copied in.
  TRGB* PaletteBuffer() const override;
  int PaletteLength() const override { return static_cast<int>(s.fRGBPalette.size()); }
  TRGB GetPalette(int index) const override;
  void SetPalette(int index, TRGB Value) override;
  void CopyPaletteTo(TVxBaseBitmap& Dest) const override;

  // Conversion and rendering settings, used by the format conversion and the renderers.
  TVxDitherMethod DefaultDitherMethod() const { return s.fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TVxDitherMethod v) { s.fDefaultDitherMethod = v; }
  int PaletteUsed() const { return fPaletteUsed; }
  void SetPaletteUsed(int v) { fPaletteUsed = v; }
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double v) { fWhiteValue = v; }
  int Contrast() const { return fContrast; }
  void SetContrast(int v) { fContrast = v; }
  int ChannelOffset(int channel) const { return fChannelOffset[channel & 3]; }
  void SetChannelOffset(int channel, int v) { fChannelOffset[channel & 3] = v; }
  bool EnableChannelOffset() const { return fEnableChannelOffset; }
  void SetEnableChannelOffset(bool v) { fEnableChannelOffset = v; }

  // Pixel-format conversion and bitmap exchange.
  // Converts the pixels to Value in place. False, with the image as it was, when the converted pixels
  // cannot be had or a platform bitmap cannot take Value.
  bool SetPixelFormat(TVxPixelFormat Value);
  // This buffer, already allocated in the wanted format at Source's size, receives Source's pixels
  // converted and a copy of Source's alpha channel. Source may be turned into vx24RGB on the way and
  // stays so. False, with nothing changed, for differing sizes, a platform-bitmap destination, or when
  // the intermediate vx24RGB image cannot be had.
  bool CopyAndConvertFormat(TVxBitmap& Source);
  // Wraps a platform bitmap without copying. It stays the caller's, who keeps it alive while wrapped.
  void EncapsulateTBitmap(platform::PlatformBitmap* obj, bool DoFreeImage);
  // Wraps a caller's pixel memory without copying: rows laid out as a one-block buffer of that origin.
  void EncapsulateMemory(void* mem, int bmpWidth, int bmpHeight, TVxPixelFormat bmpPixelFormat,
                         bool DoFreeImage, TVxBitmapOrigin Origin);
  // Copies a platform bitmap in; under platform-bitmap storage the own bitmap becomes a copy of it.
  void CopyFromTBitmap(platform::PlatformBitmap& Source);
  // The thumbnail view's hand-over: 1, 8 (grey) or 24 bits; nothing for null.
  void CopyFromTDibBitmap(const platform::PlatformBitmap* Source);

 private:
  // Pixel-format conversion and bitmap exchange, internals.
  bool SetPlatformPixelFormat(TVxPixelFormat Value);
  bool CopyIntoPlatformBitmap(const platform::PlatformBitmap& Source);

 public:
  // Pixel access, filling, copying, resizing.
  // Pixel accessors: row y counted from the top; coordinates are not checked. Writing a value below the
  // format's largest clears Full.
  bool Pixels_vx1g(int x, int y) const;
  void SetPixels_vx1g(int x, int y, bool Value);
  uint8_t Pixels_vx8(int x, int y) const;
  void SetPixels_vx8(int x, int y, uint8_t Value);
  uint16_t Pixels_vx16g(int x, int y) const;
  void SetPixels_vx16g(int x, int y, uint16_t Value);
  float Pixels_vx32f(int x, int y) const;
  void SetPixels_vx32f(int x, int y, float Value);
  TCMYK Pixels_vxCMYK(int x, int y) const;
  void SetPixels_vxCMYK(int x, int y, TCMYK Value);
  TCIELab Pixels_vxCIELab(int x, int y) const;
  void SetPixels_vxCIELab(int x, int y, TCIELab Value);
  TRGB Pixels_vx24RGB(int x, int y) const;
  void SetPixels_vx24RGB(int x, int y, TRGB Value);
  TRGBA Pixels_vx32RGB(int x, int y) const;
  void SetPixels_vx32RGB(int x, int y, TRGBA Value);
  TRGB48 Pixels_vx48RGB(int x, int y) const;
  void SetPixels_vx48RGB(int x, int y, TRGB48 Value);
  TRGB* PPixels_vx24RGB(int x, int y) const;
  TRGBA* PPixels_vx32RGB(int x, int y) const;
  TRGB48* PPixels_vx48RGB(int x, int y) const;
  // Any format read as a colour (vxnull black).
  TRGB Pixels(int x, int y) const;
  // The alpha value; the alpha channel is made (all 255) when missing. On an alpha channel its own value.
  uint8_t Alpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t Value);

  // Value is a level for grey formats and a TColor for colour formats; Fill sets Full exactly.
  void Fill(double Value);
  // Inclusive corners, clipped to the image.
  void FillRect(int x1, int y1, int x2, int y2, double Value);
  // Copies a rectangle into Dest (which may be this image): vx1g as bit runs, vx1g into vx24RGB as grey,
  // otherwise only between equal formats. Neither palette nor alpha channel travels. Clipped to both.
  void CopyRectTo(TVxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth, int RectHeight);
  // Each destination alpha value becomes the larger of the two (alpha channels made when missing).
  void MergeAlphaRectTo(TVxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int RectWidth,
                        int RectHeight);
  // A full copy: pixels, palette, alpha channel (or none) and rendering settings.
  void Assign(TVxBitmap& Source);
  // A platform bitmap is copied in as CopyFromTBitmap does.
  void Assign(platform::PlatformBitmap& Source) { CopyFromTBitmap(Source); }
  // Size, format, pixels and palette only; this buffer's alpha channel stays. An empty Source changes
  // nothing.
  void AssignImage(TVxBitmap& Source);
  // Change one dimension; the overlapping pixels (and the alpha channel's) stay, the new ones are undefined.
  // A size whose pixels cannot be allocated leaves the image as it was.
  void SetWidth(int Value);
  void SetHeight(int Value);
  // Canvas resize: the old image placed by the alignment, new or vacated areas filled with
  // BackgroundValue (the alpha channel, when there is one, with AlphaValue). A negative side, a size past
  // the per-image limits or a canvas that cannot be allocated leaves image and alpha channel unchanged.
  void Resize(int NewWidth, int NewHeight, double BackgroundValue, int AlphaValue, TVxHAlign HorizAlign,
              TVxVAlign VertAlign);
  // Moves [x1..x2] x [y1..y2] to (DstX, DstY); with FillSource the vacated source is filled first. The
  // alpha channel stays.
  void MoveRegion(int x1, int y1, int x2, int y2, int DstX, int DstY, double BackgroundValue,
                  bool FillSource);
  // Turns image and alpha channel through the installed rotation engine; false (image unchanged) when
  // there is none or it refused.
  bool RotateEx(double Angle, bool AntiAlias, TVxAntialiasMode AntialiasMode, TColor BackgroundColor,
                const TVxProgressEvent& OnProgress = {}, void* Sender = nullptr);
  // Drops the alpha channel; with Merge a vx24RGB image is blended over BackgroundColor first.
  void RemoveAlphaChannel(bool Merge, TColor BackgroundColor);
  // Exchange with a mask: readers turn transparency masks into alpha channels this way.
  void CopyFromTVxMask(TVxMask* Source);
  void CopyToTVxMask(TVxMask& Dest);
  // Full := every pixel byte is 255.
  void SyncFull();
  bool IsAllBlack() const;
  bool IsGrayScale() const;

 private:
  // Pixel access, filling, copying, resizing, internals.
  void ReleaseAllMappings();
  void AssignPixels(TVxBitmap& Source, bool KeepAlpha);
  void SetDimension(int NewWidth, int NewHeight);
  // Canvas of the canvas resize: this image at NewWidth x NewHeight in the same format and storage, its
  // top-left corner at (OffsetX, OffsetY), the rest Background. False when Canvas cannot be allocated.
  bool PlaceOnCanvas(TVxBitmap& Canvas, int NewWidth, int NewHeight, int OffsetX, int OffsetY,
                     double Background);

 private:
  // Everything SwitchTo hands over. Mutable: see the class comment.
  struct TStore {
    TStore();
    int fWidth = 0;
    int fHeight = 0;
    int fBitCount = 0;
    int fChannelCount = 0;
    int64_t fRowLen = 0;
    TVxPixelFormat fPixelFormat = vxnull;
    TVxRGBPalette fRGBPalette;
    std::unique_ptr<TVxBitmap> fAlphaChannel;
    bool fIsAlpha = false;
    // One memory block: as allocated, and its 64-byte aligned pixel start.
    void* fRealMemory = nullptr;
    uint64_t fRealMemorySize = 0;
    uint8_t* fMemory = nullptr;
    std::unique_ptr<platform::PlatformBitmap> fBitmap;
    std::vector<uint8_t*> fBitmapScanlines;
    uint64_t fBitmapGeneration = 0;
    TVxLocation fLocation = vxFile;
    bool fFull = false;
    bool fEncapsulatedFromTBitmap = false;
    bool fEncapsulatedFromMemory = false;
    std::vector<uint8_t*> fFragments;
    uint64_t fFragmentSize = 0;
    int fRowsPerFragment = 0;
    TVxBitmapOrigin fOrigin = vxboBOTTOMLEFT;
    std::unique_ptr<TVxFileBuffer> fmemmap;
    uint8_t* fWorkingMap = nullptr;
    std::vector<std::pair<uint8_t*, int>> fScanlinesToUnMap;  // rows lent by GetRow, with their numbers
    TVxDitherMethod fDefaultDitherMethod = vxThreshold;
    int fBitAlignment = 32;
    TVxMemoryAllocator fMemoryAllocator = vxmaAuto;
  };

  bool AllocateImage();
  bool AllocateBlock(uint64_t Size);
  bool AllocateFragments(uint64_t Size);
  bool AllocateFile(uint64_t Size);
  bool AllocatePlatformBitmap(uint64_t Size);
  void SetGeometryFromFormat();
  void BuildScanlineTable() const;
  void CopyPaletteToBitmap() const;
  // Under platform-bitmap storage, takes over what its user changed in the platform bitmap.
  void SyncFromPlatformBitmap() const;
  void CopyPixelsFrom(TVxBitmap& Source);

  mutable TStore s;
  int64_t fMinFileSize = 0;
  bool fFullReallocate = true;
  int fPaletteUsed = 256;
  double fBlackValue = 0;
  double fWhiteValue = 0;
  int fContrast = 0;
  int fChannelOffset[4] = {0, 0, 0, 0};
  bool fEnableChannelOffset = false;
};

}  // namespace vx
