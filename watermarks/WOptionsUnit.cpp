// The watermark options window: panels by kind, controls filled from a watermark, the symbols menu.
#include "watermarks/WOptionsUnit.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "platform/SpecialFolders.h"
#include "platform/gui/Dialogs.h"
#include "views/ImageView.h"

namespace vx {

namespace {

// TColor keeps red in the low byte, green in the next and blue in the third, so 0x00FF8000 gives
// red 0x00, green 0x80 and blue 0xFF; any bits above the third byte are dropped.
QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The range includes Max, so the opacity bars built with 256 have 257 positions, from 0 to 256.
QSlider* Bar(int Max) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, Max);
  return s;
}

// QSpinBox clamps any value that SetOptions writes outside [Lo, Hi]; for example, a shadow offset
// of 1500 shows as 1000.
QSpinBox* Spin(int Lo, int Hi) {
  auto* s = new QSpinBox;
  s->setRange(Lo, Hi);
  return s;
}

// Items are added in BlendModeNames order, so a combo index and a blending value are the same
// number; SetOptions writes the stored blending straight into setCurrentIndex.
QComboBox* BlendBox() {
  auto* b = new QComboBox;
  for (const char* n : BlendModeNames()) {
    b->addItem(QString::fromUtf8(n));
  }
  return b;
}

// These are the bold, italic, underline and strike switches; SetOptions sets their checked state
// from the font style set.
QToolButton* Toggle(const QString& Text) {
  auto* b = new QToolButton;
  b->setText(Text);
  b->setCheckable(true);
  return b;
}

// Each call puts its label and widget on the next row after the last one in use, so rows show in
// call order; in the logo panel they follow the load button and the preview.
void AddRow(QGridLayout* g, const QString& Label, QWidget* W) {
  const int r = g->rowCount();
  g->addWidget(new QLabel(Label), r, 0);
  g->addWidget(W, r, 1);
}

}  // namespace

// The array is built once on first call, and its order is the blending numbering used by every
// BlendBox.
const std::array<const char*, 44>& BlendModeNames() {
  static const std::array<const char*, 44> names = {"Normal",
                                                    "Add(Additive)",
                                                    "Sub(Difference)",
                                                    "Div",
                                                    "Mul",
                                                    "OR",
                                                    "AND",
                                                    "XOR",
                                                    "MAX(Lighten)",
                                                    "MIN(Darken)",
                                                    "Average",
                                                    "Screen",
                                                    "Negation",
                                                    "Exclusion",
                                                    "Overlay",
                                                    "HardLight",
                                                    "SoftLight",
                                                    "XFader",
                                                    "ColorEdge",
                                                    "ColorBurn",
                                                    "Inverse Color Dodge",
                                                    "Inverse Color Burn",
                                                    "SoftDodge",
                                                    "SoftBurn",
                                                    "Reflect",
                                                    "Glow",
                                                    "Freeze",
                                                    "Eat",
                                                    "Subtractive",
                                                    "Interpolation",
                                                    "Stamp",
                                                    "Red",
                                                    "Green",
                                                    "Blue",
                                                    "Hue",
                                                    "Saturation",
                                                    "Color",
                                                    "Luminosity",
                                                    "Stereo B&W",
                                                    "Stereo Color",
                                                    "Stereo Color Dubois",
                                                    "Stereo Even",
                                                    "Stereo Odd",
                                                    "Luminosity Advanced"};
  return names;
}

// ---- TColorButton ----

TColorButton::TColorButton(QWidget* Parent) : QPushButton(Parent) {
  // Painting the swatch here gives the button a background before any SetOptions call reaches it.
  setFixedSize(40, 22);
  SetColor(0);
  connect(this, &QPushButton::clicked, this, [this] { Pick(); });
}

// The stylesheet is rewritten on every call, but OnChange fires only when the value really differs
// and a handler is set, so SetOptions filling in the same color stays silent.
void TColorButton::SetColor(TColor Value) {
  const bool changed = Value != color_;
  color_ = Value;
  setStyleSheet(QStringLiteral("background-color: %1").arg(ToQColor(Value).name()));
  if (changed && OnChange) {
    OnChange();
  }
}

// The dialog opens on the current color. A cancel returns an invalid QColor, which leaves
// everything as it was; a chosen color goes through SetColor, so OnChange fires only if it
// differs.
void TColorButton::Pick() {
  const QColor c = QColorDialog::getColor(ToQColor(color_), this);
  if (c.isValid()) {
    SetColor(RGBColor(c.red(), c.green(), c.blue()));
  }
}

