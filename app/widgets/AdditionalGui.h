// Shared routines that draw or touch widgets; GUI thread only.
#pragma once

#include <QFont>
#include <QPixmap>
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

}  // namespace vx
