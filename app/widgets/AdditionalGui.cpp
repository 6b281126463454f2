// Watermark-list row buttons, panel enabling, font styles and one-line texts that name a file.
#include "app/widgets/AdditionalGui.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <algorithm>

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

QString ElideNamingFile(const QString& text, const QString& file, const QFontMetrics& metrics, int room) {
  const qsizetype at = file.isEmpty() ? -1 : text.indexOf(file);
  if (metrics.horizontalAdvance(text) <= room || at < 0) {
    return metrics.elidedText(text, Qt::ElideMiddle, room);
  }
  // Widths of parts add up to the whole's but for kerning at the joins: the last word is the whole's.
  auto fitted = [&](const QString& t) {
    return metrics.horizontalAdvance(t) <= room ? t : metrics.elidedText(t, Qt::ElideRight, room);
  };
  const qsizetype slash = file.lastIndexOf('/') + 1;
  const QString before = text.left(at);
  const QString after = text.mid(at + file.size());
  const QString folder = file.left(slash);
  const QString name = file.mid(slash);
  const int rest = metrics.horizontalAdvance(before + name + after);
  const QString shortFolder = metrics.elidedText(folder, Qt::ElideMiddle, std::max(0, room - rest));
  if (shortFolder.size() > 1) {
    return fitted(before + shortFolder + name + after);
  }
  // Not a letter of the folder fits beside the name: the folder is the ellipsis alone, and the name
  // loses its middle too.
  const QString ellipsis = folder.isEmpty() ? QString() : QString(QChar(0x2026));
  const int around = metrics.horizontalAdvance(before + ellipsis + after);
  return fitted(before + ellipsis + metrics.elidedText(name, Qt::ElideMiddle, std::max(0, room - around)) +
                after);
}

}  // namespace vx
