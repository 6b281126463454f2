// The save window's four option frames and the colour button.
#include "export/window/FormatFrames.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include "app/core/OptionsUnit.h"
#include "export/window/SaveFormLogic.h"

namespace vx {

namespace {

// Every colour button shares this one chooser, because it is a function-local static. Once
// SetChooserForTests sets it, it answers for all buttons until it is set to null again, and Choose
// opens the real dialog only while it is empty.
std::function<std::optional<QColor>(const QColor&)>& ColorChooser() {
  static std::function<std::optional<QColor>(const QColor&)> chooser;
  return chooser;
}

// A horizontal slider from 0 to Maximum, named so it can be found by object name. Its value and
// its connections are left to the frame.
QSlider* Bar(QWidget* Parent, const char* Name, int Maximum) {
  auto* bar = new QSlider(Qt::Horizontal, Parent);
  bar->setObjectName(QString::fromLatin1(Name));
  bar->setRange(0, Maximum);
  return bar;
}

// Built with the frame as parent, the grid becomes the frame's own layout: no outer margin, so a
// frame lines up with the window's other controls, and two pixels between rows.
QGridLayout* FrameGrid(QWidget* Frame) {
  auto* grid = new QGridLayout(Frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(2);
  return grid;
}

}  // namespace

// TColor keeps red in the low byte, green in the next and blue in the third. Any bit in the top
// byte marks a value that is not plain RGB. Example: 0x00336699 gives red 0x99, green 0x66 and
// blue 0x33.
QColor ColorToQColor(TColor Color) {
  if ((static_cast<uint32_t>(Color) >> 24) != 0) {
    return QColor(0, 0, 0);
  }
  return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

// The reverse packing drops alpha and leaves the top byte zero, so the result always maps back
// through ColorToQColor to the same RGB. Example: QColor(0x99, 0x66, 0x33) gives 0x00336699.
TColor QColorToColor(const QColor& Color) {
  return static_cast<TColor>(Color.red() | (Color.green() << 8) | (Color.blue() << 16));
}

// ---- TFrameColorButton ----

TFrameColorButton::TFrameColorButton(QWidget* Parent) : QPushButton(Parent) {
  setFixedSize(48, 22);
  // The click goes through Choose, which decides between the test chooser and the dialog; with
  // this as context, the connection ends with the button.
  connect(this, &QPushButton::clicked, this, [this] { Choose(); });
  // color_ already starts at 0, but only SetColor sets the style sheet and tooltip, so without
  // this call the button would show no swatch until settings are loaded.
  SetColor(0);
}

// The value is stored as given, top byte included, so Color() returns it unchanged even when the
// swatch shows black. Only what is shown goes through ColorToQColor.
void TFrameColorButton::SetColor(TColor Color) {
  color_ = Color;
  const QColor c = ColorToQColor(Color);
  // QColor::name() gives "#rrggbb", which serves both as the style-sheet colour and as readable
  // tooltip text.
  setStyleSheet(QStringLiteral("background-color: %1;").arg(c.name()));
  setToolTip(c.name());
}

void TFrameColorButton::SetChooserForTests(
    std::function<std::optional<QColor>(const QColor& Current)> Chooser) {
  ColorChooser() = std::move(Chooser);
}

// The chooser starts on the colour shown, so a stored value with a top byte opens on black.
void TFrameColorButton::Choose() {
  const QColor current = ColorToQColor(color_);
  std::optional<QColor> chosen;
  if (ColorChooser()) {
    chosen = ColorChooser()(current);
  } else {
    // getColor returns an invalid QColor when the user cancels; that leaves chosen empty.
    const QColor c = QColorDialog::getColor(current, this);
    if (c.isValid()) {
      chosen = c;
    }
  }
  // A cancelled choice, or an invalid colour from a test chooser, changes nothing and emits
  // nothing. The signal carries the packed value after the round trip, so the chosen colour's
  // alpha is lost.
  if (chosen && chosen->isValid()) {
    SetColor(QColorToColor(*chosen));
    emit ColorChosen(color_);
  }
}

// ---- TFormatFrame ----

TFormatFrame::TFormatFrame(TSaveFormLogic& Logic, QWidget* Parent) : QWidget(Parent), logic_(Logic) {}

// The window sets OnChanged after building the frame. A frame without it still writes through the
// logic but tells nobody to redo the enabling.
void TFormatFrame::Changed() {
  if (OnChanged) {
    OnChanged();
  }
}

// ---- TJPEGFrame ----

TJPEGFrame::TJPEGFrame(TSaveFormLogic& Logic, QWidget* Parent) : TFormatFrame(Logic, Parent) {
  setObjectName("JPEGFrame");
  auto* grid = FrameGrid(this);
  qualityBar_ = Bar(this, "QualityBar", 100);
  smoothBar_ = Bar(this, "SmoothBar", 100);
  progBox_ = new QCheckBox(tr("Progressive"), this);
  progBox_->setObjectName("ProgBox");
  grid->addWidget(new QLabel(tr("Quality"), this), 0, 0);
  grid->addWidget(qualityBar_, 0, 1);
  grid->addWidget(new QLabel(tr("Smoothness"), this), 1, 0);
  grid->addWidget(smoothBar_, 1, 1);
  grid->addWidget(progBox_, 2, 0, 1, 2);
  // Each handler is skipped while loading_ is set. Without that, filling the controls in
  // LoadSettings would write every value straight back and redo the window's enabling once per
  // control.
  connect(qualityBar_, &QSlider::valueChanged, this, [this](int v) {
    if (!loading_) {
      logic_.JpegQualityChanged(v);
      Changed();
    }
  });
  connect(smoothBar_, &QSlider::valueChanged, this, [this](int v) {
    if (!loading_) {
      logic_.JpegSmoothChanged(v);
      Changed();
    }
  });
  connect(progBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (!loading_) {
      logic_.JpegProgressiveClicked(on);
      Changed();
    }
  });
}

// The slider's range of 0 to 100 clamps any stored value outside it; the clamped value is shown
// but not written, since loading_ is set.
void TJPEGFrame::LoadSettings(const TOptions& Options) {
  loading_ = true;
  qualityBar_->setValue(Options.JpegQuality());
  smoothBar_->setValue(Options.JpegSmooth());
  progBox_->setChecked(Options.JpegProgressive());
  loading_ = false;
}

// ---- TTiffFrame ----

TTiffFrame::TTiffFrame(TSaveFormLogic& Logic, QWidget* Parent) : TFormatFrame(Logic, Parent) {
  setObjectName("TiffFrame");
  auto* grid = FrameGrid(this);
  compressorBox_ = new QComboBox(this);
  compressorBox_->setObjectName("CompressorBox");
  // An entry's position is the index TiffCompressionChanged stores unchecked.
  // SaveFormLogic::Enabling treats index 2, "Jpeg", as the one that enables the level, so
  // reordering these entries breaks that link.
  compressorBox_->addItems({"None", "LZW", "Jpeg", "RLE", "Zip", "AdobeZip"});
  levelBar_ = Bar(this, "JPEGCompLevel", 100);
  levelLabel_ = new QLabel(tr("JPEG Compression Level"), this);
  grid->addWidget(new QLabel(tr("Compression"), this), 0, 0);
  grid->addWidget(compressorBox_, 0, 1);
  grid->addWidget(levelLabel_, 1, 0);
  grid->addWidget(levelBar_, 1, 1);
  connect(compressorBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!loading_) {
      logic_.TiffCompressionChanged(index);
      Changed();
    }
  });
  connect(levelBar_, &QSlider::valueChanged, this, [this](int v) {
    if (!loading_) {
      logic_.TiffLevelChanged(v);
      Changed();
    }
  });
}

