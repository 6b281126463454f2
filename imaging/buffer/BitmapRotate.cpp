// Image buffer rotation: routes image and alpha channel to the installed rotation engine.
#include <atomic>
#include <cmath>
#include <memory>

#include "imaging/buffer/RotationEngine.h"
#include "imaging/buffer/SystemColors.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

std::atomic<TVxRotationEngine*> gRotationEngine{nullptr};

bool IsQuarterTurnMultiple(double Angle) {
  return std::isfinite(Angle) && std::trunc(Angle) == Angle && std::fmod(Angle, 90.0) == 0.0;
}

}  // namespace

void SetRotationEngine(TVxRotationEngine* Engine) {
  gRotationEngine.store(Engine, std::memory_order_release);
}

TVxRotationEngine* RotationEngine() {
  return gRotationEngine.load(std::memory_order_acquire);
}

bool TVxBitmap::RotateEx(double Angle, bool AntiAlias, TVxAntialiasMode AntialiasMode, TColor BackgroundColor,
                         const TVxProgressEvent& OnProgress, void* Sender) {
  TVxRotationEngine* engine = RotationEngine();
  if (!engine || IsEmpty()) {
    return false;
  }
  // The alpha channel turns as a copy alongside; it is turned first so that a refusal leaves both as
  // they were.
  std::unique_ptr<TVxBitmap> alpha;
  if (!s.fIsAlpha && s.fAlphaChannel) {
    alpha = std::make_unique<TVxBitmap>();
    alpha->SetMinFileSize(fMinFileSize);
    alpha->Assign(*s.fAlphaChannel);
  }
  TVxPixelFormat format = PixelFormat();
  bool ok = true;
  if (!AntiAlias || (format != vx24RGB && format != vx1g)) {
    ok = !alpha || engine->RotatePlain(*alpha, 0, nullptr, {}, Angle);
    ok = ok && engine->RotatePlain(*this, BackgroundColor, Sender, OnProgress, Angle);
  } else if (!IsQuarterTurnMultiple(Angle) && AntialiasMode != vxrFast && format == vx24RGB) {
    ok = !alpha || engine->RotateInterpolatedGray(*alpha, 0, AntialiasMode, Angle);
    ok =
        ok && engine->RotateInterpolatedRGB(*this, BackgroundColor, AntialiasMode, Sender, OnProgress, Angle);
  } else {
    if (alpha) {
      ok = format == vx1g ? engine->RotateNearestGray(*alpha, 0, Angle)
                          : engine->RotateShearGray(*alpha, AntiAlias, 0, Angle);
    }
    ok = ok &&
         engine->RotateShearRGB(*this, AntiAlias, Sender, OnProgress, ColorToTRGB(BackgroundColor), Angle);
  }
  // The engine may have replaced the whole image, alpha channel included.
  if (ok && alpha) {
    if (TVxBitmap* own = AlphaChannel()) {
      own->Assign(*alpha);
    }
  }
  return ok;
}

}  // namespace vx
