// The import window.
#include "import/ImportUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/OptionsUnit.h"
#include "import/ImportModuleUnit.h"

namespace vx {

namespace {

// The form now on screen, for Showing(); null when none is. It is cleared only while it still
// points at the form going away, so that form's destructor or hide cannot wipe out another form
// that is showing.
TImportForm* gShowing = nullptr;

}  // namespace

// Each control's handler writes its value straight into the selected source's settings in TImport,
// then calls Edited to record the change for the settings file.
TImportForm::TImportForm(QWidget* parent, TImport& import) : QDialog(parent), import_(import) {
  setWindowTitle(QStringLiteral("Import"));
  auto* layout = new QVBoxLayout(this);

  auto* deviceRow = new QHBoxLayout;
  CameraSelectBox = new QComboBox(this);
  CameraSelectBox->setObjectName(QStringLiteral("CameraSelectBox"));
  CameraSelectBox->setMinimumWidth(320);
  ResfreshButton = new QPushButton(QStringLiteral("Refresh"), this);
  ResfreshButton->setObjectName(QStringLiteral("ResfreshButton"));
  deviceRow->addWidget(CameraSelectBox, 1);
  deviceRow->addWidget(ResfreshButton);
  layout->addLayout(deviceRow);

  FilesNumLabel = new QLabel(QStringLiteral("Select device to import from"), this);
  FilesNumLabel->setObjectName(QStringLiteral("FilesNumLabel"));
  layout->addWidget(FilesNumLabel);

  auto* folderRow = new QHBoxLayout;
  ImageFolderBox = new QLineEdit(this);
  ImageFolderBox->setObjectName(QStringLiteral("ImageFolderBox"));
  ImageFolderButton = new QToolButton(this);
  ImageFolderButton->setText(QStringLiteral("..."));
  folderRow->addWidget(ImageFolderBox, 1);
  folderRow->addWidget(ImageFolderButton);
  layout->addLayout(folderRow);

  AutoBox = new QCheckBox(QStringLiteral("Import next time automatically"), this);
  AutoBox->setObjectName(QStringLiteral("AutoBox"));
  DeleteBox = new QCheckBox(QStringLiteral("Delete photos from device after import"), this);
  DeleteBox->setObjectName(QStringLiteral("DeleteBox"));
  SubfolderBox = new QCheckBox(QStringLiteral("Create new folder"), this);
  SubfolderBox->setObjectName(QStringLiteral("SubfolderBox"));
  DateSubfolderBox = new QCheckBox(QStringLiteral("Name new folder as current date (yyyy.mm.dd)"), this);
  DateSubfolderBox->setObjectName(QStringLiteral("DateSubfolderBox"));
  SubfolderEdit = new QLineEdit(this);
  SubfolderEdit->setObjectName(QStringLiteral("SubfolderEdit"));
  layout->addWidget(AutoBox);
  layout->addWidget(DeleteBox);
  layout->addWidget(SubfolderBox);
  layout->addWidget(DateSubfolderBox);
  layout->addWidget(SubfolderEdit);

  ImportButton = new QPushButton(QStringLiteral("Import"), this);
  ImportButton->setObjectName(QStringLiteral("ImportButton"));
  ImportButton->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ImportButton);
  layout->addLayout(buttons);

  // activated comes only from the user's choice, not from setCurrentIndex, so UpdateDevices calls
  // CameraSelectBoxClick itself once the list is filled.
  connect(CameraSelectBox, &QComboBox::activated, this, [this] { CameraSelectBoxClick(); });
  connect(ResfreshButton, &QPushButton::clicked, this, [this] { UpdateDevices(); });
  connect(AutoBox, &QCheckBox::clicked, this, [this](bool on) {
    import_.SetD_ImportAutomatically(on);
    Edited();
  });
  connect(DeleteBox, &QCheckBox::clicked, this, [this](bool on) {
    import_.SetD_DeleteAfterImport(on);
    Edited();
  });
  // textChanged also fires on setText, so filling the form in UpdateCameraInfo writes here too.
  // Edited then records nothing because filling_ is set.
  connect(ImageFolderBox, &QLineEdit::textChanged, this, [this](const QString& text) {
    import_.SetD_DownloadPath(text.toStdString());
    Edited();
  });
  // A cancelled dialog returns an empty string and leaves the folder as it was. A chosen folder
  // reaches the settings through the textChanged handler above.
  connect(ImageFolderButton, &QToolButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), ImageFolderBox->text());
    if (!folder.isEmpty()) {
      ImageFolderBox->setText(folder);
    }
  });
  connect(SubfolderBox, &QCheckBox::clicked, this, [this](bool on) { SubfolderBoxClick(on); });
  connect(DateSubfolderBox, &QCheckBox::clicked, this, [this](bool on) { DateSubfolderBoxClick(on); });
  connect(SubfolderEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    import_.SetD_SubfolderName(text.toStdString());
    Edited();
  });
  connect(ImportButton, &QPushButton::clicked, this, [this] { ImportButtonClick(); });
}

