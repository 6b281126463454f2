// Watermark-list row buttons, panel enabling and font styles.
#include "app/widgets/AdditionalGui.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace vx {

bool DrawRowButtons(int x, int y, const TRect& itemRect, bool& secondHit, bool& firstHit, bool pressed,
                    const QVector<QPixmap>& images, QPainter& canvas) {
  auto draw = [&](int index, int left, int top) {
    if (index < images.size()) {
      canvas.drawPixmap(left, top, images[index]);
    }
  };
  bool result = false;
  const int top = itemRect.Top + 2;
  const TRect first{itemRect.Left + 202, top, itemRect.Left + 227, itemRect.Top + 27};
  const TRect second{itemRect.Left + 229, top, itemRect.Left + 254, itemRect.Top + 27};
  firstHit = false;
  if (IsPointInRect(TPoint{x, y}, first)) {
    draw(pressed ? 1 : 0, first.Left, first.Top);
    firstHit = pressed;
    result = true;
  }
  secondHit = false;
  if (IsPointInRect(TPoint{x, y}, second)) {
    draw(pressed ? 4 : 3, second.Left, second.Top);
    secondHit = pressed;
    result = true;
  }
  return result;
}

namespace {

// A plain container stands for a frame: its own controls are treated, not the container.
bool IsContainer(const QWidget* w) {
  const QMetaObject* mo = w->metaObject();
  return mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject ||
         mo == &QGroupBox::staticMetaObject;
}

void Treat(QWidget* control, bool enabled) {
  control->setEnabled(enabled);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, enabled ? QColor(216, 218, 219) : QColor(61, 61, 61));
    label->setPalette(pal);
    label->update();
  }
}

}  // namespace

void EnablePanelControls(QWidget* panel, bool enabled) {
  if (!panel) {
    return;
  }
  for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (IsContainer(child)) {
      for (QWidget* inner : child->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        Treat(inner, enabled);
      }
    } else {
      Treat(child, enabled);
    }
  }
  panel->setEnabled(enabled);
}

void ApplyFontStyle(QFont& font, TFontStyles style) {
  font.setBold(style.Contains(fsBold));
  font.setItalic(style.Contains(fsItalic));
  font.setUnderline(style.Contains(fsUnderline));
  font.setStrikeOut(style.Contains(fsStrikeOut));
}

}  // namespace vx
