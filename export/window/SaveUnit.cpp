// The modal save window.
#include "export/window/SaveUnit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

#include "app/core/OptionsUnit.h"
#include "export/SaveEngine.h"
#include "export/window/FormatFrames.h"
#include "export/window/SaveFormLogic.h"
#include "platform/gui/Dialogs.h"

namespace vx {

namespace {

// The test hook for the folder dialog, shared by every save window because it is a function-local
// static. ChooseFolder opens the real dialog only while it is empty.
std::function<std::optional<std::string>(const std::string&)>& FolderChooser() {
  static std::function<std::optional<std::string>(const std::string&)> chooser;
  return chooser;
}

// A plain container named for lookup by object name. PrepareForBrowser and PrepareForSingle show
// and hide these panels as whole units.
QWidget* Panel(QWidget* Parent, const char* Name) {
  auto* panel = new QWidget(Parent);
  panel->setObjectName(QString::fromLatin1(Name));
  return panel;
}

// A typed folder is kept as an absolute path: the batch runs whatever the program's working folder.
std::string AbsoluteFolder(const std::string& Folder) {
  // An empty folder stays empty, so a cleared edit stores an empty folder rather than the working
  // folder.
  if (Folder.empty()) {
    return Folder;
  }
  std::error_code ec;
  // If the path cannot be made absolute, the text is kept as typed. lexically_normal removes "."
  // and ".." segments without touching the disk: "out/../pics" under "/home/u" becomes
  // "/home/u/pics".
  const std::filesystem::path absolute = std::filesystem::absolute(Folder, ec);
  return ec ? Folder : absolute.lexically_normal().string();
}

}  // namespace

std::vector<std::string> ListByIndex(const std::function<std::string(int Index)>& At) {
  std::vector<std::string> list;
  // At is called with 0, 1, 2 and so on up to its first empty string. An empty entry ends the list
  // there, so later entries are never read, and At must return an empty string at some point or
  // the loop does not end.
  for (int i = 0;; ++i) {
    std::string path = At(i);
    if (path.empty()) {
      return list;
    }
    list.push_back(std::move(path));
  }
}

// The logic works on the global TOptions, so every handler writes the program's settings at once.
// logic_ is set in the initializer list before BuildWidgets runs, because the frames built there
// take a reference to it.
TSaveForm::TSaveForm(TSaveFormHooks Hooks, QWidget* Parent)
    : QDialog(Parent),
      hooks_(std::move(Hooks)),
      logic_(std::make_unique<TSaveFormLogic>(TOptions::GetOptions())) {
  setObjectName("SaveForm");
  setWindowTitle(QStringLiteral("Save images"));
  // Hooks left empty get defaults that go to the shared TSaveEngine and the settings' template
  // folder. AllPhotos has no default; StartButtonClick treats a missing one as no files.
  if (!hooks_.SaveWithEffects) {
    hooks_.SaveWithEffects = [](const std::vector<std::string>& files, const TRenderOptions& r, bool all,
                                const TWatermarksArray& w) {
      return TSaveEngine::GetSave().SaveFiles(files, r, all, w);
    };
  }
  if (!hooks_.SaveWithTemplate) {
    hooks_.SaveWithTemplate = [](const std::vector<std::string>& files, const std::string& name) {
      return TSaveEngine::GetSave().SaveFiles(files, name);
    };
  }
  if (!hooks_.TemplateEntries) {
    hooks_.TemplateEntries = [] {
      return TSaveFormLogic::ListTemplateFolder(TOptions::GetOptions().TemplateDataFolder());
    };
  }
  BuildWidgets();
}

TSaveForm::~TSaveForm() = default;

void TSaveForm::SetFolderChooserForTests(
    std::function<std::optional<std::string>(const std::string& Current)> Chooser) {
  FolderChooser() = std::move(Chooser);
}

void TSaveForm::BuildWidgets() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->setSpacing(4);

