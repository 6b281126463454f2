// Shared routines that draw or touch widgets; GUI thread only.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPixmap>
#include <QString>
#include <QVector>

#include "app/core/Additional.h"

class QPainter;
class QWidget;

namespace vx {

// Hit-tests and draws the two buttons of a watermark-list row (25-pixel squares on the row's top
// edge + 2: the first from left + 202, the second from left + 229). Images holds the button
// pictures: 0 and 1 for the first (hover, pressed), 3 and 4 for the second. Returns true when the
// point is on either button.
bool DrawRowButtons(int x, int y, const TRect& itemRect, bool& secondHit, bool& firstHit, bool pressed,
                    const QVector<QPixmap>& images, QPainter& canvas);

// Enables or disables every control placed directly on Panel (one level into plain container
// widgets), greys labels to match, then the panel itself.
void EnablePanelControls(QWidget* panel, bool enabled);

// The font-style set applied to a font: the drawing form of FontStyleToGdiPlus.
void ApplyFontStyle(QFont& font, TFontStyles style);

// Text on one line of Room pixels in Metrics' font. When it names File (a path) and is too long, the
// file's folder is shortened first, in its middle, and its own name kept whole while it fits; only then
// is the name shortened too. Any other text too long loses its middle.
QString ElideNamingFile(const QString& text, const QString& file, const QFontMetrics& metrics, int room);

}  // namespace vx
