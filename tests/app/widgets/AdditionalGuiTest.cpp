// Shared routines that draw or touch widgets: watermark-list row buttons, panel enabling, one-line texts
// that name a file.
#include "app/widgets/AdditionalGui.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>

namespace vx {
namespace {

// Creates one QApplication for the whole suite unless one already exists, and keeps it for the
// rest of the process. argc and argv are static because QApplication keeps references to them.
class AdditionalGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
};

// Five solid 25x25 pixmaps, indexed red 0, green 1, blue 2, yellow 3, cyan 4. The table shows the
// left button drawing red when hovered and green when pressed, and the right button drawing yellow
// when hovered and cyan when pressed. Both flags start true and the call sets them; wherever the
// result is false, both end false.
TEST_F(AdditionalGuiTest, RowButtonsHitTestAndDraw) {
  QVector<QPixmap> images;
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
  for (const QColor& c : colours) {
    QPixmap p(25, 25);
    p.fill(c);
    images.push_back(p);
  }
  const TRect row{10, 100, 300, 130};
  struct Case {
    int x, y;
    bool pressed;
    bool result, first, second;
    QColor drawn;  // colour at the drawn button's corner, invalid when nothing is drawn
  } cases[] = {
      {10 + 227, 110, false, true, false, false, Qt::red},
      {10 + 202, 102, true, true, true, false, Qt::green},
      {10 + 228, 110, true, false, false, false, QColor()},
      {10 + 229, 127, true, true, false, true, Qt::cyan},
      {10 + 254, 110, false, true, false, false, Qt::yellow},
      {10 + 210, 101, true, false, false, false, QColor()},
  };
  for (const auto& c : cases) {
    QImage canvas(400, 200, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    bool first = true, second = true;
    // The second flag comes before the first in the argument list.
    bool r = DrawRowButtons(c.x, c.y, row, second, first, c.pressed, images, painter);
    painter.end();
    EXPECT_EQ(r, c.result) << c.x << "," << c.y;
    EXPECT_EQ(first, c.first) << c.x;
    EXPECT_EQ(second, c.second) << c.x;
    // Chooses the probe column: points up to x 237 aim at the left button, whose corner is at 212,
    // and the others at the right button, whose corner is at 239.
    int left = c.x <= 10 + 227 ? 10 + 202 : 10 + 229;
    QColor at = canvas.pixelColor(left, 102);
    if (c.drawn.isValid()) {
      EXPECT_EQ(at, c.drawn) << c.x;
    } else {
      // When nothing is drawn, both button areas stay white.
      EXPECT_EQ(canvas.pixelColor(10 + 210, 110), QColor(Qt::white));
      EXPECT_EQ(canvas.pixelColor(10 + 240, 110), QColor(Qt::white));
    }
  }
}

// Disabling reaches a checkbox nested inside a child frame as well as direct children. Labels are
// recoloured rather than only disabled, and the colour depends on the enabled state.
TEST_F(AdditionalGuiTest, EnablePanelControlsReachesIntoFramesAndGreysLabels) {
  QWidget panel;
  auto* box = new QCheckBox(&panel);
  auto* label = new QLabel(QStringLiteral("Quality"), &panel);
  auto* frame = new QFrame(&panel);
  auto* inner = new QCheckBox(frame);
  EnablePanelControls(&panel, false);
  EXPECT_FALSE(panel.isEnabled());
  EXPECT_FALSE(box->isEnabled());
  EXPECT_FALSE(inner->isEnabled());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(61, 61, 61));
  EnablePanelControls(&panel, true);
  EXPECT_TRUE(inner->isEnabled());
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(216, 218, 219));
}

// An import's one-line text over a long folder: the folder loses its middle first and the file's own name
// stays whole while it fits beside the caption; a name that cannot fit loses its middle too; a text that
// fits, or names no file, is left as it was or loses its middle.
TEST_F(AdditionalGuiTest, ElidedFileTextKeepsTheFilesNameWhole) {
  // A fixed font keeps the measured widths the same between runs.
  QFont font(QStringLiteral("DejaVu Sans"), 9);
  const QFontMetrics metrics(font);
  const QString folder = QStringLiteral(
      "/media/someone/EOS_DIGITAL_CARD/DCIM/100CANON/a rather long folder name/another folder deeper down/");
  const QString name = QStringLiteral("IMG_20240101_093012_made_by_the_camera_app.JPG");
  const QString file = folder + name;
  const QString text = QStringLiteral("Copying files (") + file + QStringLiteral(") ");
  const QString ellipsis(QChar(0x2026));
  // The width of the caption, an ellipsis, the whole file name and the closing ") ": the narrowest
  // room in which the name can stay whole.
  const int nameOnly = metrics.horizontalAdvance(QStringLiteral("Copying files (") + ellipsis + name + ") ");
  struct Case {
    const char* what;
    QString text;
    QString file;
    int room;
    bool nameWhole;
  } cases[] = {
      {"fits", text, file, metrics.horizontalAdvance(text) + 4, true},
      {"the folder shortened", text, file,
       nameOnly + metrics.horizontalAdvance(QStringLiteral("/media/someone/")), true},
      {"the folder gone", text, file, nameOnly + 1, true},
      {"the name shortened too", text, file, nameOnly / 2, false},
      {"no file named", QStringLiteral("Copying files ") + file, QString(), 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = ElideNamingFile(c.text, c.file, metrics, c.room);
    SCOPED_TRACE(shown.toStdString());
    // Checked for every case: the result never exceeds the room. It equals the input exactly when
    // the input fits, and it contains an ellipsis exactly when it was changed.
    EXPECT_LE(metrics.horizontalAdvance(shown), c.room);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Copying files")));
    EXPECT_EQ(shown.contains(name + QStringLiteral(") ")), c.nameWhole);
    EXPECT_EQ(shown == c.text, metrics.horizontalAdvance(c.text) <= c.room);
    EXPECT_EQ(shown.contains(ellipsis), shown != c.text);
  }
}

}  // namespace
}  // namespace vx
