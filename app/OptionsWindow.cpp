// The options window and how its settings reach the views.
#include "app/OptionsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/core/OptionsUnit.h"

namespace vx {

namespace {
// Item i of the filter box is the filter of ordinal i; the projection filters are not offered.
const char* const kFilterNames[] = {"None",     "Triangle", "Hermite", "Bell",       "BSpline",  "Lanczos",
                                    "Mitchell", "Nearest",  "Linear",  "FastLinear", "Bilinear", "Bicubic"};
// The number of listed names, 12; ordinals from 12 up have no item.
constexpr int kListedFilters = sizeof(kFilterNames) / sizeof(kFilterNames[0]);
}  // namespace

TOptionsForm::TOptionsForm(QWidget* parent, TOptionsTargets targets) : QDialog(parent), targets_(std::move(targets)) {
  setWindowTitle(QStringLiteral("Options"));
  // The title bar keeps only its title, without close or size buttons, leaving OK as the on-screen
  // way out.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  FilterEdit = new QComboBox(this);
  for (const char* name : kFilterNames) {
    FilterEdit->addItem(QString::fromLatin1(name));
  }
  StoreBox = new QComboBox(this);
  StoreBox->addItems({QStringLiteral("Memory"), QStringLiteral("Hard drive")});
  CacheEdit = new QSpinBox(this);
  // A stored size outside 10..300 is shown clamped, and OK writes the clamped value back.
  CacheEdit->setRange(10, 300);
  CacheEdit->setSingleStep(1);
  CUBox = new QCheckBox(QStringLiteral("Check updates on startup"), this);
  OkButton = new QPushButton(QStringLiteral("OK"), this);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Zoom filter"), FilterEdit);
  form->addRow(QStringLiteral("Store thumbnails:"), StoreBox);
  form->addRow(QStringLiteral("Thumbnails cache size:"), CacheEdit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(CUBox);
  layout->addWidget(OkButton, 0, Qt::AlignHCenter);
  connect(OkButton, &QPushButton::clicked, this, &TOptionsForm::ApplyOptions);
}

void TOptionsForm::showEvent(QShowEvent* event) {
  // The controls are refilled on every show, before the dialog appears.
  FillFromOptions();
  QDialog::showEvent(event);
}

void TOptionsForm::FillFromOptions() {
  const TOptions& o = TOptions::GetOptions();
  const int filter = static_cast<int>(o.ZoomFilter());
  // A current index of -1 leaves the box showing no item.
  FilterEdit->setCurrentIndex(filter >= 0 && filter < kListedFilters ? filter : -1);
  StoreBox->setCurrentIndex(o.SaveToDisk() ? 1 : 0);
  CacheEdit->setValue(o.CacheSize());
  CUBox->setChecked(o.CheckUpdatesOnStart());
}

void TOptionsForm::ApplyOptions() {
  TOptions& o = TOptions::GetOptions();
  // A filter the box does not list stays as stored: OK must never write "no item" into it.
  const int filter = FilterEdit->currentIndex();
  if (filter >= 0 && filter < kListedFilters) {
    o.SetZoomFilter(static_cast<TResampleFilter>(filter));
  }
  // With no store item chosen (index -1), the stored place is left unchanged.
  if (StoreBox->currentIndex() == 0) {
    o.SetSaveToDisk(false);
  } else if (StoreBox->currentIndex() == 1) {
    o.SetSaveToDisk(true);
  }
  o.SetCacheSize(CacheEdit->value());
  o.SetCheckUpdatesOnStart(CUBox->isChecked());
  if (targets_.SetThumbnailCache) {
    // The targets get values read back from the settings rather than from the controls. The cache
    // and filter are set before the refill, so the refill runs with them in place.
    targets_.SetThumbnailCache(o.CacheSize(), o.SaveToDisk());
  }
  if (targets_.SetZoomFilter) {
    targets_.SetZoomFilter(o.ZoomFilter());
  }
  if (targets_.RefillThumbnails) {
    targets_.RefillThumbnails();
  }
  accept();
}

void ShowOptionsWindow(QWidget* owner, const TOptionsTargets& targets) {
  // The form lives on the stack and is destroyed when exec returns.
  TOptionsForm form(owner, targets);
  form.exec();
}

}  // namespace vx
