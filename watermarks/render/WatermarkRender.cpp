// Watermark geometry and the lettering, logo and lines bitmaps.
#include "watermarks/render/WatermarkRender.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "app/core/Additional.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/io/FormatDetection.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/enhance/Enhance.h"
#include "imaging/operations/resample/Resample.h"
#include "platform/gui/Graphics2D.h"

namespace vx {

namespace {

// Positions are kept well inside int: offsets from a file may be anything, and the renderer clips.
constexpr int64_t kPositionLimit = int64_t{1} << 30;

// Clamps to ±2^30 so that a sum of two clamped values still fits in an int. For example,
// 5,000,000,000 becomes 1,073,741,824.
int ClampPosition(int64_t v) {
  return static_cast<int>(std::clamp(v, -kPositionLimit, kPositionLimit));
}

// A mask of w x h levels in one block, top row first.
struct Mask {
  // One coverage byte per pixel, with a row stride equal to width. Row y starts at y * width.
  std::vector<uint8_t> levels;
  int width = 0;
  int height = 0;
};

// Leaves m untouched when the size is refused. On success the levels are sized by ImageBytes and
// zeroed, so a painter that draws nothing leaves full transparency.
bool MakeMask(Mask& m, int w, int h) {
  uint64_t bytes = 0;
  if (!ImagePixelsAllowed(w, h) || !ImageBytes(w, h, bytes)) {
    return false;
  }
  m.levels.assign(static_cast<size_t>(bytes), 0);
  m.width = w;
  m.height = h;
  return true;
}

// Copies the mask into Bitmap's alpha channel (made for it) and sets the channel's full flag.
bool MaskToAlpha(const Mask& m, TVxBitmap& Bitmap) {
  // The alpha channel must already exist at the mask's size: Allocate on the bitmap is what
  // provides it here.
  TVxBitmap* alpha = Bitmap.AlphaChannel();
  if (alpha == nullptr || alpha->Width() != m.width || alpha->Height() != m.height) {
    return false;
  }
  bool full = true;
  for (int y = 0; y < m.height; ++y) {
    uint8_t* row = alpha->GetScanLine(y);
    if (row == nullptr) {
      return false;
    }
    const uint8_t* src = m.levels.data() + static_cast<size_t>(y) * static_cast<size_t>(m.width);
    std::memcpy(row, src, static_cast<size_t>(m.width));
    // The full flag is worked out during the copy, so no second pass is needed. It ends true only
    // when every level of every row is 255.
    full = full && std::all_of(src, src + m.width, [](uint8_t v) { return v == 255; });
  }
  alpha->SetFull(full);
  return true;
}

// The alpha channel blurred by the image processor, as any grey image would be.
void BlurAlpha(TVxBitmap& Bitmap, int Tenths) {
  // Tenths of zero or less means no blur; 15 blurs with radius 1.5.
  if (Tenths <= 0 || !Bitmap.HasAlphaChannel()) {
    return;
  }
  TVxBitmap* alpha = Bitmap.AlphaChannel();
  // The blur works in place on the alpha bitmap and changes its levels, so the full flag is
  // recomputed afterwards.
  TImageProc::CreateFromBitmap(alpha)->Blur(Tenths / 10.0);
  alpha->SyncFull();
}

platform::Font2D FontOf(const TWatermarkFont& Font) {
  // FontStyleToGdiPlus gives bit flags read as 1 bold, 2 italic, 4 underline, 8 strikeout. For
  // example, 3 gives bold italic.
  const int style = FontStyleToGdiPlus(Font.Style);
  platform::Font2D f;
  f.Family = Font.Name;
  f.PixelSize = Font.Size;
  f.Bold = (style & 1) != 0;
  f.Italic = (style & 2) != 0;
  f.Underline = (style & 4) != 0;
  f.StrikeOut = (style & 8) != 0;
  return f;
}

// The lettering's box in whole pixels; false when it has none.
bool TextBox(const platform::TextLayout2D& Layout, int& Width, int& Height) {
  if (!Layout.Valid()) {
    return false;
  }
  // A box that rounds below one pixel (a width of 0.4 rounds to 0) or past int counts as no box.
  const int64_t w = Round(Layout.Width());
  const int64_t h = Round(Layout.Height());
  if (w < 1 || h < 1 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) {
    return false;
  }
  Width = static_cast<int>(w);
  Height = static_cast<int>(h);
  return true;
}

// Draws the glyph coverage into a mask, moves it into the alpha of a colour-filled bitmap, then
// blurs it. The shadow copies the already blurred lettering and is blurred again, so its alpha
// carries both blurs. RenderTextPart reproduces this by adding both reaches.
bool RenderText(const TWatermarkOptions& Options, TVxBitmap& Text, TVxBitmap* Shadow) {
  if (Options.Text.empty()) {
    return false;
  }
  platform::TextLayout2D layout(FontOf(Options.TextFont), Options.Text);
  int w = 0;
  int h = 0;
  // Checked before anything is allocated: a huge font with a long text is refused, not attempted.
  if (!TextBox(layout, w, h) || int64_t{w} * h > kWatermarkLayerPixels || !ImagePixelsAllowed(w, h)) {
    return false;
  }
  Mask mask;
  if (!MakeMask(mask, w, h)) {
    return false;
  }
  {
    // The block ends the painter before the levels are read. The stride equals the width, matching
    // Mask's layout.
    platform::Graphics2D g(mask.levels.data(), mask.width, mask.height, mask.width);
    if (!g.DrawText(layout, 0, 0, 255)) {
      return false;
    }
  }
  if (!Text.Allocate(mask.width, mask.height, vx24RGB)) {
    return false;
  }
  Text.Fill(Options.TextFont.Color);
  if (!MaskToAlpha(mask, Text)) {
    return false;
  }
  // The mask is released before blurring, which lowers the peak memory while the blur allocates.
  mask = Mask{};
  BlurAlpha(Text, Options.TextBlur);
  if (Options.Shadow && Shadow != nullptr) {
    Shadow->Assign(Text);
    // Assign's result is checked by its size and alpha channel, because a copy without them could
    // not be filled and blurred as a shadow.
    if (Shadow->Width() != Text.Width() || Shadow->Height() != Text.Height() || !Shadow->HasAlphaChannel()) {
      return false;
    }
    Shadow->Fill(Options.SColor);
    BlurAlpha(*Shadow, Options.SBlur);
  }
  return true;
}

// How far a blur of Tenths / 10 reaches: a pixel takes in this many neighbours on each side.
int BlurReach(int Tenths) {
  // The reach is half the kernel's weight count: a kernel of 7 weights reaches 3 pixels on each
  // side.
  if (Tenths <= 0) {
    return 0;
  }
  return static_cast<int>(BlurWeights(Tenths / 10.0).size() / 2);
}

bool RenderTextPart(const TWatermarkOptions& Options, TWatermarkPart Part, bool ShadowPart, TVxBitmap& Out) {
  if (Options.Text.empty()) {
    return false;
  }
  platform::TextLayout2D layout(FontOf(Options.TextFont), Options.Text);
  int w = 0;
  int h = 0;
  if (!TextBox(layout, w, h)) {
    return false;
  }
  // Clips the asked part to the lettering box [0, w) x [0, h). For example, X = -5 with Width 20
  // on w = 10 gives x0 = 0 and x1 = 10.
  const int64_t x0 = std::max<int64_t>(Part.X, 0);
  const int64_t y0 = std::max<int64_t>(Part.Y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{Part.X} + Part.Width, w);
  const int64_t y1 = std::min<int64_t>(int64_t{Part.Y} + Part.Height, h);
  if (x0 >= x1 || y0 >= y1) {
    return false;
  }
  // The glyphs are drawn and blurred over the part widened by what the blurs take in from around it;
  // the edges of that wider area are cut away again, so what is kept is what the whole bitmap holds.
  const int reach = BlurReach(Options.TextBlur) + (ShadowPart ? BlurReach(Options.SBlur) : 0);
  // The widened area is clipped to the box again. For example, x0 = 100, x1 = 150, reach 4 and w =
  // 150 give rx0 = 96 and rw = 54.
  const int rx0 = static_cast<int>(std::max<int64_t>(x0 - reach, 0));
  const int ry0 = static_cast<int>(std::max<int64_t>(y0 - reach, 0));
  const int rw = static_cast<int>(std::min<int64_t>(x1 + reach, w) - rx0);
  const int rh = static_cast<int>(std::min<int64_t>(y1 + reach, h) - ry0);
  Mask mask;
  if (!MakeMask(mask, rw, rh)) {
    return false;
  }
  {
    // rx0 and ry0 place this area inside the lettering box, so the glyphs land where they would in
    // the whole bitmap.
    platform::Graphics2D g(mask.levels.data(), rw, rh, rw, rx0, ry0);
    if (!g.DrawText(layout, 0, 0, 255)) {
      return false;
    }
  }
  TVxBitmap area;
  if (!area.Allocate(rw, rh, vx24RGB)) {
    return false;
  }
  area.Fill(ShadowPart ? Options.SColor : Options.TextFont.Color);
  if (!MaskToAlpha(mask, area)) {
    return false;
  }
  mask = Mask{};
  // The blurs run in the same order as RenderText (text blur, then shadow blur), so the kept
  // pixels match the whole bitmap's.
  BlurAlpha(area, Options.TextBlur);
  if (ShadowPart) {
    BlurAlpha(area, Options.SBlur);
  }
  const int ow = static_cast<int>(x1 - x0);
  const int oh = static_cast<int>(y1 - y0);
  if (!Out.Allocate(ow, oh, vx24RGB)) {
    return false;
  }
  TVxBitmap* from = area.AlphaChannel();
  TVxBitmap* to = Out.AlphaChannel();
  if (from == nullptr || to == nullptr || to->Width() != ow || to->Height() != oh) {
    return false;
  }
  // Colour rows hold 3 bytes a pixel and alpha rows 1, so the same column offset dx is scaled by 3
  // for the colour copy only.
  const size_t dx = static_cast<size_t>(x0 - rx0);
  for (int y = 0; y < oh; ++y) {
    const int sy = static_cast<int>(y0 - ry0) + y;
    const uint8_t* c = area.GetScanLine(sy);
    const uint8_t* a = from->GetScanLine(sy);
    uint8_t* oc = Out.GetScanLine(y);
    uint8_t* oa = to->GetScanLine(y);
    if (c == nullptr || a == nullptr || oc == nullptr || oa == nullptr) {
      return false;
    }
    std::memcpy(oc, c + 3 * dx, static_cast<size_t>(ow) * 3);
    std::memcpy(oa, a + dx, static_cast<size_t>(ow));
  }
  to->SyncFull();
  return true;
}

}  // namespace

int ClampOpacity(int Opacity) {
  // 256 is kept as a distinct, fully opaque value. For example, -7 becomes 0 and 300 becomes 256.
  return std::clamp(Opacity, 0, 256);
}

int OpacityTransparency(int Opacity) {
  return std::min(ClampOpacity(Opacity), 255);
}

TVxRenderOperation ValidBlending(TVxRenderOperation Operation) {
  const int n = static_cast<int>(Operation);
  // The ordinal is tested as an int, so a value read from a file outside 0 ..
  // kRenderOperationCount - 1 falls back to vxlNormal.
  return n >= 0 && n < kRenderOperationCount ? Operation : vxlNormal;
}

int ShiftPosition(int Pos, int Offset) {
  // The addition is done in int64, so INT_MAX + 10 clamps to 2^30 instead of overflowing.
  return ClampPosition(int64_t{Pos} + Offset);
}

// Right and bottom zones measure the offset from the far edge to the bitmap's far edge. For
// example, W = 1000, w = 200 and PosX = 10 with wpRightTop give x = 790. The centre zone ignores
// the offsets, and any other zone value keeps them as a left-top position.
TWatermarkXY WatermarkOrigin(const TWatermarkOptions& Options, int W, int H, int w, int h) {
  const int64_t px = Options.PosX;
  const int64_t py = Options.PosY;
  int64_t x = px;
  int64_t y = py;
  switch (Options.PositionZone) {
    case wpLeftTop:
      break;
    case wpRightTop:
      x = int64_t{W} - px - w;
      break;
    case wpLeftBottom:
      y = int64_t{H} - py - h;
      break;
    case wpRightBottom:
      x = int64_t{W} - px - w;
      y = int64_t{H} - py - h;
      break;
    case wpCenter:
      x = W / 2 - w / 2;
      y = H / 2 - h / 2;
      break;
  }
  return TWatermarkXY{ClampPosition(x), ClampPosition(y)};
}

bool SetRealWatermarkXY(TWatermarkOptions& Options, int W, int H, int x, int y, int w, int h) {
  // The top zone is chosen when the bitmap's top edge is on or above the vertical centre. dL and
  // dR are the distances from the centre to the bitmap's left and right edges.
  const int64_t cx = W / 2;
  const int64_t cy = H / 2;
  const bool top = cy >= y;
  const int64_t dL = cx - x;
  const int64_t dR = cx - (int64_t{x} + w);
  bool left = false;
  // Both distances positive means the bitmap lies wholly left of the centre; both negative means
  // wholly right. When it straddles the centre, it counts as left if its own middle is left of the
  // centre. For example, W = 1000, x = 300 and w = 300 give dL = 200 and dR = -100; 150 < 200, so
  // it is left. An edge exactly on the centre gives a zero and returns false before Options is
  // touched.
  if (dL > 0 && dR > 0) {
    left = true;
  } else if (dL < 0 && dR < 0) {
    left = false;
  } else if (dL > 0 && dR < 0) {
    left = w / 2 < dL;
  } else {
    return false;
  }
  if (top) {
    Options.PositionZone = left ? wpLeftTop : wpRightTop;
  } else {
    Options.PositionZone = left ? wpLeftBottom : wpRightBottom;
  }
  // Right and bottom offsets are measured back from the far edge. For example, W = 1000, x = 600
  // and w = 200 give PosX = 200.
  Options.PosX = ClampPosition(left ? int64_t{x} : int64_t{W} - (int64_t{w} + x));
  Options.PosY = ClampPosition(top ? int64_t{y} : int64_t{H} - (int64_t{h} + y));
  return true;
}

// LinesAngle is a percentage. When it is 0 or more, both lines run from the top row to row H - 1,
// starting a% in from the left and right edges and crossing. When negative, they run from the left
// edge to the right edge at |a|% down from the top and bottom.
TWatermarkLinesGeometry WatermarkLinesGeometry(const TWatermarkOptions& Options, int W, int H) {
  TWatermarkLinesGeometry g;
  // A percentage past 100 would only push the ends off the photo; keep the arithmetic bounded.
  const double a = std::clamp(Options.LinesAngle, -100000, 100000);
  const int d = std::clamp(Options.LinesThickness, 0, 1 << 24) / 2;
  int x1, y1, x2, y2, x3, y3, x4, y4;
  if (a >= 0) {
    // For example, W = 1000 and a = 20 give x1 = x4 = 200 and x2 = x3 = 800.
    x1 = ClampPosition(Round(a / 100 * W));
    y1 = 0;
    x2 = ClampPosition(Round(W - a / 100 * W));
    y2 = H - 1;
    x3 = ClampPosition(Round(W - a / 100 * W));
    y3 = 0;
    x4 = ClampPosition(Round(a / 100 * W));
    y4 = H - 1;
  } else {
    const double b = -a;
    x1 = 0;
    y1 = ClampPosition(Round(b / 100 * H));
    x2 = W;
    y2 = ClampPosition(Round(H - b / 100 * H));
    x3 = W;
    y3 = ClampPosition(Round(b / 100 * H));
    x4 = 0;
    y4 = ClampPosition(Round(H - b / 100 * H));
  }
  // Each end moves outward by half the thickness along both axes, so the stroke covers the
  // corners. For example, thickness 10 gives d = 5, X1 = 195 and Y1 = -5.
  g.X1 = x1 - d;
  g.Y1 = y1 - d;
  g.X2 = x2 + d;
  g.Y2 = y2 + d;
  g.X3 = x3 + d;
  g.Y3 = y3 - d;
  g.X4 = x4 - d;
  g.Y4 = y4 + d;
  // Either percentage being non-zero makes an empty centre. For example, W = 1000 with
  // LinesECenterX = 30 gives cw = 300, Left = 350 and Right = 650.
  g.EmptyCenter = Options.LinesECenterX != 0 || Options.LinesECenterY != 0;
  if (g.EmptyCenter) {
    const int cw = ClampPosition(Round(static_cast<double>(W) * Options.LinesECenterX / 100));
    const int ch = ClampPosition(Round(static_cast<double>(H) * Options.LinesECenterY / 100));
    g.Left = W / 2 - cw / 2;
    g.Top = H / 2 - ch / 2;
    g.Right = W / 2 + cw / 2;
    g.Bottom = H / 2 + ch / 2;
  }
  return g;
}

TWatermarkPart VisiblePart(TWatermarkXY At, int Width, int Height, int W, int H) {
  // The bounds are in the bitmap's own coordinates. For example, At.X = -50, Width = 200 and W =
  // 100 give x0 = 50 and x1 = 150, a part 100 wide. No overlap returns an all-zero, Empty part.
  const int64_t x0 = std::max<int64_t>(0, -int64_t{At.X});
  const int64_t y0 = std::max<int64_t>(0, -int64_t{At.Y});
  const int64_t x1 = std::min<int64_t>(Width, int64_t{W} - At.X);
  const int64_t y1 = std::min<int64_t>(Height, int64_t{H} - At.Y);
  if (x0 >= x1 || y0 >= y1) {
    return {};
  }
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

bool MeasureWatermarkText(const TWatermarkOptions& Options, int& Width, int& Height) {
  if (Options.Text.empty()) {
    return false;
  }
  // Any exception from building the layout is reported as no box.
  try {
    platform::TextLayout2D layout(FontOf(Options.TextFont), Options.Text);
    return TextBox(layout, Width, Height);
  } catch (...) {
    return false;
  }
}

bool RenderWatermarkTextPart(const TWatermarkOptions& Options, TWatermarkPart Part, bool ShadowPart,
                             TVxBitmap& Out) {
  bool ok = false;
  try {
    ok = RenderTextPart(Options, Part, ShadowPart, Out);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // The bitmap is freed on every failure, so a false never leaves a partial part behind.
    Out.FreeImage();
  }
  return ok;
}

bool MeasureWatermarkLogo(const TWatermarkOptions& Options, int64_t& Width, int64_t& Height,
                          int64_t& ScaledWidth, int64_t& ScaledHeight) {
  // The outputs are zeroed first, so every false return leaves all four at 0.
  Width = Height = ScaledWidth = ScaledHeight = 0;
  std::error_code ec;
  if (Options.LPath.empty() || !std::filesystem::is_regular_file(Options.LPath, ec)) {
    return false;
  }
  try {
    TVxWideFileStream stream(Options.LPath, fmOpenRead | fmShareDenyWrite);
    // Only the header is read. A format of 0 means the stream was not recognised.
    const int format = DetectStreamFormat(stream);
    if (format == 0) {
      return false;
    }
    TImageIO io;
    io.ParamsFromStreamFormat(stream, format);
    if (io.Aborting()) {
      return false;
    }
    Width = io.Params().Width();
    Height = io.Params().Height();
  } catch (...) {
    return false;
  }
  if (Width < 1 || Height < 1) {
    return false;
  }
  ScaledWidth = Width;
  ScaledHeight = Height;
  if (Options.LScale != 100) {
    // For example, 400 x 300 at LScale 50 gives ScaledWidth 200. A height of -1 leaves the height
    // to CalcResampleSize, the same call RenderWatermarkLogo makes, so the measured and rendered
    // sizes agree.
    ScaledWidth = Round(static_cast<double>(Width) * Options.LScale / 100);
    if (ScaledWidth >= 1 && ScaledWidth <= std::numeric_limits<int>::max() &&
        Width <= std::numeric_limits<int>::max() && Height <= std::numeric_limits<int>::max()) {
      int w = static_cast<int>(ScaledWidth);
      int h = -1;
      CalcResampleSize(w, h, static_cast<int>(Width), static_cast<int>(Height), false);
      ScaledHeight = h;
    } else {
      // Sizes past int cannot go through CalcResampleSize. A plain proportional height is enough
      // here, because such sizes are refused against kWatermarkLayerPixels anyway.
      ScaledHeight =
          Round(static_cast<double>(Height) * static_cast<double>(ScaledWidth) / static_cast<double>(Width));
    }
  }
  return true;
}

bool RenderWatermarkText(const TWatermarkOptions& Options, TVxBitmap& Text, TVxBitmap* Shadow) {
  bool ok = false;
  try {
    ok = RenderText(Options, Text, Shadow);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    Text.FreeImage();
    if (Shadow != nullptr) {
      Shadow->FreeImage();
    }
  }
  return ok;
}

bool RenderWatermarkLogo(const TWatermarkOptions& Options, TVxBitmap& Logo) {
  // The logo is freed first, so every false return leaves it empty.
  Logo.FreeImage();
  std::error_code ec;
  // Only a regular file: a FIFO or a device named in a shared template would block the reader.
  if (Options.LPath.empty() || !std::filesystem::is_regular_file(Options.LPath, ec)) {
    return false;
  }
  int64_t sw = 0, sh = 0, nw = 0, nh = 0;
  // Measured from the header first: a logo of hundreds of megapixels, or one scaled up to that, is
  // never decoded.
  if (!MeasureWatermarkLogo(Options, sw, sh, nw, nh) || sw * sh > kWatermarkLayerPixels || nw < 1 || nh < 1 ||
      nw > kWatermarkLayerPixels || nh > kWatermarkLayerPixels || nw * nh > kWatermarkLayerPixels) {
    return false;
  }
  try {
    auto io = TImageIO::CreateFromBitmap(&Logo);
    io->LoadFromFile(Options.LPath);
    if (io->Aborting() || Logo.IsEmpty()) {
      Logo.FreeImage();
      return false;
    }
  } catch (...) {
    Logo.FreeImage();
    return false;
  }
  if (Options.LScale != 100) {
    // The scaled width is taken from the decoded bitmap's width.
    const int64_t nw = Round(static_cast<double>(Logo.Width()) * Options.LScale / 100);
    if (nw < 1 || nw > std::numeric_limits<int>::max()) {
      Logo.FreeImage();
      return false;
    }
    int w = static_cast<int>(nw);
    int h = -1;
    CalcResampleSize(w, h, Logo.Width(), Logo.Height(), false);
    uint64_t bytes = 0;
    // The scaled logo and its alpha channel are checked before the resampler allocates them.
    if (!ImagePixelsAllowed(w, h) || !ImageBytes(int64_t{w} * 8, h, bytes)) {
      Logo.FreeImage();
      return false;
    }
    TImageProc::CreateFromBitmap(&Logo)->Resample(w, -1, rfLanczos3, false);
    if (Logo.Width() != w || Logo.Height() != h) {
      // The resampler could not have its buffers: an unscaled logo would be the wrong watermark.
      Logo.FreeImage();
      return false;
    }
  }
  return true;
}

bool DrawWatermarkLinesBands(const TWatermarkOptions& Options, int W, int H, const TLinesBand& Band) {
  return DrawWatermarkLinesRows(Options, W, H, 0, H, Band);
}

bool DrawWatermarkLinesRows(const TWatermarkOptions& Options, int W, int H, int First, int End,
                            const TLinesBand& Band) {
  // A First that is not a multiple of kLinesBandRows would start bands at other rows than
  // DrawWatermarkLinesBands does.
  if (!ImagePixelsAllowed(W, H) || First < 0 || First % kLinesBandRows != 0) {
    return false;
  }
  const TWatermarkLinesGeometry g = WatermarkLinesGeometry(Options, W, H);
  const double t = std::clamp(Options.LinesThickness, 0, 1 << 24);
  // Short bands: they stay in the cache while drawn and used, and the painter fills the few spans of
  // each on this thread instead of handing them to its own pool, which costs more than it saves here
  // and would crowd the save threads.
  const int rows = std::min(kLinesBandRows, H);
  // One band buffer of W x rows is reused for every band. A photo shorter than 8 rows gets a
  // single band of H rows.
  Mask band;
  if (!MakeMask(band, W, rows)) {
    return false;
  }
  End = std::min(End, H);
  for (int top = First; top < End; top += rows) {
    const int n = std::min(rows, End - top);
    // The band is cleared each time, so the last band's levels do not carry into the next.
    std::fill(band.levels.begin(), band.levels.end(), uint8_t{0});
    // The painter covers n rows whose first row is photo row top, so each band draws its slice of
    // the same two lines.
    platform::Graphics2D gr(band.levels.data(), W, n, W, 0, top);
    bool ok = gr.DrawLine(g.X1, g.Y1, g.X2, g.Y2, t, 255) && gr.DrawLine(g.X3, g.Y3, g.X4, g.Y4, t, 255);
    if (ok && g.EmptyCenter) {
      // The empty centre is filled with 0 after the lines, erasing them there.
      ok = gr.FillRect(g.Left, g.Top, g.Right - g.Left, g.Bottom - g.Top, 0);
    }
    if (!ok) {
      return false;
    }
    if (!Band(top, n, band.levels.data())) {
      // Band answering false stops early, but the call still returns true.
      break;
    }
  }
  return true;
}

bool RenderWatermarkLinesMask(const TWatermarkOptions& Options, int W, int H, std::vector<uint8_t>& Levels) {
  Levels.clear();
  try {
    Mask mask;
    if (!MakeMask(mask, W, H)) {
      return false;
    }
    // Each band is copied into the whole mask at row Top. Only allocation failure is caught.
    const bool ok = DrawWatermarkLinesBands(Options, W, H, [&](int Top, int Rows, const uint8_t* Band) {
      std::memcpy(mask.levels.data() + static_cast<size_t>(Top) * static_cast<size_t>(W), Band,
                  static_cast<size_t>(Rows) * static_cast<size_t>(W));
      return true;
    });
    if (!ok) {
      return false;
    }
    Levels = std::move(mask.levels);
  } catch (const std::bad_alloc&) {
    Levels.clear();
    return false;
  }
  return true;
}

bool RenderWatermarkLines(const TWatermarkOptions& Options, int W, int H, TVxBitmap& Lines) {
  Lines.FreeImage();
  try {
    if (!ImagePixelsAllowed(W, H) || !Lines.Allocate(W, H, vx24RGB)) {
      return false;
    }
    Lines.Fill(Options.LinesColor);
    TVxBitmap* alpha = Lines.AlphaChannel();
    if (alpha == nullptr || alpha->Width() != W || alpha->Height() != H) {
      Lines.FreeImage();
      return false;
    }
    bool full = true;
    bool rowsOk = true;
    // A Band that answers false only stops the drawing, and the drawing still returns true. rowsOk
    // is what tells a missing alpha row apart from that stop.
    const bool ok = DrawWatermarkLinesBands(Options, W, H, [&](int Top, int Rows, const uint8_t* Band) {
      for (int y = 0; y < Rows; ++y) {
        const uint8_t* src = Band + static_cast<size_t>(y) * static_cast<size_t>(W);
        uint8_t* row = alpha->GetScanLine(Top + y);
        if (row == nullptr) {
          rowsOk = false;
          return false;
        }
        std::memcpy(row, src, static_cast<size_t>(W));
        full = full && std::all_of(src, src + W, [](uint8_t v) { return v == 255; });
      }
      return true;
    });
    if (!ok || !rowsOk) {
      Lines.FreeImage();
      return false;
    }
    // The full flag is true only when every level of every band is 255.
    alpha->SetFull(full);
  } catch (const std::bad_alloc&) {
    Lines.FreeImage();
    return false;
  }
  return true;
}

}  // namespace vx