TImportForm::~TImportForm() {
  if (gShowing == this) {
    gShowing = nullptr;
  }
}

TImportForm* TImportForm::Showing() {
  return gShowing;
}

// The form registers itself before filling, and the source list is read again each time the window
// is shown.
void TImportForm::showEvent(QShowEvent* event) {
  gShowing = this;
  UpdateDevices();
  QDialog::showEvent(event);
}

// The window can be hidden without importing, so the edits recorded so far are written to the
// settings file here as well.
void TImportForm::hideEvent(QHideEvent* event) {
  if (gShowing == this) {
    gShowing = nullptr;
  }
  // Closed without importing too: an unticked "Import next time automatically" must hold for the next
  // card.
  WriteEdited();
  QDialog::hideEvent(event);
}

// Records a copy of the selected source's settings, keyed by its name. Later edits to the same
// source replace the earlier copy. For example, changing the folder and then the delete box of one
// card leaves a single entry. Nothing is recorded while the form is filling or when the selection
// is out of range.
void TImportForm::Edited() {
  const int selected = import_.DeviceSelected();
  if (filling_ || selected < 0 || static_cast<size_t>(selected) >= import_.DevicesList().size()) {
    return;
  }
  TDeviceOptions o;
  o.Name = import_.D_Name();
  o.DeleteAfterImport = import_.D_DeleteAfterImport();
  o.DownloadPath = import_.D_DownloadPath();
  o.CreateSubfolder = import_.D_CreateSubfolder();
  o.ImportAutomatically = import_.D_ImportAutomatically();
  o.SubfolderName = import_.D_SubfolderName();
  o.SubfolderDate = import_.D_SubfolderDate();
  edited_[o.Name] = o;
}

// Writes each recorded source once through TOptions, then empties the map so the next call does
// not write the same entries again.
void TImportForm::WriteEdited() {
  for (const auto& [name, options] : edited_) {
    TOptions::GetOptions().SetDeviceOptions(options);
  }
  edited_.clear();
}

void TImportForm::UpdateDevices() {
  // The list is read back from the settings file: what the user changed goes there first.
  WriteEdited();
  filling_ = true;
  CameraSelectBox->clear();
  // Entry k of this list describes source k of DevicesList, which lets each item's icon and type
  // role come from the same index.
  const std::vector<std::string> entries = import_.GetDevicesList();
  if (entries.empty()) {
    // With no sources, the placeholder is the only item. CameraSelectBoxClick recognises it by its
    // text and disables the option controls.
    CameraSelectBox->addItem(QString::fromUtf8(kNoneDevicesFound));
  } else {
    const QIcon cardIcon = style()->standardIcon(QStyle::SP_DriveFDIcon);
    const QIcon cameraIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
    const auto& devices = import_.DevicesList();
    for (size_t k = 0; k < entries.size(); ++k) {
      const TDeviceType type = devices[k].DeviceType;
      CameraSelectBox->addItem(type == dtFlash ? cardIcon : cameraIcon, QString::fromStdString(entries[k]));
      CameraSelectBox->setItemData(static_cast<int>(k), static_cast<int>(type), kDeviceTypeRole);
    }
  }
  // A selection left over from a longer list names no entry now: the first one stands in for it.
  int current = import_.DeviceSelected();
  // For example, if selection 3 was left from a list of four and only two sources remain, the
  // first entry is used.
  if (current < 0 || current >= CameraSelectBox->count()) {
    current = 0;
  }
  CameraSelectBox->setCurrentIndex(current);
  filling_ = false;
  CameraSelectBoxClick();
}

void TImportForm::SetOptionControlsEnabled(bool enabled) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{DeleteBox, ImageFolderBox, ImageFolderButton, SubfolderBox, AutoBox,
                                       ImportButton, SubfolderEdit, DateSubfolderBox}) {
    w->setEnabled(enabled);
  }
}

