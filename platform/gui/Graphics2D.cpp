// QPainter on a QImage wrapped around the caller's rows; text through one QTextLayout.
#include "platform/gui/Graphics2D.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vx::platform {

struct TextLayout2D::Impl {
  QFont font;
  QTextLayout layout;
  bool valid = false;
  double width = 0;
  double height = 0;
  // Where the layout's origin lies inside the box.
  double originX = 0;
  double originY = 0;
};

TextLayout2D::TextLayout2D(const Font2D& Font, const std::string& Text) : d_(std::make_unique<Impl>()) {
  // Fonts exist only inside a GUI application; without one Qt would end the process.
  if (Text.empty() || Font.PixelSize < 1 ||
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return;
  }
  QFont f(QString::fromStdString(Font.Family));
  f.setPixelSize(Font.PixelSize);
  f.setBold(Font.Bold);
  f.setItalic(Font.Italic);
  f.setUnderline(Font.Underline);
  f.setStrikeOut(Font.StrikeOut);
  // Glyph outlines that do not bend to the pixel grid scale with the size and look the same at any
  // position, on every machine with the same font files.
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  d_->font = f;
  d_->layout.setText(QString::fromStdString(Text));
  d_->layout.setFont(f);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  d_->layout.setTextOption(option);
  d_->layout.beginLayout();
  QTextLine line = d_->layout.createLine();
  if (!line.isValid()) {
    d_->layout.endLayout();
    return;
  }
  line.setLeadingIncluded(false);
  line.setLineWidth(1e9);
  line.setPosition(QPointF(0, 0));
  d_->layout.endLayout();

  const double advance = line.naturalTextWidth();
  // The baseline sits on a whole pixel, ascent and descent rounded up: horizontal strokes stay crisp
  // and the box is the same wherever the string is drawn.
  const double baseline = std::ceil(line.ascent());
  const double shiftY = baseline - line.ascent();
  const double lineHeight = baseline + std::ceil(line.descent());
  // Ink of the glyphs, relative to the box's top-left.
  QRectF ink;
  for (const QGlyphRun& run : d_->layout.glyphRuns()) {
    ink = ink.united(run.boundingRect());
  }
  ink.translate(0, shiftY);
  const double left = std::min(0.0, ink.isNull() ? 0.0 : ink.left());
  const double top = std::min(0.0, ink.isNull() ? 0.0 : ink.top());
  const double right = std::max(advance, ink.isNull() ? 0.0 : ink.right());
  const double bottom = std::max(lineHeight, ink.isNull() ? 0.0 : ink.bottom());
  d_->originX = -left;
  d_->originY = shiftY - top;
  d_->width = right - left;
  d_->height = bottom - top;
  d_->valid = std::isfinite(d_->width) && std::isfinite(d_->height) && d_->width > 0 && d_->height > 0;
}

TextLayout2D::~TextLayout2D() = default;

bool TextLayout2D::Valid() const {
  return d_->valid;
}
double TextLayout2D::Width() const {
  return d_->valid ? d_->width : 0;
}
double TextLayout2D::Height() const {
  return d_->valid ? d_->height : 0;
}

struct Graphics2D::Impl {
  QImage image;
  int originX = 0;
  int originY = 0;
};

Graphics2D::Graphics2D(uint8_t* Bits, int Width, int Height, int64_t Stride, int OriginX, int OriginY)
    : d_(std::make_unique<Impl>()) {
  d_->originX = OriginX;
  d_->originY = OriginY;
  if (Bits != nullptr && Width > 0 && Height > 0 && Stride >= Width) {
    d_->image = QImage(Bits, Width, Height, static_cast<qsizetype>(Stride), QImage::Format_Grayscale8);
  }
}

Graphics2D::~Graphics2D() = default;

bool Graphics2D::Valid() const {
  return !d_->image.isNull();
}

bool Graphics2D::Clear(uint8_t Level) {
  if (!Valid()) {
    return false;
  }
  for (int y = 0; y < d_->image.height(); ++y) {
    std::fill_n(d_->image.scanLine(y), d_->image.width(), Level);
  }
  return true;
}

bool Graphics2D::DrawLine(double X1, double Y1, double X2, double Y2, double PenWidth, uint8_t Level) {
  if (!Valid() || !std::isfinite(X1) || !std::isfinite(Y1) || !std::isfinite(X2) || !std::isfinite(Y2) ||
      !std::isfinite(PenWidth)) {
    return false;
  }
  QPainter p(&d_->image);
  if (!p.isActive()) {
    return false;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  // Pixel centres sit on whole coordinates, as in the masks' geometry.
  p.translate(0.5 - d_->originX, 0.5 - d_->originY);
  QPen pen(QColor(Level, Level, Level), std::max(0.0, PenWidth), Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setPen(pen);
  p.drawLine(QPointF(X1, Y1), QPointF(X2, Y2));
  return p.end();
}

bool Graphics2D::FillRect(int X, int Y, int W, int H, uint8_t Level) {
  if (!Valid()) {
    return false;
  }
  if (W <= 0 || H <= 0) {
    return true;
  }
  // In 64 bits: a corner far outside must not wrap around into the image.
  const int64_t left = int64_t{X} - d_->originX;
  const int64_t top = int64_t{Y} - d_->originY;
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + W, d_->image.width());
  const int64_t y1 = std::min<int64_t>(top + H, d_->image.height());
  for (int64_t y = y0; y < y1 && x0 < x1; ++y) {
    std::fill_n(d_->image.scanLine(static_cast<int>(y)) + x0, x1 - x0, Level);
  }
  return true;
}

bool Graphics2D::DrawText(const TextLayout2D& Layout, double X, double Y, uint8_t Level) {
  if (!Valid() || !Layout.Valid() || !std::isfinite(X) || !std::isfinite(Y)) {
    return false;
  }
  QPainter p(&d_->image);
  if (!p.isActive()) {
    return false;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setPen(QColor(Level, Level, Level));
  Layout.d_->layout.draw(&p,
                         QPointF(X - d_->originX + Layout.d_->originX, Y - d_->originY + Layout.d_->originY));
  return p.end();
}

}  // namespace vx::platform
