// The image processor: attachments, the allowed-format rules and the operation protocol.
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/rotate/Rotate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vx {

namespace {

constexpr TColor kWhite = 0xFFFFFF;

// Formats an image is converted to when its own is not allowed, best first.
const TVxPixelFormat kPreference[kPixelFormatCount][7] = {
    /* vxnull   */ {},
    /* vx1g     */ {vx8g, vx16g, vx32f, vx24RGB},
    /* vx8p     */ {vx24RGB, vxCMYK, vx48RGB, vxCIELab},
    /* vx8g     */ {vx16g, vx32f, vx24RGB, vxCMYK, vx48RGB},
    /* vx16g    */ {vx32f, vx8g, vx48RGB, vx24RGB, vxCMYK},
    /* vx24RGB  */ {vxCMYK, vxCIELab, vx48RGB, vx8p, vx16g, vx8g},
    /* vx32f    */ {vx16g, vx8g, vx24RGB, vx48RGB, vxCIELab},
    /* vxCMYK   */ {vx24RGB, vx48RGB, vxCIELab, vx8g},
    /* vx48RGB  */ {vx24RGB, vxCMYK, vxCIELab, vx16g},
    /* vxCIELab */ {vx24RGB, vxCMYK, vx48RGB, vx8g},
    /* vx32RGB  */ {vx24RGB, vxCMYK, vx48RGB, vx8g},
};

}  // namespace

// Undo copies are on only when an owner is passed. The processor then starts on an own empty
// TVxBitmap, so fVxBitmap is not null before anything is attached.
TImageProc::TImageProc(const void* Owner) : fAutoUndo(Owner != nullptr) {
  // Any image that meets a processor can then be turned through its own RotateEx as well.
  InstallRotationEngine();
  UseOwnBitmap();
}

// The view's change handler and free notification are removed first, so the view cannot call into
// a processor that is being destroyed.
TImageProc::~TImageProc() {
  UnregisterViewHandler();
  if (fImageView) {
    fImageView->RemoveFreeNotification(this);
  }
  fUndo.clear();
  fRedo.clear();
}

// The given bitmap stays the caller's. SetAttachedVxBitmap frees any own image and only points at
// Value.
std::unique_ptr<TImageProc> TImageProc::CreateFromBitmap(TVxBitmap* Bitmap) {
  auto p = std::make_unique<TImageProc>(nullptr);
  p->SetAutoUndo(false);
  p->SetAttachedVxBitmap(Bitmap);
  return p;
}

// The platform bitmap is wrapped by the processor's own TVxBitmap through EncapsulateTBitmap.
std::unique_ptr<TImageProc> TImageProc::CreateFromBitmap(platform::PlatformBitmap* Bitmap) {
  auto p = std::make_unique<TImageProc>(nullptr);
  p->SetAutoUndo(false);
  p->SetAttachedBitmap(Bitmap);
  return p;
}

// The handle is cleared even without a view, so a second call does nothing.
void TImageProc::UnregisterViewHandler() {
  if (fImageView && fImageViewBitmapChangeHandle) {
    fImageView->RemoveBitmapChangeEvent(fImageViewBitmapChangeHandle);
  }
  fImageViewBitmapChangeHandle = nullptr;
}

// This only forgets the view, not its change handler, so callers run UnregisterViewHandler before
// it.
void TImageProc::DropViewLink() {
  if (fImageView) {
    fImageView->RemoveFreeNotification(this);
  }
  fImageView = nullptr;
  fImageViewBitmapChangeHandle = nullptr;
}

// Only an image the processor made is freed. A TVxBitmap given from outside is left alone, and so
// is fVxBitmap.
void TImageProc::FreeOwnBitmap() {
  if (fVxBitmapCreated) {
    fOwnBitmap.reset();
    fVxBitmap = nullptr;
    fVxBitmapCreated = false;
  }
}

// An existing own image is reused, so repeated calls keep the same object and its pixels.
void TImageProc::UseOwnBitmap() {
  if (!fVxBitmapCreated) {
    fOwnBitmap = std::make_unique<TVxBitmap>();
    fVxBitmapCreated = true;
  }
  fVxBitmap = fOwnBitmap.get();
}

// The platform bitmap is wrapped again before the wrapper is read, so the wrapper follows the
// bitmap's current state. A directly attached TVxBitmap is untouched.
void TImageProc::ReWrap() {
  if (fBitmap && fVxBitmapCreated) {
    fVxBitmap->EncapsulateTBitmap(fBitmap, true);
  }
}

void TImageProc::SetAttachedVxBitmap(TVxBitmap* Value) {
  UnregisterViewHandler();
  // A null value while a view is attached returns here, keeping fVxBitmap and fBitmap as they
  // were.
  if (!Value && fImageView) {
    return;
  }
  fBitmap = nullptr;
  FreeOwnBitmap();
  fVxBitmap = Value;
  if (Value) {
    DropViewLink();
  }
}

// A null value without a view leaves an own empty image in place, not a null one.
void TImageProc::SetAttachedBitmap(platform::PlatformBitmap* Value) {
  UnregisterViewHandler();
  if (!Value && fImageView) {
    return;
  }
  fBitmap = Value;
  UseOwnBitmap();
  if (Value) {
    fVxBitmap->EncapsulateTBitmap(Value, true);
    DropViewLink();
  } else {
    fVxBitmap->FreeImage(true);
  }
}

void TImageProc::SetAttachedView(TVxImageViewLink* View) {
  UnregisterViewHandler();
  if (fImageView) {
    fImageView->RemoveFreeNotification(this);
  }
  fImageView = View;
  fBitmap = nullptr;
  // A null view leaves a fresh own image: FreeOwnBitmap then UseOwnBitmap drops any old wrapper
  // together with its pixels.
  if (!View) {
    FreeOwnBitmap();
    UseOwnBitmap();
    return;
  }
  FreeOwnBitmap();
  // The view's TVxBitmap is used directly. A view that has only a platform bitmap gets it wrapped
  // by a new own image.
  if (TVxBitmap* image = View->CurrentVxBitmap()) {
    fVxBitmap = image;
  } else if (platform::PlatformBitmap* bm = View->CurrentBitmap()) {
    fBitmap = bm;
    UseOwnBitmap();
    fVxBitmap->EncapsulateTBitmap(bm, true);
  }
  View->FreeNotification(this);
  // The lambda captures this, so the destructor and every reattachment must remove it through the
  // stored handle.
  fImageViewBitmapChangeHandle =
      View->RegisterBitmapChangeEvent([this](bool Destroying) { ViewBitmapChange(Destroying); });
}

void TImageProc::ViewBitmapChange(bool Destroying) {
  if (!fImageView) {
    return;
  }
  if (Destroying) {
    // The view's image goes with it: work on an own empty image rather than on freed memory.
    UnregisterViewHandler();
    DropViewLink();
    fBitmap = nullptr;
    UseOwnBitmap();
    fVxBitmap->FreeImage(true);
    return;
  }
  // With no platform bitmap, the view's TVxBitmap was in use, so the new one is taken and any own
  // image is freed.
  if (!fBitmap) {
    if (TVxBitmap* image = fImageView->CurrentVxBitmap()) {
      FreeOwnBitmap();
      fVxBitmap = image;
    }
  } else {
    // Otherwise the view's platform bitmap is taken again and rewrapped. A view without one leaves
    // fBitmap null.
    fBitmap = fImageView->CurrentBitmap();
    if (fVxBitmapCreated && fBitmap) {
      fVxBitmap->EncapsulateTBitmap(fBitmap, true);
    }
  }
}

void TImageProc::Notification(TVxImageViewLink* View, TOperation Operation) {
  if (Operation == opRemove && View && View == fImageView) {
    UnregisterViewHandler();
    fImageView = nullptr;
    // Only an own image that wraps nothing is kept. The view's TVxBitmap, or the wrapper of its
    // platform bitmap, is replaced by an own empty image.
    if (!fVxBitmapCreated || fBitmap) {
      // Whatever came from the view is gone with it.
      fBitmap = nullptr;
      UseOwnBitmap();
      fVxBitmap->FreeImage(true);
    }
  }
}

TColor TImageProc::GetBackground() const {
  return fImageView ? fImageView->Background() : fBackground;
}

// An empty set allows any format. Otherwise MakeFormatAllowed converts the image, and it checks
// again after a rewrap.
bool TImageProc::CheckAttachedBitmap(TVxPixelFormatSet allowed) {
  if (!fVxBitmap) {
    return false;
  }
  ReWrap();
  if (allowed.IsEmpty() || allowed.Contains(fVxBitmap->PixelFormat())) {
    return true;
  }
  return MakeFormatAllowed(allowed);
}

bool TImageProc::MakeFormatAllowed(TVxPixelFormatSet allowed) {
  if (!fVxBitmap) {
    return false;
  }
  ReWrap();
  TVxPixelFormat current = fVxBitmap->PixelFormat();
  if (allowed.IsEmpty() || allowed.Contains(current)) {
    return true;
  }
  // With AutoConvertFormat off, a disallowed format fails without any conversion being tried.
  if (!fAutoConvertFormat) {
    return false;
  }
  // The current format's preference row is walked until its first vxnull. For example, vx16g with
  // {vx8g, vx24RGB} allowed skips vx32f and converts to vx8g.
  for (TVxPixelFormat f : kPreference[current]) {
    if (f == vxnull) {
      break;
    }
    if (allowed.Contains(f)) {
      // A failed conversion returns false at once, without trying the next candidate. Success
      // needs both the call and the format read back.
      return fVxBitmap->SetPixelFormat(f) && fVxBitmap->PixelFormat() == f;
    }
  }
  // vxnull would throw the pixels away, so the walk stops above it.
  for (int f = vx32RGB; f > vxnull; --f) {
    auto format = static_cast<TVxPixelFormat>(f);
    if (allowed.Contains(format)) {
      return fVxBitmap->SetPixelFormat(format) && fVxBitmap->PixelFormat() == format;
    }
  }
  return false;
}

// The mask box's X2 and Y2 are inclusive and the result is exclusive, hence the +1. A mask over
// columns 10..19 gives x1 = 10, x2 = 20. An empty mask is still returned, with the whole image as
// the area.
void TImageProc::GetReSel(int& x1, int& y1, int& x2, int& y2, TVxMask*& mask) {
  ReWrap();
  x1 = 0;
  y1 = 0;
  x2 = fVxBitmap ? fVxBitmap->Width() : 0;
  y2 = fVxBitmap ? fVxBitmap->Height() : 0;
  mask = nullptr;
  if (fImageView && fImageView->HasSelection()) {
    mask = fImageView->SelectionMask();
    if (mask && !mask->IsEmpty()) {
      x1 = mask->X1();
      y1 = mask->Y1();
      x2 = mask->X2() + 1;
      y2 = mask->Y2() + 1;
    }
  }
}

bool TImageProc::BeginImageProcessing(TVxPixelFormatSet allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                      const std::string& OpName, TVxBitmap*& ProcBitmap, TVxMask*& mask) {
  ProcBitmap = nullptr;
  mask = nullptr;
  // The undo copy is taken before the format check, so it holds the image in its format before any
  // conversion.
  if (fAutoUndo) {
    SaveUndoCaptioned(OpName, vxuImage);
  }
  if (!CheckAttachedBitmap(allowedFormats)) {
    return false;
  }
  GetReSel(x1, y1, x2, y2, mask);
  // This drops any copy left by an earlier Begin that had no End.
  fProcCopy.reset();
  if (!mask || mask->IsEmpty()) {
    ProcBitmap = fVxBitmap;
    return true;
  }
  // The operation works on a copy of the selection's box, written back through the mask at the end.
  int w = x2 - x1;
  int h = y2 - y1;
  auto copy = std::make_unique<TVxBitmap>();
  if (!copy->Allocate(w, h, fVxBitmap->PixelFormat())) {
    return false;
  }
  fVxBitmap->CopyPaletteTo(*copy);
  fVxBitmap->CopyRectTo(*copy, x1, y1, 0, 0, w, h);
  if (fVxBitmap->HasAlphaChannel()) {
    fVxBitmap->AlphaChannel()->CopyRectTo(*copy->AlphaChannel(), x1, y1, 0, 0, w, h);
    // Marking the copy's alpha as not full makes End write it back through the mask, unless the
    // operation marks it full.
    copy->AlphaChannel()->SetFull(false);
  }
  x1 = 0;
  y1 = 0;
  x2 = copy->Width();
  y2 = copy->Height();
  fProcCopy = std::move(copy);
  ProcBitmap = fProcCopy.get();
  return true;
}

// Only the copy Begin made is written back through the mask. Without a selection the operation
// already changed the image in place. Update runs in every case.
void TImageProc::EndImageProcessing(TVxBitmap* ProcBitmap, TVxMask* mask) {
  if (ProcBitmap && ProcBitmap == fProcCopy.get() && mask && fVxBitmap) {
    mask->CopyVxBitmap(*fVxBitmap, *ProcBitmap, false, true, false);
    if (ProcBitmap->HasAlphaChannel() && !ProcBitmap->AlphaChannel()->Full()) {
      mask->CopyVxBitmapAlpha(*fVxBitmap, *ProcBitmap, false, true);
      fVxBitmap->AlphaChannel()->SetFull(false);
    }
  }
  fProcCopy.reset();
  Update();
}

void TImageProc::SyncWrappedBitmap() {
  if (!fBitmap || !fVxBitmapCreated || !fVxBitmap || fVxBitmap->EncapsulatedFromTBitmap()) {
    return;
  }
  // An operation that reallocated the wrapper (a new size, say) left its result in pixels of the
  // wrapper's own: the caller's platform bitmap takes them over and is wrapped again.
  TVxBitmap& image = *fVxBitmap;
  // Formats the platform bitmap holds directly keep 1, 8, 24 or 32 bits. Any other format is first
  // converted to vx24RGB, and a failed conversion leaves the platform bitmap untouched.
  if (image.IsEmpty()) {
    return;
  }
  TVxPixelFormat f = image.PixelFormat();
  if (f != vx1g && f != vx8p && f != vx8g && f != vx24RGB && f != vx32RGB && !image.SetPixelFormat(vx24RGB)) {
    return;
  }
  f = image.PixelFormat();
  int bits = f == vx1g ? 1 : (f == vx8p || f == vx8g ? 8 : (f == vx24RGB ? 24 : 32));
  if (!fBitmap->SetBitsPerPixel(bits) || !fBitmap->SetSize(image.Width(), image.Height())) {
    return;
  }
  // The colour table is black and white for 1 bit, a grey ramp for vx8g, or the image's palette
  // for vx8p, in blue, green, red order. 24 and 32 bits get an empty table.
  std::vector<platform::ColorTableEntry> table;
  if (f == vx1g) {
    table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (f == vx8g) {
    table.resize(256);
    for (int i = 0; i < 256; ++i) {
      auto v = static_cast<uint8_t>(i);
      table[static_cast<size_t>(i)] = {v, v, v, 0};
    }
  } else if (f == vx8p) {
    table.resize(256);
    for (int i = 0; i < 256; ++i) {
      TRGB c = image.GetPalette(i);
      table[static_cast<size_t>(i)] = {c.b, c.g, c.r, 0};
    }
  }
  fBitmap->SetColorTable(std::move(table));
  // Copying the shorter of the two row lengths keeps either row from being overrun.
  int64_t n = std::min(fBitmap->Stride(), image.Rowlen());
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* src = image.GetScanLine(y);
    uint8_t* dst = fBitmap->ScanLine(y);
    if (src && dst) {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  image.EncapsulateTBitmap(fBitmap, false);
}

void TImageProc::Update() {
  // The platform bitmap takes over the result before the alpha is dropped and the view repaints.
  SyncWrappedBitmap();
  if (fBitmap && fVxBitmapCreated && fVxBitmap) {
    // The platform bitmap has no alpha: drop the wrapper's without blending it in.
    fVxBitmap->RemoveAlphaChannel(false, kWhite);
  }
  if (fImageView) {
    fImageView->Update();
    fImageView->ImageChange();
  }
}

// Progress reports exactly 100 here, after per-row values that can pass it.
void TImageProc::DoFinishWork() {
  if (fOnProgress) {
    fOnProgress(this, 100);
  }
  if (fOnFinishWork) {
    fOnFinishWork(this);
  }
}

}  // namespace vx
