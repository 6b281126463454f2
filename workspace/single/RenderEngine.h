// The live preview of the quick fixes: the adjustments of the current record drawn over what the photo view
// shows, never applied to the photo itself until it is saved.
#pragma once

#include <QRect>

#include "app/core/ImpTypes.h"

namespace vx {

class TVxBitmap;

class TRenderEngine {
 public:
  TRenderEngine() { SetDefaults(); }

  // Back to the neutral record.
  void SetDefaults() { RenderOptions = DefaultRender(); }
  static TRenderOptions DefaultRender() { return TRenderOptions{}; }

  // True while the controls are being set from the record: their change handlers do nothing then.
  bool ChangingValues() const { return fChangingValues; }
  void SetChangingValues(bool v) { fChangingValues = v; }

  // The view's back-buffer event: Buffer is what the view is about to show, Drawn where the photo lies in
  // it. Only the drawn rectangle changes (a letterbox stays black); with every adjustment neutral the
  // buffer is not touched.
  void RenderEffects(TVxBitmap& Buffer, const QRect& Drawn) const;

  TRenderOptions RenderOptions;

 private:
  bool fChangingValues = false;
};

// The Edit tab's bars and the record: bar positions to record values and back, and the hint text.
enum TRenderBar { rbGamma, rbBrightness, rbContrast, rbLuminance, rbSaturation, rbTemperature, rbTint,
                  rbSharpness, rbRed, rbGreen, rbBlue };

struct TRenderBarRange {
  int Minimum;
  int Maximum;
};
TRenderBarRange RenderBarRange(TRenderBar bar);
// Stores the bar's position in the record, converted (gamma / 100, temperature x 100).
void SetRenderBar(TRenderOptions& r, TRenderBar bar, int position);
// The bar's position for the record (gamma x 100 to the nearest whole number, temperature div 100).
int RenderBarPosition(const TRenderOptions& r, TRenderBar bar);
// The hint: the record value (gamma in the default float text, the others as whole numbers).
std::string RenderBarHint(const TRenderOptions& r, TRenderBar bar);

}  // namespace vx
