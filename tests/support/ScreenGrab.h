// The screen of a test's own X server as a person sees it, taken once a widget has drawn itself.
#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace vxtest {

// The whole screen once Painted has drawn itself and the server has taken every request before the
// grab, in RGB32 so that pixels compare as plain numbers.
inline QImage GrabScreen(QWidget& Painted) {
  Painted.repaint();
  QApplication::processEvents();
  QApplication::sync();
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace vxtest
