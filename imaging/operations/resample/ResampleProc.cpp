// Resampling as image processor operations.
#include <string>

#include "imaging/operations/ImageProc.h"
#include "imaging/operations/resample/Resample.h"

namespace vx {

namespace {

// Returns false without touching Target when Target is the source itself or the source has a zero
// side. Otherwise Target is allocated at the size CalcResampleSize derives, in the source's pixel
// format, and filled by ResampleBitmap with Proc as sender for progress. Any failure returns false
// before DoFinishWork is reached.
bool DoResampleTo(TImageProc& Proc, TVxBitmap& Image, TVxBitmap& Target, int TargetWidth, int TargetHeight,
                  TResampleFilter FilterType, bool bMaintainAspectRatio) {
  if (&Target == &Image || Image.Width() == 0 || Image.Height() == 0) {
    return false;
  }
  int w = TargetWidth;
  int h = TargetHeight;
  // w and h start as the requested sides and come back as the final size.
  CalcResampleSize(w, h, Image.Width(), Image.Height(), bMaintainAspectRatio);
  if (!Target.Allocate(w, h, Image.PixelFormat())) {
    return false;
  }
  if (!ResampleBitmap(Image, Target, FilterType, &Proc, Proc.OnProgress())) {
    return false;
  }
  Proc.DoFinishWork();
  return true;
}

}  // namespace

void TImageProc::ResampleTo(TVxBitmap& Target, int TargetWidth, int TargetHeight, TResampleFilter FilterType,
                            bool bMaintainAspectRatio) {
  if (!CheckAttachedBitmap({})) {
    return;
  }
  DoResampleTo(*this, *fVxBitmap, Target, TargetWidth, TargetHeight, FilterType, bMaintainAspectRatio);
}

void TImageProc::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType,
                          bool bMaintainAspectRatio) {
  // Also returns at once when the requested size already equals the current one, so no undo step
  // is saved for it.
  if (!CheckAttachedBitmap({}) || fVxBitmap->IsEmpty() ||
      (NewWidth == fVxBitmap->Width() && NewHeight == fVxBitmap->Height())) {
    return;
  }
  if (fAutoUndo) {
    SaveUndoCaptioned("Resample " + std::to_string(NewWidth) + ", " + std::to_string(NewHeight), vxuImage);
  }
  // The attached image stays untouched until a finished result exists in this local bitmap.
  TVxBitmap target;
  // A target that could not be had or filled must never replace the photo.
  if (DoResampleTo(*this, *fVxBitmap, target, NewWidth, NewHeight, FilterType, bMaintainAspectRatio) &&
      !target.IsEmpty()) {
    fVxBitmap->Assign(target);
  }
  target.FreeImage();
  // Update and DoFinishWork run whether or not the resample succeeded.
  Update();
  DoFinishWork();
}

}  // namespace vx
