// The image processor: one object bound to one image on which the operations run in place.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/Mask.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProcView.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/operations/colour/Channels.h"

namespace vx {

// A set of pixel formats, bit n for member n; the empty set allows any format.
class TVxPixelFormatSet {
 public:
  constexpr TVxPixelFormatSet() = default;
  constexpr TVxPixelFormatSet(std::initializer_list<TVxPixelFormat> formats) {
    for (TVxPixelFormat f : formats) {
      fBits = static_cast<uint16_t>(fBits | (1u << f));
    }
  }
  constexpr bool IsEmpty() const { return fBits == 0; }
  constexpr bool Contains(TVxPixelFormat f) const {
    // An ordinal from a file may lie outside the enumeration; never shift by it.
    const int n = static_cast<int>(f);
    return n >= 0 && n < 16 && (fBits & (1u << n)) != 0;
  }
  constexpr uint16_t Bits() const { return fBits; }

 private:
  uint16_t fBits = 0;
};

enum TVxUndoSource { vxuImage };

enum TOperation { opInsert, opRemove };

using TNotifyEvent = std::function<void(void* Sender)>;
using TVxSaveUndoEvent = std::function<void(void* Sender, TVxUndoSource Source)>;

// One processor belongs to one thread at a time and takes no locks. It never frees an image it was
// given; the view's image is taken again whenever the view says it changed.
class TImageProc {
 public:
  // An owner (any object) turns undo copies on, as for a view's own processor.
  explicit TImageProc(const void* Owner = nullptr);
  virtual ~TImageProc();
  TImageProc(const TImageProc&) = delete;
  TImageProc& operator=(const TImageProc&) = delete;

  // The form every worker uses: no undo copies.
  static std::unique_ptr<TImageProc> CreateFromBitmap(TVxBitmap* Bitmap);
  static std::unique_ptr<TImageProc> CreateFromBitmap(platform::PlatformBitmap* Bitmap);

  // Attachments.
  TVxBitmap* AttachedVxBitmap() const { return fVxBitmap; }
  void SetAttachedVxBitmap(TVxBitmap* Value);
  platform::PlatformBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(platform::PlatformBitmap* Value);
  TVxImageViewLink* AttachedView() const { return fImageView; }
  void SetAttachedView(TVxImageViewLink* View);
  void ViewBitmapChange(bool Destroying);
  virtual void Notification(TVxImageViewLink* View, TOperation Operation);