void TTiffFrame::LoadSettings(const TOptions& Options) {
  loading_ = true;
  compressorBox_->setCurrentIndex(Options.TiffShowCompression());
  levelBar_->setValue(Options.TIFFJpegCompLevel());
  loading_ = false;
}

// Both the slider and its label follow the flag; the compression box itself stays usable.
void TTiffFrame::SetLevelEnabled(bool Enabled) {
  levelBar_->setEnabled(Enabled);
  levelLabel_->setEnabled(Enabled);
}

// ---- TPNGFrame ----

TPNGFrame::TPNGFrame(TSaveFormLogic& Logic, QWidget* Parent) : TFormatFrame(Logic, Parent) {
  setObjectName("PNGFrame");
  auto* grid = FrameGrid(this);
  filterBox_ = new QComboBox(this);
  filterBox_->setObjectName("PFilterBox");
  // The index goes to PngFilterChanged unchanged, which casts it to TIOPNGFilter only between
  // ioPNG_FILTER_NONE and ioPNG_FILTER_ALL. The entries' order has to follow that enum.
  filterBox_->addItems({"None", "Sub", "Paeth", "Up", "Avg", "All"});
  levelEdit_ = new QSpinBox(this);
  levelEdit_->setObjectName("LevelEdit");
  // The same 0 to 9 range that PngLevelChanged clamps to, so the edit cannot show a level the
  // settings would not keep.
  levelEdit_->setRange(0, 9);
  grid->addWidget(new QLabel(tr("PNG Filter"), this), 0, 0);
  grid->addWidget(filterBox_, 0, 1);
  grid->addWidget(new QLabel(tr("Compression level"), this), 1, 0);
  grid->addWidget(levelEdit_, 1, 1);
  connect(filterBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!loading_) {
      logic_.PngFilterChanged(index);
      Changed();
    }
  });
  connect(levelEdit_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!loading_) {
      logic_.PngLevelChanged(v);
      Changed();
    }
  });
}