  filesPanel_ = Panel(this, "FilesPanel");
  auto* files = new QVBoxLayout(filesPanel_);
  files->setContentsMargins(0, 0, 0, 0);
  selectedBox_ = new QRadioButton(QStringLiteral("Selected photos"), filesPanel_);
  selectedBox_->setObjectName("SelectedBox");
  allPhotosBox_ = new QRadioButton(QStringLiteral("All photos in a folder"), filesPanel_);
  allPhotosBox_->setObjectName("AllPhotosBox");
  files->addWidget(selectedBox_);
  files->addWidget(allPhotosBox_);
  outer->addWidget(filesPanel_);

  topPanel_ = Panel(this, "TopPanel");
  auto* top = new QVBoxLayout(topPanel_);
  top->setContentsMargins(0, 0, 0, 0);
  convertBox_ = new QCheckBox(QStringLiteral("Convert"), topPanel_);
  convertBox_->setObjectName("ConvertBox");
  top->addWidget(convertBox_);
  convertPanel_ = Panel(topPanel_, "ConvertPanel");
  auto* convert = new QGridLayout(convertPanel_);
  convert->setContentsMargins(16, 0, 0, 0);
  imageFormatBox_ = new QComboBox(convertPanel_);
  imageFormatBox_->setObjectName("ImageFormatBox");
  // An entry's position is the index FormatChanged casts to TSaveImageFormat and ShowFormatFrame
  // compares with ifJpeg, ifGif, ifPNG and ifTIFF.
  imageFormatBox_->addItems({"JPEG", "GIF", "PNG", "TIFF", "PSD"});
  convert->addWidget(new QLabel(QStringLiteral("Convert to:"), convertPanel_), 0, 0);
  convert->addWidget(imageFormatBox_, 0, 1);
  // The four frames share one place; the chosen format's frame is the one shown.
  auto* frames = new QWidget(convertPanel_);
  auto* framesLayout = new QGridLayout(frames);
  framesLayout->setContentsMargins(0, 0, 0, 0);
  jpegFrame_ = new TJPEGFrame(*logic_, frames);
  gifFrame_ = new TGIFFrame(*logic_, frames);
  pngFrame_ = new TPNGFrame(*logic_, frames);
  tiffFrame_ = new TTiffFrame(*logic_, frames);
  // All four frames share cell 0,0 and ShowFormatFrame decides which one shows. Each frame's
  // OnChanged reruns UpdateEnabling; for example, ticking GIF's transparent colour enables the
  // colour button.
  for (TFormatFrame* f : std::initializer_list<TFormatFrame*>{jpegFrame_, gifFrame_, pngFrame_, tiffFrame_}) {
    framesLayout->addWidget(f, 0, 0, Qt::AlignTop);
    f->OnChanged = [this] { UpdateEnabling(); };
  }
  convert->addWidget(frames, 1, 0, 1, 2);
  top->addWidget(convertPanel_);

