// One watermark of the current template on the photo view: its options rendered into view layers.
#pragma once

#include <string>

#include "app/core/ImpTypes.h"
#include "views/ImageView.h"

namespace vx {

// The photo's size that a watermark is rendered and placed for.
struct TImageSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TImageSize&, const TImageSize&) = default;
};

// A text watermark shows in two layers (the shadow under the main one), a logo or lines in one. The
// layers belong to the view and outlive this object; the setters store the option, re-render or
// re-place the layers and leave the repaint to the caller (the view's Update or Repaint). Kinds other
// than text, logo and lines draw and place nothing. GUI thread only.
class TWatermark {
 public:
  // A text watermark.
  TWatermark(int MIndex, int SIndex, const TWatermarkOptions& WOptions, TImageSize MSize,
             views::TVxImageLayer* MLayer, views::TVxImageLayer* SLayer);
  // A logo or lines watermark.
  TWatermark(int MIndex, const TWatermarkOptions& WOptions, TImageSize MSize, views::TVxImageLayer* MLayer);
  TWatermark(const TWatermark&) = delete;
  TWatermark& operator=(const TWatermark&) = delete;

  int MainLayerIndex() const { return MainIndex; }
  int ShadowLayerIndex() const { return ShadowIndex; }
  TWatermarkOptions WatermarkOptions() const { return Options; }
  TImageSize ImageMainSize() const { return MainImageSize; }
  void SetImageMainSize(TImageSize v) { MainImageSize = v; }
  // The caption shown in the template's list.
  std::string Name() const;
  TWatermarkType WatermarkType() const { return Options.WatermarkType; }

  const std::string& Text() const { return Options.Text; }
  void SetText(const std::string& v);
  int PosX() const { return Options.PosX; }
  void SetPosX(int v);
  int PosY() const { return Options.PosY; }
  void SetPosY(int v);
  TWatermarkPosition Position() const { return Options.PositionZone; }
  void SetPosition(TWatermarkPosition v);
  const TWatermarkFont& TextFont() const { return Options.TextFont; }
  void SetTextFont(const TWatermarkFont& v);
  TVxRenderOperation TextBlending() const { return Options.TextBlending; }
  void SetTextBlending(TVxRenderOperation v);
  int TextOpasity() const { return Options.TextOpasity; }
  void SetTextOpasity(int v);
  int TextBlur() const { return Options.TextBlur; }
  void SetTextBlur(int v);
  bool Shadow() const { return Options.Shadow; }
  void SetShadow(bool v);
  int ShadowOffsetX() const { return Options.SOffsetX; }
  void SetShadowOffsetX(int v);
  int ShadowOffsetY() const { return Options.SOffsetY; }
  void SetShadowOffsetY(int v);
  TColor ShadowColor() const { return Options.SColor; }
  void SetShadowColor(TColor v);
  TVxRenderOperation ShadowBlending() const { return Options.SBlending; }
  void SetShadowBlending(TVxRenderOperation v);
  int ShadowBlur() const { return Options.SBlur; }
  void SetShadowBlur(int v);
  int ShadowOpasity() const { return Options.SOpasity; }
  void SetShadowOpasity(int v);
  const std::string& LogoPath() const { return Options.LPath; }
  void SetLogoPath(const std::string& v);
  int LogoOpasity() const { return Options.LOpasity; }
  void SetLogoOpasity(int v);
  int LogoScale() const { return Options.LScale; }
  void SetLogoScale(int v);
  TVxRenderOperation LogoBlending() const { return Options.LBlending; }
  void SetLogoBlending(TVxRenderOperation v);
  TColor LinesColor() const { return Options.LinesColor; }
  void SetLinesColor(TColor v);
  int LinesOpasity() const { return Options.LinesOpasity; }
  void SetLinesOpasity(int v);
  int LinesEmptyCenterX() const { return Options.LinesECenterX; }
  void SetLinesEmptyCenterX(int v);
  int LinesEmptyCenterY() const { return Options.LinesECenterY; }
  void SetLinesEmptyCenterY(int v);
  int LinesThickness() const { return Options.LinesThickness; }
  void SetLinesThickness(int v);
  int LinesAngle() const { return Options.LinesAngle; }
  void SetLinesAngle(int v);
  TVxRenderOperation LinesBlending() const { return Options.LinesBlending; }
  void SetLinesBlending(TVxRenderOperation v);

  // Replaces the options and renders by kind (the layers keep their places).
  void SetWatermarkOptions(const TWatermarkOptions& WOptions);
  // After a new photo was loaded into the view: shows the layers, renders for MSize and places them.
  void RefreshWatermark(TImageSize MSize);
  // While the main layer is dragged: its position becomes a corner zone and offsets.
  void SetRealWatermarkXY();

 private:
  void ApplyLayerBlending();
  void PlaceLayers();
  void RenderByKind();
  void RenderText();
  void RenderLogo();
  void RenderLines();
  void SetMainLayer(int Opacity, TVxRenderOperation Blending);
  void PlaceShadow();

  int MainIndex = 0;
  int ShadowIndex = 0;
  views::TVxImageLayer* MainLayer = nullptr;
  views::TVxImageLayer* ShadowLayer = nullptr;
  TWatermarkOptions Options;
  TImageSize MainImageSize;
};

}  // namespace vx
