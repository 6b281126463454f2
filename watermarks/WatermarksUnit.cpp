// The watermark object: options in, view layers rendered, placed and dragged.
#include "watermarks/WatermarksUnit.h"

#include <filesystem>

#include "watermarks/render/WatermarkRender.h"

namespace vx {

// SetWatermarkOptions assigns Options to itself and renders. Rendering must come before
// ApplyLayerBlending, because placement uses the rendered layer's width and height.
TWatermark::TWatermark(int MIndex, int SIndex, const TWatermarkOptions& WOptions, TImageSize MSize,
                       views::TVxImageLayer* MLayer, views::TVxImageLayer* SLayer)
    : MainIndex(MIndex),
      ShadowIndex(SIndex),
      MainLayer(MLayer),
      ShadowLayer(SLayer),
      Options(WOptions),
      MainImageSize(MSize) {
  SetWatermarkOptions(Options);
  ApplyLayerBlending();
}

TWatermark::TWatermark(int MIndex, const TWatermarkOptions& WOptions, TImageSize MSize,
                       views::TVxImageLayer* MLayer)
    : MainIndex(MIndex), MainLayer(MLayer), Options(WOptions), MainImageSize(MSize) {
  // The same order as the two-layer constructor: render first, then blending, opacity and
  // placement.
  SetWatermarkOptions(Options);
  ApplyLayerBlending();
}

std::string TWatermark::Name() const {
  switch (Options.WatermarkType) {
    case wtText:
      // Row names: the text itself, or a placeholder when it is empty.
      return Options.Text.empty() ? "[No Text]" : Options.Text;
    case wtLogo:
      return Options.LPath.empty() ? "[No Image File]"
                                   : std::filesystem::path(Options.LPath).filename().string();
    case wtLines:
      return "Lines";
    default:
      return {};
  }
}

void TWatermark::SetWatermarkOptions(const TWatermarkOptions& WOptions) {
  Options = WOptions;
  RenderByKind();
}

void TWatermark::RefreshWatermark(TImageSize MSize) {
  // This undoes BeforeRefresh. The shadow is shown only for a text watermark whose shadow is on;
  // rendering below may hide the layers again.
  if (Options.WatermarkType == wtText && Options.Shadow && ShadowLayer != nullptr) {
    ShadowLayer->SetVisible(true);
  }
  if (MainLayer != nullptr) {
    MainLayer->SetVisible(true);
  }
  MainImageSize = MSize;
  // The new photo size must be set before rendering, since the lines and the placement use it.
  SetWatermarkOptions(Options);
  ApplyLayerBlending();
}

void TWatermark::SetRealWatermarkXY() {
  if (MainLayer == nullptr) {
    return;
  }
  // The layer's position and size, with the photo size, go to vx::SetRealWatermarkXY so the stored
  // position follows the drag.
  vx::SetRealWatermarkXY(Options, MainImageSize.Width, MainImageSize.Height, MainLayer->PosX(),
                         MainLayer->PosY(), MainLayer->Width(), MainLayer->Height());
  if (Options.WatermarkType == wtText) {
    // The shadow keeps its offset from the lettering while it is dragged.
    PlaceShadow();
  }
}

void TWatermark::RenderByKind() {
  switch (Options.WatermarkType) {
    case wtText:
      RenderText();
      break;
    case wtLogo:
      RenderLogo();
      break;
    case wtLines:
      RenderLines();
      break;
    default:
      break;
  }
}

void TWatermark::SetMainLayer(int Opacity, TVxRenderOperation Blending) {
  if (MainLayer != nullptr) {
    // Blending is passed through ValidBlending, and opacity becomes the layer's transparency.
    MainLayer->SetRenderOperation(ValidBlending(Blending));
    MainLayer->SetTransparency(OpacityTransparency(Opacity));
  }
}

void TWatermark::ApplyLayerBlending() {
  switch (Options.WatermarkType) {
    case wtText:
      SetMainLayer(Options.TextOpasity, Options.TextBlending);
      if (ShadowLayer != nullptr) {
        ShadowLayer->SetRenderOperation(ValidBlending(Options.SBlending));
        ShadowLayer->SetTransparency(OpacityTransparency(Options.SOpasity));
      }
      PlaceLayers();
      break;
    case wtLogo:
      SetMainLayer(Options.LOpasity, Options.LBlending);
      PlaceLayers();
      break;
    case wtLines:
      SetMainLayer(Options.LinesOpasity, Options.LinesBlending);
      if (MainLayer != nullptr) {
        // Lines are pinned at the photo's origin instead of being placed by zone.
        MainLayer->SetPos(0, 0);
      }
      break;
    default:
      break;
  }
}

void TWatermark::PlaceShadow() {
  if (ShadowLayer != nullptr && MainLayer != nullptr) {
    // The shadow's position is the main layer's position shifted by the shadow offsets.
    ShadowLayer->SetPos(ShiftPosition(MainLayer->PosX(), Options.SOffsetX),
                        ShiftPosition(MainLayer->PosY(), Options.SOffsetY));
  }
}

void TWatermark::PlaceLayers() {
  const TWatermarkType kind = Options.WatermarkType;
  if (MainLayer == nullptr || (kind != wtText && kind != wtLogo && kind != wtLines)) {
    return;
  }
  // The origin depends on the zone, the offsets, the photo size and the rendered layer size. This
  // is why a change of size needs a new placement.
  const TWatermarkXY at = WatermarkOrigin(Options, MainImageSize.Width, MainImageSize.Height,
                                          MainLayer->Width(), MainLayer->Height());
  MainLayer->SetPos(at.X, at.Y);
  // The shadow is placed only while it is on; SetShadow places it when it is switched on.
  if (kind == wtText && Options.Shadow) {
    PlaceShadow();
  }
}

void TWatermark::RenderText() {
  if (MainLayer == nullptr) {
    return;
  }
  auto hideBoth = [&] {
    MainLayer->SetVisible(false);
    if (ShadowLayer != nullptr) {
      ShadowLayer->SetVisible(false);
    }
  };
  // Empty text hides both layers and renders nothing.
  if (Options.Text.empty()) {
    hideBoth();
    return;
  }
  MainLayer->SetVisible(true);
  const bool shadow = Options.Shadow && ShadowLayer != nullptr;
  if (shadow) {
    ShadowLayer->SetVisible(true);
  }
  // A null shadow bitmap means only the lettering is drawn. A failed render hides both layers
  // instead of showing stale pixels.
  if (!RenderWatermarkText(Options, MainLayer->Bitmap(), shadow ? &ShadowLayer->Bitmap() : nullptr)) {
    hideBoth();
  }
}

void TWatermark::RenderLogo() {
  if (MainLayer == nullptr) {
    return;
  }
  // A logo that is missing, does not load or cannot be scaled is hidden rather than shown wrong.
  MainLayer->SetVisible(RenderWatermarkLogo(Options, MainLayer->Bitmap()));
}

void TWatermark::RenderLines() {
  if (MainLayer == nullptr) {
    return;
  }
  // The lines bitmap is rendered against the photo size. A failed render hides the layer.
  MainLayer->SetVisible(
      RenderWatermarkLines(Options, MainImageSize.Width, MainImageSize.Height, MainLayer->Bitmap()));
}

void TWatermark::SetText(const std::string& v) {
  Options.Text = v;
  // New text changes the layer size, so the watermark is rendered first and then placed again from
  // the new size.
  RenderByKind();
  PlaceLayers();
}

void TWatermark::SetPosX(int v) {
  // Only placement changes; the bitmap stays.
  Options.PosX = v;
  PlaceLayers();
}

void TWatermark::SetPosY(int v) {
  Options.PosY = v;
  PlaceLayers();
}

void TWatermark::SetPosition(TWatermarkPosition v) {
  Options.PositionZone = v;
  PlaceLayers();
}

void TWatermark::SetTextFont(const TWatermarkFont& v) {
  Options.TextFont = v;
  // The font changes the rendered size, so render and placement run in the same order as for the
  // text.
  RenderByKind();
  PlaceLayers();
}

// The blending and opacity setters touch a layer only for their own kind: the lines' opacity must not
// change a text's layer.
void TWatermark::SetTextBlending(TVxRenderOperation v) {
  Options.TextBlending = v;
  if (Options.WatermarkType == wtText && MainLayer != nullptr) {
    MainLayer->SetRenderOperation(ValidBlending(v));
  }
}

void TWatermark::SetTextOpasity(int v) {
  Options.TextOpasity = v;
  if (Options.WatermarkType == wtText && MainLayer != nullptr) {
    MainLayer->SetTransparency(OpacityTransparency(v));
  }
}

void TWatermark::SetTextBlur(int v) {
  // Blur is drawn into the bitmap rather than set on the layer, so it needs a full text render.
  Options.TextBlur = v;
  if (Options.WatermarkType == wtText) {
    RenderText();
  }
}

void TWatermark::SetShadow(bool v) {
  Options.Shadow = v;
  if (Options.WatermarkType != wtText) {
    return;
  }
  if (ShadowLayer != nullptr) {
    ShadowLayer->SetVisible(v);
  }
  RenderText();
  // The shadow was not placed while it was off: it joins the lettering where that is now.
  if (v) {
    PlaceShadow();
  }
}

void TWatermark::SetShadowOffsetX(int v) {
  // Only the shadow moves, along one axis relative to the lettering; nothing is re-rendered.
  Options.SOffsetX = v;
  if (Options.WatermarkType == wtText && ShadowLayer != nullptr && MainLayer != nullptr) {
    ShadowLayer->SetPosX(ShiftPosition(MainLayer->PosX(), v));
  }
}

void TWatermark::SetShadowOffsetY(int v) {
  Options.SOffsetY = v;
  if (Options.WatermarkType == wtText && ShadowLayer != nullptr && MainLayer != nullptr) {
    ShadowLayer->SetPosY(ShiftPosition(MainLayer->PosY(), v));
  }
}

void TWatermark::SetShadowColor(TColor v) {
  // The shadow is drawn by the same text render, so a colour change re-renders both bitmaps.
  Options.SColor = v;
  if (Options.WatermarkType == wtText) {
    RenderText();
  }
}

void TWatermark::SetShadowBlending(TVxRenderOperation v) {
  Options.SBlending = v;
  if (Options.WatermarkType == wtText && ShadowLayer != nullptr) {
    ShadowLayer->SetRenderOperation(ValidBlending(v));
  }
}

void TWatermark::SetShadowBlur(int v) {
  Options.SBlur = v;
  if (Options.WatermarkType == wtText) {
    RenderText();
  }
}

void TWatermark::SetShadowOpasity(int v) {
  Options.SOpasity = v;
  if (Options.WatermarkType == wtText && ShadowLayer != nullptr) {
    ShadowLayer->SetTransparency(OpacityTransparency(v));
  }
}

void TWatermark::SetLogoPath(const std::string& v) {
  // A new picture changes the layer size, so it is rendered and then placed.
  Options.LPath = v;
  if (Options.WatermarkType == wtLogo) {
    RenderLogo();
    PlaceLayers();
  }
}

void TWatermark::SetLogoOpasity(int v) {
  Options.LOpasity = v;
  if (Options.WatermarkType == wtLogo && MainLayer != nullptr) {
    MainLayer->SetTransparency(OpacityTransparency(v));
  }
}

void TWatermark::SetLogoScale(int v) {
  // Scale changes the layer size, so it is rendered and then placed, like the path.
  Options.LScale = v;
  if (Options.WatermarkType == wtLogo) {
    RenderLogo();
    PlaceLayers();
  }
}

void TWatermark::SetLogoBlending(TVxRenderOperation v) {
  Options.LBlending = v;
  if (Options.WatermarkType == wtLogo && MainLayer != nullptr) {
    MainLayer->SetRenderOperation(ValidBlending(v));
  }
}

void TWatermark::SetLinesColor(TColor v) {
  // Lines setters only re-render. The layer stays at 0,0, so no placement is needed.
  Options.LinesColor = v;
  if (Options.WatermarkType == wtLines) {
    RenderLines();
  }
}

void TWatermark::SetLinesOpasity(int v) {
  Options.LinesOpasity = v;
  if (Options.WatermarkType == wtLines && MainLayer != nullptr) {
    MainLayer->SetTransparency(OpacityTransparency(v));
  }
}

void TWatermark::SetLinesEmptyCenterX(int v) {
  Options.LinesECenterX = v;
  if (Options.WatermarkType == wtLines) {
    RenderLines();
  }
}

void TWatermark::SetLinesEmptyCenterY(int v) {
  Options.LinesECenterY = v;
  if (Options.WatermarkType == wtLines) {
    RenderLines();
  }
}

void TWatermark::SetLinesThickness(int v) {
  Options.LinesThickness = v;
  if (Options.WatermarkType == wtLines) {
    RenderLines();
  }
}

void TWatermark::SetLinesAngle(int v) {
  // The angle is drawn into the bitmap, so the lines are re-rendered.
  Options.LinesAngle = v;
  if (Options.WatermarkType == wtLines) {
    RenderLines();
  }
}

void TWatermark::SetLinesBlending(TVxRenderOperation v) {
  Options.LinesBlending = v;
  if (Options.WatermarkType == wtLines && MainLayer != nullptr) {
    MainLayer->SetRenderOperation(ValidBlending(v));
  }
}

}  // namespace vx