  resizeBox_ = new QCheckBox(QStringLiteral("Resize"), topPanel_);
  resizeBox_->setObjectName("ResizeBox");
  top->addWidget(resizeBox_);
  resizePanel_ = Panel(topPanel_, "ResizePanel");
  auto* resize = new QGridLayout(resizePanel_);
  resize->setContentsMargins(16, 0, 0, 0);
  resize->setVerticalSpacing(2);
  widthBox_ = new QRadioButton(resizePanel_);
  widthBox_->setObjectName("WidthBox");
  heightBox_ = new QRadioButton(resizePanel_);
  heightBox_->setObjectName("HeightBox");
  // The group keeps exactly one side button checked, apart from the window's other radio buttons.
  auto* sides = new QButtonGroup(resizePanel_);
  sides->addButton(widthBox_);
  sides->addButton(heightBox_);
  widthEdit_ = new QSpinBox(resizePanel_);
  widthEdit_->setObjectName("WidthEdit");
  heightEdit_ = new QSpinBox(resizePanel_);
  heightEdit_->setObjectName("HeightEdit");
  for (QSpinBox* edit : {widthEdit_, heightEdit_}) {
    // Both pixel sizes and the percent value of 100 fit this range; 0 cannot be entered.
    edit->setRange(1, 65535);
  }
  widthUnit_ = new QLabel(QStringLiteral("px"), resizePanel_);
  heightUnit_ = new QLabel(QStringLiteral("px"), resizePanel_);
  sizeTypeEdit_ = new QComboBox(resizePanel_);
  sizeTypeEdit_->setObjectName("SizeTypeEdit");
  sizeTypeEdit_->addItems({"pixels", "percent"});
  kRatioBox_ = new QCheckBox(QStringLiteral("Keep aspect ratio"), resizePanel_);
  kRatioBox_->setObjectName("KRatioBox");
  filterEdit_ = new QComboBox(resizePanel_);
  filterEdit_->setObjectName("FilterEdit");
  // The order follows TResampleFilter up to rfBicubic, since FilterChanged casts the index
  // directly and accepts nothing beyond rfBicubic.
  filterEdit_->addItems({"None", "Triangle", "Hermite", "Bell", "BSpline", "Lanczos", "Mitchell", "Nearest",
                         "Linear", "FastLinear", "Bilinear", "Bicubic"});
  smallImagesBox_ = new QCheckBox(QStringLiteral("Don't resize smaller images"), resizePanel_);
  smallImagesBox_->setObjectName("SmallImagesBox");
  resize->addWidget(widthBox_, 0, 0);
  resize->addWidget(new QLabel(QStringLiteral("Width"), resizePanel_), 0, 1);
  resize->addWidget(widthEdit_, 0, 2);
  resize->addWidget(widthUnit_, 0, 3);
  resize->addWidget(sizeTypeEdit_, 0, 4);
  resize->addWidget(heightBox_, 1, 0);
  resize->addWidget(new QLabel(QStringLiteral("Height"), resizePanel_), 1, 1);
  resize->addWidget(heightEdit_, 1, 2);
  resize->addWidget(heightUnit_, 1, 3);
  resize->addWidget(kRatioBox_, 1, 4);
  resize->addWidget(new QLabel(QStringLiteral("Filter"), resizePanel_), 2, 1);
  resize->addWidget(filterEdit_, 2, 2, 1, 2);
  resize->addWidget(smallImagesBox_, 2, 4);
  top->addWidget(resizePanel_);
  outer->addWidget(topPanel_);

  watermarkPanel_ = Panel(this, "WatermarkPanel");
  auto* watermark = new QHBoxLayout(watermarkPanel_);
  watermark->setContentsMargins(0, 0, 0, 0);
  watermarkBox_ = new QCheckBox(QStringLiteral("Watermark"), watermarkPanel_);
  watermarkBox_->setObjectName("WatermarkBox");
  templatesBox_ = new QComboBox(watermarkPanel_);
  templatesBox_->setObjectName("TemplatesBox");
  // Disabled until the watermark box is ticked; the box's toggled handler and PrepareForBrowser
  // keep the two in step.
  templatesBox_->setEnabled(false);
  watermark->addWidget(watermarkBox_);
  watermark->addWidget(templatesBox_, 1);
  outer->addWidget(watermarkPanel_);

  savePanel_ = Panel(this, "SavePanel");
  auto* save = new QGridLayout(savePanel_);
  save->setContentsMargins(0, 0, 0, 0);
  replaceOriginalBox_ = new QRadioButton(QStringLiteral("Replace originals"), savePanel_);
  replaceOriginalBox_->setObjectName("ReplaceOriginalBox");
  saveToBox_ = new QRadioButton(QStringLiteral("Save to:"), savePanel_);
  saveToBox_->setObjectName("SaveToBox");
  saveEdit_ = new QLineEdit(savePanel_);
  saveEdit_->setObjectName("SaveEdit");
  saveButton_ = new QPushButton(QStringLiteral("..."), savePanel_);
  saveButton_->setObjectName("SaveButton");
  saveButton_->setFixedWidth(28);
  startButton_ = new QPushButton(QStringLiteral("Start!"), savePanel_);
  startButton_->setObjectName("StartButton");
  save->addWidget(replaceOriginalBox_, 0, 0, 1, 3);
  save->addWidget(saveToBox_, 1, 0);
  save->addWidget(saveEdit_, 1, 1);
  save->addWidget(saveButton_, 1, 2);
  save->addWidget(startButton_, 2, 2, 1, 1, Qt::AlignRight);
  save->setColumnStretch(1, 1);
  outer->addWidget(savePanel_);
  outer->addStretch(1);

