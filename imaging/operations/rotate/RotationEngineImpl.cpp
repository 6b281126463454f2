// The image operations' rotation engine, handed to the image buffer's RotateEx.
#include "imaging/buffer/RotationEngine.h"
#include "imaging/operations/rotate/Rotate.h"

namespace vx {

namespace {

// Forwards each engine call to the function of the same name in namespace vx. The vx::
// qualification is needed: inside the class, an unqualified name would find the member itself and
// call it again.
class TOperationsRotationEngine final : public TVxRotationEngine {
 public:
  bool RotatePlain(TVxBitmap& Bitmap, TColor Background, void* Sender, const TVxProgressEvent& OnProgress,
                   double Angle) override {
    return vx::RotatePlain(Bitmap, Background, Sender, OnProgress, Angle);
  }
  bool RotateInterpolatedRGB(TVxBitmap& Bitmap, TColor Background, TVxAntialiasMode AntialiasMode,
                             void* Sender, const TVxProgressEvent& OnProgress, double Angle) override {
    return vx::RotateInterpolatedRGB(Bitmap, Background, AntialiasMode, Sender, OnProgress, Angle);
  }
  bool RotateInterpolatedGray(TVxBitmap& Bitmap, uint8_t Background, TVxAntialiasMode AntialiasMode,
                              double Angle) override {
    return vx::RotateInterpolatedGray(Bitmap, Background, AntialiasMode, Angle);
  }
  bool RotateShearGray(TVxBitmap& Bitmap, bool AntiAlias, uint8_t Background, double Angle) override {
    return vx::RotateShearGray(Bitmap, AntiAlias, Background, Angle);
  }
  bool RotateNearestGray(TVxBitmap& Bitmap, uint8_t Background, double Angle) override {
    return vx::RotateNearestGray(Bitmap, Background, Angle);
  }
  bool RotateShearRGB(TVxBitmap& Bitmap, bool AntiAlias, void* Sender, const TVxProgressEvent& OnProgress,
                      TRGB Background, double Angle) override {
    return vx::RotateShearRGB(Bitmap, AntiAlias, Sender, OnProgress, Background, Angle);
  }
};

}  // namespace

void InstallRotationEngine() {
  // Stateless, so one instance for the whole process; setting it twice is harmless.
  static TOperationsRotationEngine engine;
  // engine is a function-local static, so the pointer handed over stays valid for the rest of the
  // process.
  SetRotationEngine(&engine);
}

}  // namespace vx