  // Settings.
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool v) { fAutoUndo = v; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { fAutoConvertFormat = v; }
  TVxLocation UndoLocation() const { return fUndoLocation; }
  void SetUndoLocation(TVxLocation v) { fUndoLocation = v; }
  int UndoLimit() const { return fUndoLimit; }
  void SetUndoLimit(int v) { fUndoLimit = v < 0 ? 0 : v; }
  TColor Background() const { return fBackground; }
  void SetBackground(TColor v) { fBackground = v; }
  // The attached view's background when there is one.
  TColor GetBackground() const;

  // Events.
  const TVxProgressEvent& OnProgress() const { return fOnProgress; }
  void SetOnProgress(TVxProgressEvent v) { fOnProgress = std::move(v); }
  const TNotifyEvent& OnFinishWork() const { return fOnFinishWork; }
  void SetOnFinishWork(TNotifyEvent v) { fOnFinishWork = std::move(v); }
  const TVxSaveUndoEvent& OnSaveUndo() const { return fOnSaveUndo; }
  void SetOnSaveUndo(TVxSaveUndoEvent v) { fOnSaveUndo = std::move(v); }

  // Format rules: true when the image exists and is (or, with AutoConvertFormat, was made) of an allowed
  // format. A conversion that cannot be done counts as not allowed.
  bool CheckAttachedBitmap(TVxPixelFormatSet allowed);
  bool MakeFormatAllowed(TVxPixelFormatSet allowed);

  // The operation protocol. Begin: undo copy, format check (false ends the operation with nothing
  // changed and no notice), the area and mask, and the bitmap to work on (a copy of the mask's box while
  // a selection exists). End: the copy written back through the mask, then Update. The operation calls
  // DoFinishWork after End.
  bool BeginImageProcessing(TVxPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                            const std::string& OpName, TVxBitmap*& ProcBitmap, TVxMask*& mask);
  void EndImageProcessing(TVxBitmap* ProcBitmap, TVxMask* mask);
  // Whole image and no mask, or the view's selection box and mask.
  virtual void GetReSel(int& x1, int& y1, int& x2, int& y2, TVxMask*& mask);
  // End of an operation: the view repaints, or the wrapped platform bitmap loses the alpha channel.
  void Update();
  // OnProgress (100), then OnFinishWork.
  virtual void DoFinishWork();

  // Undo copies, newest last in the lists; index 0 of the caption getters is the newest.
  virtual bool CanUndo() const { return !fUndo.empty(); }
  virtual bool CanRedo() const { return !fRedo.empty(); }
  virtual int UndoCount() const { return static_cast<int>(fUndo.size()); }
  virtual int RedoCount() const { return static_cast<int>(fRedo.size()); }
  virtual std::string GetUndoCaptions(int index) const;
  virtual std::string GetRedoCaptions(int index) const;
  virtual void SaveUndo(TVxUndoSource Source = vxuImage);
  virtual void SaveUndoCaptioned(const std::string& Caption, TVxUndoSource Source = vxuImage);
  // Drops the newest copy / all copies.
  virtual void ClearUndo();
  virtual void ClearAllUndo();
  // Puts the newest copy (or the one at index, 0 = newest) back into the image and drops it and every
  // newer one; the image as it was goes to the redo side.
  virtual void Undo();
  virtual void UndoAt(int index);
  virtual void SaveRedo(TVxUndoSource Source = vxuImage);
  virtual void SaveRedoCaptioned(const std::string& Caption, TVxUndoSource Source = vxuImage);
  virtual void ClearAllRedo();
  virtual void ClearRedo();
  virtual void Redo();
  virtual void RedoAt(int index);

  // Colour adjustments, sharpen and blur, automatic fixes and crop. An argument outside its range leaves
  // the image as it was, without a notice, like a format that cannot be made allowed.
  void GammaCorrect(double Gamma, TVxChannels Channel);
  void AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation);
  void IntensityRGBAll(int r, int g, int b);
  void AdjustTemperature(int temperature);
  void AdjustTint(int Amount);
  void HSLvar(int oHue, int oSat, int oLum);
  void Sharpen(int Intensity, int Neighbourhood);
  void Blur(double radius);
  void AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neightbour);
  void WhiteBalance_GrayWorld();
  void ConvertToGray();
  void Colorize(int hue, int saturation, double luminosity);
  // x2 and y2 inclusive; the rectangle must lie inside the image.
  void Crop(int x1, int y1, int x2, int y2);

  // Resampling. Resample changes the image in place (nothing when the requested size is the current
  // one); ResampleTo fills Target and leaves the image as it is. A result that cannot be had leaves the
  // image as it was.
  void Resample(int NewWidth, int NewHeight, TResampleFilter FilterType, bool bMaintainAspectRatio);
  void ResampleTo(TVxBitmap& Target, int TargetWidth, int TargetHeight, TResampleFilter FilterType,
                  bool bMaintainAspectRatio);

  // Rotation, positive anticlockwise; nothing for 0. BackgroundColor -1 takes GetBackground.
  void Rotate(double Angle, bool AntiAlias = false, TVxAntialiasMode AntialiasMode = vxrFast,
              TColor BackgroundColor = -1);

 private:
  struct TUndoEntry {
    std::unique_ptr<TVxBitmap> Image;
    TVxUndoSource Source = vxuImage;
    std::string Caption;
  };

  void UnregisterViewHandler();
  void DropViewLink();
  void FreeOwnBitmap();
  void UseOwnBitmap();
  void ReWrap();
  void SyncWrappedBitmap();
  bool PushCopy(std::vector<TUndoEntry>& list, TVxUndoSource Source, const std::string& Caption);
  void Restore(std::vector<TUndoEntry>& from, int index, std::vector<TUndoEntry>& to);

  bool fAutoUndo = false;
  TVxImageViewLink* fImageView = nullptr;
  void* fImageViewBitmapChangeHandle = nullptr;
  TColor fBackground = 0;
  TVxBitmap* fVxBitmap = nullptr;
  bool fVxBitmapCreated = false;
  std::unique_ptr<TVxBitmap> fOwnBitmap;
  bool fAutoConvertFormat = true;
  std::vector<TUndoEntry> fUndo;
  TVxLocation fUndoLocation = vxFile;
  int fUndoLimit = 1;
  std::vector<TUndoEntry> fRedo;
  platform::PlatformBitmap* fBitmap = nullptr;
  TVxProgressEvent fOnProgress;
  TNotifyEvent fOnFinishWork;
  TVxSaveUndoEvent fOnSaveUndo;
  // The copy of the selection box an operation works on between Begin and End.
  std::unique_ptr<TVxBitmap> fProcCopy;
};

}  // namespace vx