  // Handlers: each writes its setting, then the enabling follows the settings.
  auto handled = [this](auto&& Write) {
    // The writer is skipped while loading_ is set, so LoadSettings can fill the controls without
    // writing anything. Otherwise it writes and then recomputes the enabling. The variadic
    // parameters let one wrapper serve int and bool signals alike.
    return [this, Write](auto... args) {
      if (loading_) {
        return;
      }
      Write(args...);
      UpdateEnabling();
    };
  };
  // A format change also switches the frame shown, before UpdateEnabling runs.
  connect(imageFormatBox_, &QComboBox::currentIndexChanged, this, handled([this](int index) {
            logic_->FormatChanged(index);
            ShowFormatFrame(index);
          }));
  connect(convertBox_, &QCheckBox::toggled, this, handled([this](bool on) { logic_->ConvertClicked(on); }));
  connect(resizeBox_, &QCheckBox::toggled, this, handled([this](bool on) { logic_->ResizeClicked(on); }));
  connect(kRatioBox_, &QCheckBox::toggled, this, handled([this](bool on) { logic_->KeepRatioClicked(on); }));
  // A switch toggles both side buttons, the one left with false. Only the one turned on writes, so
  // the side is set once.
  connect(widthBox_, &QRadioButton::toggled, this, handled([this](bool on) {
            if (on) {
              logic_->WidthSideClicked(true);
            }
          }));
  connect(heightBox_, &QRadioButton::toggled, this, handled([this](bool on) {
            if (on) {
              logic_->HeightSideClicked(true);
            }
          }));
  connect(widthEdit_, &QSpinBox::valueChanged, this, handled([this](int v) { logic_->WidthChanged(v); }));
  connect(heightEdit_, &QSpinBox::valueChanged, this, handled([this](int v) { logic_->HeightChanged(v); }));
  connect(sizeTypeEdit_, &QComboBox::currentIndexChanged, this, handled([this](int index) {
            if (logic_->SizeTypeChanged(index)) {
              // setValue fires the edits' own handlers only when the value differs. They run
              // nested here, with loading_ clear, so each writes its value and redoes the
              // enabling.
              widthEdit_->setValue(100);
              heightEdit_->setValue(100);
              // Through the edits' own handlers when the value changed; written here when it did not.
              logic_->WidthChanged(100);
              logic_->HeightChanged(100);
            }
          }));
  connect(filterEdit_, &QComboBox::currentIndexChanged, this,
          handled([this](int index) { logic_->FilterChanged(index); }));
  connect(smallImagesBox_, &QCheckBox::toggled, this,
          handled([this](bool on) { logic_->SmallImagesClicked(on); }));
  // saveToBox_ has no handler of its own: whenever it toggles, replaceOriginalBox_ toggles the
  // other way, and that handler writes the setting.
  connect(replaceOriginalBox_, &QRadioButton::toggled, this,
          handled([this](bool on) { logic_->ReplaceOriginalChanged(on); }));
  // Not wrapped by handled: whether the template box is usable is not a setting, and it has no
  // part in the enabling.
  connect(watermarkBox_, &QCheckBox::toggled, this, [this](bool on) { templatesBox_->setEnabled(on); });
  // textEdited fires only on typing, not on setText, so loading the folder writes nothing. Each
  // keystroke stores the absolute form while the text stays as typed.
  connect(saveEdit_, &QLineEdit::textEdited, this, [this](const QString&) { SaveFolderEdited(); });
  connect(saveEdit_, &QLineEdit::editingFinished, this, [this] {
    const std::string absolute = AbsoluteFolder(saveEdit_->text().toStdString());
    // setText does not emit textEdited, so the absolute form is stored by the explicit call below.
    if (absolute != saveEdit_->text().toStdString()) {
      saveEdit_->setText(QString::fromStdString(absolute));
    }
    SaveFolderEdited();
  });
  connect(saveButton_, &QPushButton::clicked, this, [this] { ChooseFolder(); });
  connect(startButton_, &QPushButton::clicked, this, [this] { StartButtonClick(); });
}

void TSaveForm::SaveFolderEdited() {
  logic_->SaveFolderChanged(AbsoluteFolder(saveEdit_->text().toStdString()));
}