void TImportForm::CameraSelectBoxClick() {
  // Only the first item's text tells the placeholder apart from a real source. With the
  // placeholder, the Import button is disabled along with the other controls.
  if (CameraSelectBox->count() > 0 && CameraSelectBox->itemText(0) != QString::fromUtf8(kNoneDevicesFound)) {
    SetOptionControlsEnabled(true);
    UpdateCameraInfo(CameraSelectBox->currentIndex());
  } else {
    FilesNumLabel->setText(QStringLiteral("Connect camera/sd card to import from"));
    SetOptionControlsEnabled(false);
  }
}

// Writes today's date as a four-digit year, a two-digit month and a two-digit day, separated by
// dots. Through textChanged this also becomes the source's subfolder name.
void TImportForm::SetToday() {
  SubfolderEdit->setText(ImportToday().toString(QStringLiteral("yyyy.MM.dd")));
}

// Selects the source before reading, because every D_ getter reads the selected one. filling_ is
// saved and restored rather than cleared, so a caller that is already filling keeps its guard.
void TImportForm::UpdateCameraInfo(int cameraId) {
  const bool wasFilling = filling_;
  filling_ = true;
  import_.SetDeviceSelected(cameraId);
  const bool card = import_.D_Type() == dtFlash;
  if (card) {
    FilesNumLabel->setText(QStringLiteral("Click Import button to proceed"));
  } else {
    FilesNumLabel->setText(QString::number(import_.D_PhotosCount()) + QStringLiteral(" image(s) found on ") +
                           QString::fromStdString(import_.D_Name()));
  }
  // A card's photo count is unknown until the search, so Import stays enabled for a card. A camera
  // with no photos disables it.
  ImportButton->setEnabled(card || import_.D_PhotosCount() != 0);
  const bool createSubfolder = import_.D_CreateSubfolder();
  const bool subfolderDate = import_.D_SubfolderDate();
  DeleteBox->setChecked(import_.D_DeleteAfterImport());
  ImageFolderBox->setText(QString::fromStdString(import_.D_DownloadPath()));
  DateSubfolderBox->setChecked(subfolderDate);
  SubfolderBox->setChecked(createSubfolder);
  AutoBox->setChecked(import_.D_ImportAutomatically());
  SubfolderEdit->setText(QString::fromStdString(import_.D_SubfolderName()));
  // Enables the controls the same way the handlers below do. With a date-named subfolder, the edit
  // is locked and shows today's name in place of the stored one.
  if (createSubfolder) {
    DateSubfolderBox->setEnabled(true);
    if (subfolderDate) {
      SubfolderEdit->setEnabled(false);
      SetToday();
    } else {
      SubfolderEdit->setEnabled(true);
    }
  } else {
    SubfolderEdit->setEnabled(false);
    DateSubfolderBox->setEnabled(false);
  }
  filling_ = wasFilling;
}

// The edit and the date box only make sense when a subfolder is made. The date box's state decides
// whether the edit is locked to today.
void TImportForm::SubfolderBoxClick(bool checked) {
  if (checked) {
    DateSubfolderBox->setEnabled(true);
    if (DateSubfolderBox->isChecked()) {
      SubfolderEdit->setEnabled(false);
      SetToday();
    } else {
      SubfolderEdit->setEnabled(true);
    }
  } else {
    SubfolderEdit->setEnabled(false);
    DateSubfolderBox->setEnabled(false);
  }
  import_.SetD_CreateSubfolder(checked);
  Edited();
}

// The flag is stored and recorded before SetToday. SetToday's textChanged then stores today's name
// and records the source again.
void TImportForm::DateSubfolderBoxClick(bool checked) {
  import_.SetD_SubfolderDate(checked);
  Edited();
  if (checked) {
    SubfolderEdit->setEnabled(false);
    SetToday();
  } else {
    SubfolderEdit->setEnabled(true);
  }
}

// StartImport works from the settings held in memory. accept closes the window, and the hideEvent
// that follows writes the recorded edits.
void TImportForm::ImportButtonClick() {
  import_.StartImport();
  accept();
}

// The form lives on the stack for the modal run. Its destructor runs after exec returns and clears
// Showing() if it still refers to this form.
void ShowImportWindow(QWidget* owner) {
  TImportForm form(owner, TImport::GetImport());
  form.exec();
}

}  // namespace vx
