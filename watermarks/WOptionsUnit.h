// The watermark options window: the panels of one watermark kind, filled from its options.
#pragma once

#include <QIcon>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/core/ImpTypes.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace vx {

namespace views {
class ImageView;
}

// A push button that shows a colour and picks another with the colour dialog.
class TColorButton : public QPushButton {
 public:
  explicit TColorButton(QWidget* Parent);
  TColor Color() const { return color_; }
  // Runs OnChange when the colour differs from the one shown.
  void SetColor(TColor Value);
  std::function<void()> OnChange;

 private:
  void Pick();
  TColor color_ = 0;
};

// A panel with a caption bar whose content rolls in and out on a double click on the bar.
class TWRollPanel : public QWidget {
 public:
  TWRollPanel(const QString& Caption, QWidget* Parent);
  QWidget* Content() { return content_; }
  QWidget* CaptionBar() { return bar_; }
  bool Collapsed() const { return collapsed_; }
  void SetCollapsed(bool Value);
  std::function<void()> OnToggle;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QWidget* bar_;
  QWidget* content_;
  bool collapsed_ = false;
};

class TWOptionsForm : public QWidget {
 public:
  explicit TWOptionsForm(QWidget* Parent = nullptr);

  void SetOptions(const TWatermarkOptions& Options);
  void UpdateFormHeight();
  TWatermarkType FormType() const { return formType_; }
  bool NeedResize() const { return needResize_; }
  // The symbols menu's items: "©" and "®" go in front of the lettering, "™" at its end.
  void InsertSymbol(int Item);
  // The open-picture dialog of LLoadButton (through the Dialogs service), opening in the folder of
  // CurrentLogo, else in the user's Pictures folder: the chosen file, or nothing.
  std::optional<std::string> LogoDialog(const std::string& CurrentLogo);
  // Height of a panel as the window counts it (its rolled state included).
  static int PanelHeight(QWidget* Panel);

  // Panels.
  QWidget* TextPanel;
  TWRollPanel* TextEffectsPanel;
  TWRollPanel* ShadowPanel;
  TWRollPanel* PositionPanel;
  QWidget* LogoPanel;
  QWidget* LinesPanel;
  // Text.
  QLineEdit* WTextEdit;
  QToolButton* WSymbolMenu;
  QMenu* SymbolsPopupMenu;
  QFontComboBox* WFontBox;
  QComboBox* WFSizeBox;
  QToolButton* WBoldButton;
  QToolButton* WItalicButton;
  QToolButton* WUnderlinedButton;
  QToolButton* WStrikedButton;
  TColorButton* WColorBox;
  QSlider* WOpasityBar;
  QSlider* WBlurBar;
  QComboBox* WBlendBox;
  // Shadow.
  QCheckBox* WSEnableBox;
  QSpinBox* WSOffXBox;
  QSpinBox* WSOffYBox;
  TColorButton* WSColorBox;
  QComboBox* WSBlendingBox;
  QSlider* WSOpasityBar;
  QSlider* WSBlurBar;
  // Position.
  QRadioButton* PosTopLeftBox;
  QRadioButton* PosRightTopBox;
  QRadioButton* PosBottomleftBox;
  QRadioButton* PosBottomRightBox;
  QRadioButton* PosCenterBox;
  QLabel* OffXLabel;
  QLabel* OffYLabel;
  QSpinBox* PosOffXBox;
  QSpinBox* PosOffYBox;
  // Logo.
  QPushButton* LLoadButton;
  views::ImageView* LView;
  QSlider* LOpasityBar;
  QComboBox* LBlendingBox;
  QSpinBox* LScaleBox;
  // Lines.
  TColorButton* LiColorBox;
  QSlider* LiOpasityBar;
  QSpinBox* LiThicknessBox;
  QSpinBox* LiECXBox;
  QSpinBox* LiECYBox;
  QSpinBox* LiAngleBox;
  QComboBox* LiBlendBox;

  // The radio button of a zone (wpLeftTop .. wpCenter).
  QRadioButton* ZoneButton(TWatermarkPosition Zone) const;
  void EnableOffsets(bool Enabled);

 private:
  void ShowPanelsFor(TWatermarkType Kind);

  TWatermarkType formType_ = wtText;
  bool needResize_ = true;
};

// What a template works with: the photo view, the watermark rows, the template box, the options
// window, and the row icons by kind (0 text, 1 logo, 2 lines; each row carries its own copy).
struct TVisualWatermarksControls {
  views::ImageView* ImageView = nullptr;
  QListWidget* WatermarksList = nullptr;
  QComboBox* TemplatesBox = nullptr;
  TWOptionsForm* OptionsForm = nullptr;
  std::array<QIcon, 3> LayersImageStorage;
};

// The names of the blend modes in the order of TVxRenderOperation.
const std::array<const char*, 44>& BlendModeNames();

}  // namespace vx