// A cancelled dialog gives an empty string, and an empty or missing choice leaves both the edit
// and the setting unchanged.
void TSaveForm::ChooseFolder() {
  const std::string current = saveEdit_->text().toStdString();
  std::optional<std::string> chosen;
  if (FolderChooser()) {
    chosen = FolderChooser()(current);
  } else {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QString(), QString::fromStdString(current));
    if (!folder.isEmpty()) {
      chosen = folder.toStdString();
    }
  }
  if (chosen && !chosen->empty()) {
    saveEdit_->setText(QString::fromStdString(AbsoluteFolder(*chosen)));
    SaveFolderEdited();
  }
}

// An index equal to none of the four constants hides every frame.
void TSaveForm::ShowFormatFrame(int Index) {
  jpegFrame_->setVisible(Index == ifJpeg);
  gifFrame_->setVisible(Index == ifGif);
  pngFrame_->setVisible(Index == ifPNG);
  tiffFrame_->setVisible(Index == ifTIFF);
}

void TSaveForm::LoadSettings() {
  const TOptions& o = TOptions::GetOptions();
  // loading_ mutes every handler while the controls take their values, so the settings are read
  // and never written here. The enabling is computed once, at the end.
  loading_ = true;
  imageFormatBox_->setCurrentIndex(o.SavingFormat());
  ShowFormatFrame(o.SavingFormat());
  convertBox_->setChecked(o.ConvertImages());
  jpegFrame_->LoadSettings(o);
  gifFrame_->LoadSettings(o);
  pngFrame_->LoadSettings(o);
  tiffFrame_->LoadSettings(o);
  kRatioBox_->setChecked(o.ResizeKeepRatio());
  sizeTypeEdit_->setCurrentIndex(o.ResizeSizeMode());
  (o.HaveResizeHeight() && !o.HaveResizeWidth() ? heightBox_ : widthBox_)->setChecked(true);
  widthEdit_->setValue(o.ResizeWidth());
  heightEdit_->setValue(o.ResizeHeight());
  // A filter beyond those the box lists is shown as Bilinear. Since loading_ is set, the stored
  // filter is not changed by this.
  filterEdit_->setCurrentIndex(o.ResizeFilter() <= rfBicubic ? o.ResizeFilter() : rfBilinear);
  smallImagesBox_->setChecked(o.ResizeNotSmallImages());
  resizeBox_->setChecked(o.Resize());
  saveEdit_->setText(QString::fromStdString(o.SaveImagesFolder()));
  (o.ReplaceOriginalImages() ? replaceOriginalBox_ : saveToBox_)->setChecked(true);
  loading_ = false;
  // The side shown is the side the save uses, whatever the settings file held.
  widthBox_->isChecked() ? logic_->WidthSideClicked(true) : logic_->HeightSideClicked(true);
  // Runs after loading_ is cleared and the side is settled, so the enabling reflects the final
  // settings.
  UpdateEnabling();
}

void TSaveForm::UpdateEnabling() {
  const TSaveFormEnabling e = logic_->Enabling();
  convertBox_->setEnabled(e.ConvertBox);
  // A panel's controls follow the panel; Qt greys their text in the window's own palette.
  convertPanel_->setEnabled(e.ConvertPanel);
  tiffFrame_->SetLevelEnabled(e.TiffLevel);
  gifFrame_->SetColorEnabled(e.GifColor);
  resizePanel_->setEnabled(e.ResizePanel);
  // Hidden rather than disabled while the ratio is kept, as Enabling decides.
  widthBox_->setVisible(e.SideButtonsVisible);
  heightBox_->setVisible(e.SideButtonsVisible);
  widthEdit_->setEnabled(e.WidthEdit);
  heightEdit_->setEnabled(e.HeightEdit);
  const QString unit = QString::fromStdString(logic_->SizeUnit());
  widthUnit_->setText(unit);
  heightUnit_->setText(unit);
}

