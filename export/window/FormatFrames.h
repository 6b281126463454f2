// The save window's four option frames, one per written format, and the colour button they use.
#pragma once

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/core/ImpTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

namespace vx {

class TOptions;
class TSaveFormLogic;

// 0x00BBGGRR to and from QColor (system colours read as black).
QColor ColorToQColor(TColor Color);
TColor QColorToColor(const QColor& Color);

// A button showing a colour; a click offers the colour dialog and keeps the choice.
class TFrameColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TFrameColorButton(QWidget* Parent = nullptr);
  TColor Color() const { return color_; }
  // Shows the colour; emits nothing.
  void SetColor(TColor Color);
  // Tests answer the colour dialog here (nothing: the user cancelled); null puts the dialog back.
  static void SetChooserForTests(std::function<std::optional<QColor>(const QColor& Current)> Chooser);

 signals:
  void ColorChosen(vx::TColor Color);

 private:
  void Choose();
  TColor color_ = 0;
};

// What every frame does: shows the settings and writes each change through the logic, then tells
// the window to bring the enabling up to date.
class TFormatFrame : public QWidget {
 public:
  TFormatFrame(TSaveFormLogic& Logic, QWidget* Parent);
  virtual void LoadSettings(const TOptions& Options) = 0;
  std::function<void()> OnChanged;

 protected:
  void Changed();
  TSaveFormLogic& logic_;
  bool loading_ = false;
};

class TJPEGFrame : public TFormatFrame {
 public:
  TJPEGFrame(TSaveFormLogic& Logic, QWidget* Parent);
  void LoadSettings(const TOptions& Options) override;

 private:
  QSlider* qualityBar_;
  QSlider* smoothBar_;
  QCheckBox* progBox_;
};

class TTiffFrame : public TFormatFrame {
 public:
  TTiffFrame(TSaveFormLogic& Logic, QWidget* Parent);
  void LoadSettings(const TOptions& Options) override;
  // Enables the level with the compression "Jpeg" (and the frame's panel).
  void SetLevelEnabled(bool Enabled);

 private:
  QComboBox* compressorBox_;
  QSlider* levelBar_;
  QLabel* levelLabel_;
};

class TPNGFrame : public TFormatFrame {
 public:
  TPNGFrame(TSaveFormLogic& Logic, QWidget* Parent);
  void LoadSettings(const TOptions& Options) override;

 private:
  QComboBox* filterBox_;
  QSpinBox* levelEdit_;
};

class TGIFFrame : public TFormatFrame {
 public:
  TGIFFrame(TSaveFormLogic& Logic, QWidget* Parent);
  void LoadSettings(const TOptions& Options) override;
  void SetColorEnabled(bool Enabled);

 private:
  QCheckBox* useColorBox_;
  TFrameColorButton* colorBox_;
};

}  // namespace vx