// ---- TWRollPanel ----

TWRollPanel::TWRollPanel(const QString& Caption, QWidget* Parent) : QWidget(Parent) {
  // The caption bar sits above the content widget, and only the content is hidden when collapsed,
  // so the caption always stays clickable.
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  bar_ = new QWidget;
  auto* h = new QHBoxLayout(bar_);
  h->setContentsMargins(4, 2, 4, 2);
  h->addWidget(new QLabel(Caption));
  h->addStretch();
  bar_->setAutoFillBackground(true);
  // The panel filters its own bar's events, so a double-click anywhere on the caption reaches
  // eventFilter below.
  bar_->installEventFilter(this);
  content_ = new QWidget;
  v->addWidget(bar_);
  v->addWidget(content_);
}

// The early return means OnToggle runs only on a real change, so the form's height is not
// recomputed for a no-op call.
void TWRollPanel::SetCollapsed(bool Value) {
  if (Value == collapsed_) {
    return;
  }
  collapsed_ = Value;
  content_->setVisible(!Value);
  if (OnToggle) {
    OnToggle();
  }
}

bool TWRollPanel::eventFilter(QObject* Watched, QEvent* Event) {
  // Only a double-click on the caption bar is consumed; every other event and watched object goes
  // on to the base class.
  if (Watched == bar_ && Event->type() == QEvent::MouseButtonDblClick) {
    SetCollapsed(!collapsed_);
    return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

// ---- TWOptionsForm ----

TWOptionsForm::TWOptionsForm(QWidget* Parent) : QWidget(Parent, Qt::Tool) {
  // Qt::Tool makes the form a small floating window of its parent rather than a child widget
  // inside it.
  setWindowTitle(QStringLiteral("Watermark options"));
  setFixedWidth(300);
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);

  // Text.
  TextPanel = new QWidget;
  {
    auto* g = new QGridLayout(TextPanel);
    WTextEdit = new QLineEdit;
    WSymbolMenu = new QToolButton;
    WSymbolMenu->setText(QStringLiteral("© ® ™"));
    // The menu is parented to the form, so it lives and dies with it.
    SymbolsPopupMenu = new QMenu(this);
    const char* symbols[] = {"©", "®", "™"};
    // Action i calls InsertSymbol(i), and that method has its own copy of the table, so both lists
    // must stay in the same order.
    for (int i = 0; i < 3; ++i) {
      SymbolsPopupMenu->addAction(QString::fromUtf8(symbols[i]), this, [this, i] { InsertSymbol(i); });
    }
    // The EXIF entry is in the menu but hidden and has no handler connected.
    QAction* exif = SymbolsPopupMenu->addAction(QStringLiteral("EXIF"));
    exif->setVisible(false);
    WSymbolMenu->setMenu(SymbolsPopupMenu);
    WSymbolMenu->setPopupMode(QToolButton::InstantPopup);
    g->addWidget(WTextEdit, 0, 0, 1, 5);
    g->addWidget(WSymbolMenu, 0, 5);
    WFontBox = new QFontComboBox;
    WFSizeBox = new QComboBox;
    // Editable, so a size not in the list can be typed; SetOptions writes the stored size as edit
    // text for the same reason.
    WFSizeBox->setEditable(true);
    for (int s : {8, 9, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}) {
      WFSizeBox->addItem(QString::number(s));
    }
    g->addWidget(WFontBox, 1, 0, 1, 4);
    g->addWidget(WFSizeBox, 1, 4, 1, 2);
    WBoldButton = Toggle(QStringLiteral("B"));
    WItalicButton = Toggle(QStringLiteral("I"));
    WUnderlinedButton = Toggle(QStringLiteral("U"));
    WStrikedButton = Toggle(QStringLiteral("S"));
    WColorBox = new TColorButton(nullptr);
    g->addWidget(WBoldButton, 2, 0);
    g->addWidget(WItalicButton, 2, 1);
    g->addWidget(WUnderlinedButton, 2, 2);
    g->addWidget(WStrikedButton, 2, 3);
    g->addWidget(WColorBox, 2, 4, 1, 2);
  }
  TextEffectsPanel = new TWRollPanel(QStringLiteral("Text effects"), nullptr);
  {
    auto* g = new QGridLayout(TextEffectsPanel->Content());
    AddRow(g, QStringLiteral("Opacity"), WOpasityBar = Bar(256));
    AddRow(g, QStringLiteral("Blur"), WBlurBar = Bar(100));
    AddRow(g, QStringLiteral("Blending mode"), WBlendBox = BlendBox());
  }
  // The leading spaces leave room for the check box that is inserted before the caption label just
  // below.
  ShadowPanel = new TWRollPanel(QStringLiteral("       Shadow"), nullptr);
  {
    // The shadow's switch sits on the panel's caption bar; a check box, so that it shows its state as a
    // tick like every other switch of the program (a bare toggle button is only a shade lighter or darker).
    WSEnableBox = new QCheckBox;
    WSEnableBox->setFixedSize(16, 16);
    // The cast holds because TWRollPanel builds its caption bar with a QHBoxLayout; inserting at 0
    // puts the box left of the caption text.
    static_cast<QHBoxLayout*>(ShadowPanel->CaptionBar()->layout())->insertWidget(0, WSEnableBox);
    auto* g = new QGridLayout(ShadowPanel->Content());
    AddRow(g, QStringLiteral("Offset X"), WSOffXBox = Spin(-1000, 1000));
    AddRow(g, QStringLiteral("Offset Y"), WSOffYBox = Spin(-1000, 1000));
    AddRow(g, QStringLiteral("Color"), WSColorBox = new TColorButton(nullptr));
    AddRow(g, QStringLiteral("Blending mode"), WSBlendingBox = BlendBox());
    AddRow(g, QStringLiteral("Opacity"), WSOpasityBar = Bar(256));
    AddRow(g, QStringLiteral("Blur"), WSBlurBar = Bar(100));
  }
  PositionPanel = new TWRollPanel(QStringLiteral("Position"), nullptr);
  {
    auto* g = new QGridLayout(PositionPanel->Content());
    g->addWidget(PosTopLeftBox = new QRadioButton(QStringLiteral("TopLeft")), 0, 0);
    g->addWidget(PosRightTopBox = new QRadioButton(QStringLiteral("RightTop")), 0, 1);
    g->addWidget(PosBottomleftBox = new QRadioButton(QStringLiteral("BottomLeft")), 1, 0);
    g->addWidget(PosBottomRightBox = new QRadioButton(QStringLiteral("BottomRight")), 1, 1);
    g->addWidget(PosCenterBox = new QRadioButton(QStringLiteral("Center")), 2, 0);
    g->addWidget(OffXLabel = new QLabel(QStringLiteral("Offset X")), 3, 0);
    g->addWidget(PosOffXBox = Spin(-100000, 100000), 3, 1);
    g->addWidget(OffYLabel = new QLabel(QStringLiteral("Offset Y")), 4, 0);
    g->addWidget(PosOffYBox = Spin(-100000, 100000), 4, 1);
  }
  LogoPanel = new QWidget;
  {
    auto* g = new QGridLayout(LogoPanel);
    g->addWidget(LLoadButton = new QPushButton(QStringLiteral("Load file")), 0, 0, 1, 2);
    LView = new views::ImageView;
    LView->setFixedHeight(120);
    g->addWidget(LView, 1, 0, 1, 2);
    AddRow(g, QStringLiteral("Opacity"), LOpasityBar = Bar(256));
    AddRow(g, QStringLiteral("Blending mode"), LBlendingBox = BlendBox());
    AddRow(g, QStringLiteral("Scale (%)"), LScaleBox = Spin(1, 500));
  }
  LinesPanel = new QWidget;
  {
    auto* g = new QGridLayout(LinesPanel);
    AddRow(g, QStringLiteral("Color"), LiColorBox = new TColorButton(nullptr));
    AddRow(g, QStringLiteral("Opacity"), LiOpasityBar = Bar(256));
    AddRow(g, QStringLiteral("Thickness"), LiThicknessBox = Spin(0, 10000));
    g->addWidget(new QLabel(QStringLiteral("Empty center:")), g->rowCount(), 0);
    AddRow(g, QStringLiteral("X"), LiECXBox = Spin(0, 100));
    AddRow(g, QStringLiteral("Y"), LiECYBox = Spin(0, 100));
    AddRow(g, QStringLiteral("Clerance"), LiAngleBox = Spin(-54, 53));
    AddRow(g, QStringLiteral("Blending mode"), LiBlendBox = BlendBox());
  }
  // All six panels go into the one column in this fixed order; which ones show is decided by the
  // hides below and by ShowPanelsFor.
  for (QWidget* p : {TextPanel, static_cast<QWidget*>(TextEffectsPanel), static_cast<QWidget*>(ShadowPanel),
                     static_cast<QWidget*>(PositionPanel), LogoPanel, LinesPanel}) {
    main->addWidget(p);
  }
  main->addStretch();
  // Only the three roll panels can collapse. Each collapse or expand refits the form height,
  // except while needResize_ is false, which is the case during SetOptions.
  for (TWRollPanel* p : {TextEffectsPanel, ShadowPanel, PositionPanel}) {
    p->OnToggle = [this] {
      if (needResize_) {
        UpdateFormHeight();
      }
    };
  }

  // As made: a text watermark's panels.
  needResize_ = true;
  formType_ = wtText;
  LogoPanel->hide();
  LinesPanel->hide();
  UpdateFormHeight();
}

// Activating the layout first makes sizeHint reflect the current contents, for example a roll
// panel whose content is hidden reports only its caption height.
int TWOptionsForm::PanelHeight(QWidget* Panel) {
  Panel->layout()->activate();
  return Panel->sizeHint().height();
}

void TWOptionsForm::UpdateFormHeight() {
  // The height is 28 plus the panels of the current kind. For a kind outside the three it returns
  // early and keeps the old height.
  int h = 28;
  switch (formType_) {
    case wtText:
      h += PanelHeight(TextPanel) + PanelHeight(TextEffectsPanel) + PanelHeight(ShadowPanel) +
           PanelHeight(PositionPanel);
      break;
    case wtLogo:
      h += PanelHeight(LogoPanel) + PanelHeight(PositionPanel);
      break;
    case wtLines:
      h += PanelHeight(LinesPanel);
      break;
    default:
      return;
  }
  setFixedHeight(h);
}

// The position panel is shared by text and logo watermarks, and the lines kind shows only its own
// panel; the form height is refitted afterwards.
void TWOptionsForm::ShowPanelsFor(TWatermarkType Kind) {
  TextPanel->setVisible(Kind == wtText);
  TextEffectsPanel->setVisible(Kind == wtText);
  ShadowPanel->setVisible(Kind == wtText);
  WSEnableBox->setVisible(Kind == wtText);
  PositionPanel->setVisible(Kind == wtText || Kind == wtLogo);
  LogoPanel->setVisible(Kind == wtLogo);
  LinesPanel->setVisible(Kind == wtLines);
  UpdateFormHeight();
}

// Any zone other than the four corners, wpCenter included, selects the Center button.
QRadioButton* TWOptionsForm::ZoneButton(TWatermarkPosition Zone) const {
  switch (Zone) {
    case wpLeftTop:
      return PosTopLeftBox;
    case wpRightTop:
      return PosRightTopBox;
    case wpLeftBottom:
      return PosBottomleftBox;
    case wpRightBottom:
      return PosBottomRightBox;
    default:
      return PosCenterBox;
  }
}

// SetOptions disables the offset labels and boxes for the center zone.
void TWOptionsForm::EnableOffsets(bool Enabled) {
  for (QWidget* w : {static_cast<QWidget*>(OffXLabel), static_cast<QWidget*>(OffYLabel),
                     static_cast<QWidget*>(PosOffXBox), static_cast<QWidget*>(PosOffYBox)}) {
    w->setEnabled(Enabled);
  }
}

// needResize_ is cleared while the controls are filled and set back at the end. Panels switch only
// when the kind changes, and ShowPanelsFor refits the height itself. Controls of the other kinds
// keep their old values. A kind outside the three updates formType_ but changes no title or panel.
void TWOptionsForm::SetOptions(const TWatermarkOptions& Options) {
  const TWatermarkType before = formType_;
  formType_ = Options.WatermarkType;
  needResize_ = false;
  const bool changed = before != formType_;
  if (formType_ == wtText) {
    setWindowTitle(QStringLiteral("Text watermark"));
    if (changed) {
      ShowPanelsFor(wtText);
    }
    WTextEdit->setText(QString::fromStdString(Options.Text));
    WFontBox->setCurrentFont(QFont(QString::fromStdString(Options.TextFont.Name)));
    WFSizeBox->setEditText(QString::number(Options.TextFont.Size));
    WBoldButton->setChecked(Options.TextFont.Style.Contains(fsBold));
    WItalicButton->setChecked(Options.TextFont.Style.Contains(fsItalic));
    WUnderlinedButton->setChecked(Options.TextFont.Style.Contains(fsUnderline));
    WStrikedButton->setChecked(Options.TextFont.Style.Contains(fsStrikeOut));
    WColorBox->SetColor(Options.TextFont.Color);
    WOpasityBar->setValue(Options.TextOpasity);
    WBlurBar->setValue(Options.TextBlur);
    WBlendBox->setCurrentIndex(Options.TextBlending);
    WSEnableBox->setChecked(Options.Shadow);
    // The shadow panel is enabled whatever the shadow switch says, so its fields stay editable
    // even with the shadow off.
    ShadowPanel->setEnabled(true);
    WSOffXBox->setValue(Options.SOffsetX);
    WSOffYBox->setValue(Options.SOffsetY);
    WSColorBox->SetColor(Options.SColor);
    WSBlendingBox->setCurrentIndex(Options.SBlending);
    WSOpasityBar->setValue(Options.SOpasity);
    WSBlurBar->setValue(Options.SBlur);
  }
  if (formType_ == wtText || formType_ == wtLogo) {
    // The position radio buttons share one parent and are auto-exclusive, so checking one unchecks
    // the zone shown before.
    ZoneButton(Options.PositionZone)->setChecked(true);
    EnableOffsets(Options.PositionZone != wpCenter);
    PosOffXBox->setValue(Options.PosX);
    PosOffYBox->setValue(Options.PosY);
  }
  if (formType_ == wtLogo) {
    setWindowTitle(QStringLiteral("Image watermark"));
    if (changed) {
      ShowPanelsFor(wtLogo);
    }
    std::error_code ec;
    // The error_code overload turns a bad path into false instead of an exception. With an empty
    // or missing file the preview keeps whatever image it showed last.
    if (!Options.LPath.empty() && std::filesystem::is_regular_file(Options.LPath, ec)) {
      LView->LoadFromFile(Options.LPath);
    }
    LOpasityBar->setValue(Options.LOpasity);
    LBlendingBox->setCurrentIndex(Options.LBlending);
    LScaleBox->setValue(Options.LScale);
  }
  if (formType_ == wtLines) {
    setWindowTitle(QStringLiteral("Lines watermark"));
    if (changed) {
      ShowPanelsFor(wtLines);
    }
    LiColorBox->SetColor(Options.LinesColor);
    LiOpasityBar->setValue(Options.LinesOpasity);
    LiThicknessBox->setValue(Options.LinesThickness);
    LiECXBox->setValue(Options.LinesECenterX);
    LiECYBox->setValue(Options.LinesECenterY);
    LiBlendBox->setCurrentIndex(Options.LinesBlending);
    LiAngleBox->setValue(Options.LinesAngle);
  }
  // From here on, collapsing a roll panel refits the form again.
  needResize_ = true;
}

// Returns nullopt when the dialog is cancelled or gives an empty name, and otherwise the chosen
// path as a std::string.
std::optional<std::string> TWOptionsForm::LogoDialog(const std::string& CurrentLogo) {
  // Where the user last took a logo from, not wherever the program happened to be started.
  std::error_code ec;
  // For "/pics/logos/a.png" the folder is "/pics/logos"; an empty logo, a bare "a.png" with no
  // parent, or a folder that no longer exists falls back to My Pictures.
  std::filesystem::path folder = std::filesystem::path(CurrentLogo).parent_path();
  if (CurrentLogo.empty() || folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    folder = platform::GetSpecialFolderPath(platform::sfMyPictures);
  }
  const std::optional<QString> f = platform::Dialogs::OpenFileName(
      this,
      QStringLiteral("All (*.bmp *.gif *.png *.jpg *.jpeg);;Bitmaps (*.bmp);;GIF (*.gif);;PNG (*.png);;"
                     "JPEG (*.jpg *.jpeg)"),
      QString::fromStdString(folder.string()));
  if (!f || f->isEmpty()) {
    return std::nullopt;
  }
  return f->toStdString();
}

// Indexes outside 0 to 2 are ignored. The trademark sign is appended and the other two are
// prepended, so "Photo" becomes "Photo™" for item 2 and "©Photo" for item 0.
void TWOptionsForm::InsertSymbol(int Item) {
  static const char* symbols[] = {"©", "®", "™"};
  if (Item < 0 || Item > 2) {
    return;
  }
  const QString s = QString::fromUtf8(symbols[Item]);
  WTextEdit->setText(Item == 2 ? WTextEdit->text() + s : s + WTextEdit->text());
}

}  // namespace vx