void TSaveForm::PrepareForBrowser(const std::vector<std::string>& SaveList) {
  // A browser save brings no effects, render options or watermarks of its own. Only a template
  // chosen here can add watermarks.
  watermarksArray_.clear();
  filesList_ = SaveList;
  haveEffects_ = false;
  renderOptions_ = TRenderOptions{};
  filesPanel_->show();
  topPanel_->show();
  watermarkPanel_->show();
  watermarkBox_->show();
  savePanel_->show();
  setFixedHeight(kBrowserHeight);
  // "Selected photos" is checked again on every opening. The watermark box keeps its state from
  // the last time the window was shown.
  selectedBox_->setChecked(true);
  templatesBox_->clear();
  // The template entries are read again each time the window opens, so templates added in the
  // meantime appear.
  for (const std::string& item : TSaveFormLogic::TemplateItems(hooks_.TemplateEntries())) {
    templatesBox_->addItem(QString::fromStdString(item));
  }
  templatesBox_->setCurrentIndex(0);
  templatesBox_->setEnabled(watermarkBox_->isChecked());
  LoadSettings();
}

void TSaveForm::PrepareForSingle(const std::vector<std::string>& SaveList, const TRenderOptions& ROptions,
                                 bool ShowAllFiles, const TWatermarksArray& WArray) {
  filesList_ = SaveList;
  haveEffects_ = true;
  renderOptions_ = ROptions;
  watermarksArray_ = WArray;
  // With the watermark panel hidden, StartTemplate returns no name; the photo frame's own
  // watermarks go with the batch instead.
  watermarkPanel_->hide();
  watermarkBox_->hide();
  // The "All photos" choice is offered only when ShowAllFiles is set; otherwise StartButtonClick
  // keeps SaveList.
  filesPanel_->setVisible(ShowAllFiles);
  topPanel_->show();
  savePanel_->show();
  setFixedHeight(kSingleHeight);
  selectedBox_->setChecked(true);
  LoadSettings();
}

bool TSaveForm::ShowSaveForm(const std::vector<std::string>& SaveList) {
  PrepareForBrowser(SaveList);
  // The result is Accepted only when StartButtonClick has called accept after a save started.
  // Closing the window, a format message or a failed start all give false.
  return exec() == QDialog::Accepted;
}

bool TSaveForm::ShowSaveForm(const std::vector<std::string>& SaveList, const TRenderOptions& ROptions,
                             bool ShowAllFiles, const TWatermarksArray& WArray) {
  PrepareForSingle(SaveList, ROptions, ShowAllFiles, WArray);
  return exec() == QDialog::Accepted;
}

void TSaveForm::StartButtonClick() {
  // isHidden reads the panel's own hide flag, which PrepareForSingle sets, whether or not the
  // dialog itself is on screen.
  const std::string name = TSaveFormLogic::StartTemplate(
      watermarkBox_->isChecked(), !watermarkPanel_->isHidden(), templatesBox_->currentText().toStdString());
  // "All photos" replaces the list only while the files panel is offered; without an AllPhotos
  // hook the list becomes empty.
  if (allPhotosBox_->isChecked() && !filesPanel_->isHidden()) {
    filesList_ = hooks_.AllPhotos ? hooks_.AllPhotos() : std::vector<std::string>();
  }
  const TOptions& o = TOptions::GetOptions();
  // Example: with conversion off and one file AllFilesSupported rejects, the message shows and the
  // window stays open for another choice.
  const TSaveStartKind kind = TSaveFormLogic::StartKind(o.ConvertImages(), haveEffects_, filesList_);
  if (kind == skFormatMessage) {
    platform::Dialogs::MessageDlg(this, QString::fromLatin1(kFormatMessage), platform::mtInformation,
                                  platform::mbOK);
    return;
  }
  bool started = false;
  try {
    // Batches from the photo frame always pass false for ApplyAll.
    started = kind == skEffects ? hooks_.SaveWithEffects(filesList_, renderOptions_, false, watermarksArray_)
                                : hooks_.SaveWithTemplate(filesList_, name);
  } catch (const std::exception& e) {
    // A template that cannot be read: the window stays open for another choice.
    platform::Dialogs::MessageDlg(this, QString::fromStdString(e.what()), platform::mtError, platform::mbOK);
    return;
  }
  // A hook that returns false leaves the window open and shows no message.
  if (started) {
    accept();
  }
}

}  // namespace vx