void TPNGFrame::LoadSettings(const TOptions& Options) {
  loading_ = true;
  filterBox_->setCurrentIndex(Options.PNGFilter());
  levelEdit_->setValue(Options.PNGCompressionLevel());
  loading_ = false;
}

// ---- TGIFFrame ----

TGIFFrame::TGIFFrame(TSaveFormLogic& Logic, QWidget* Parent) : TFormatFrame(Logic, Parent) {
  setObjectName("GIFFrame");
  auto* grid = FrameGrid(this);
  useColorBox_ = new QCheckBox(tr("Transparent color"), this);
  useColorBox_->setObjectName("GTColorBox");
  colorBox_ = new TFrameColorButton(this);
  colorBox_->setObjectName("GColorBox");
  grid->addWidget(useColorBox_, 0, 0);
  grid->addWidget(colorBox_, 0, 1, Qt::AlignLeft);
  // The stretch on the empty second row keeps the checkbox and button at the top of the frame.
  grid->setRowStretch(1, 1);
  connect(useColorBox_, &QCheckBox::toggled, this, [this](bool on) {
    if (!loading_) {
      logic_.GifUseColorClicked(on);
      Changed();
    }
  });
  // No loading_ check is needed here: ColorChosen is emitted only from a click handled in Choose,
  // never from SetColor, so LoadSettings cannot set it off.
  connect(colorBox_, &TFrameColorButton::ColorChosen, this, [this](TColor c) {
    logic_.GifColorChanged(c);
    Changed();
  });
}

void TGIFFrame::LoadSettings(const TOptions& Options) {
  loading_ = true;
  useColorBox_->setChecked(Options.GIFUseTransparentColor());
  colorBox_->SetColor(Options.GIFTransparentColor());
  loading_ = false;
}

// Only the button is disabled; the checkbox stays usable so the transparent colour can be switched
// back on.
void TGIFFrame::SetColorEnabled(bool Enabled) {
  colorBox_->setEnabled(Enabled);
}

}  // namespace vx
