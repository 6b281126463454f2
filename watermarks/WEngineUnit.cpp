// The watermark engine: template listing on a worker, open, save and delete; the Watermarks tab.
#include "watermarks/WEngineUnit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "app/widgets/AdditionalGui.h"
#include "platform/WorkerThread.h"
#include "platform/gui/Dialogs.h"
#include "watermarks/TemplateFile.h"

namespace vx {

namespace {

constexpr const char* kSaveError = "Can't save template to file!";
// A folder holding more files than this is not a template folder anyone reads through a box.
constexpr size_t kMaxListedFiles = 10000;

// Lists a folder without throwing. An error opening or advancing the iterator ends the listing
// with the entries gathered so far. It runs on a worker thread.
std::vector<std::string> ListFolder(const std::filesystem::path& Folder) {
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(Folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code tc;
    // A separate error code keeps a failed type check from ending the loop; is_directory then
    // returns false, so that entry is listed. Lock files are skipped, and stale ones are deleted
    // as a side effect.
    if (!it->is_directory(tc) && !IsTemplateLockRemovingStale(it->path())) {
      files.push_back(it->path().string());
      // Stops after kMaxListedFiles entries. Which files make the cut follows the directory's
      // iteration order, not name order.
      if (files.size() >= kMaxListedFiles) {
        break;
      }
    }
  }
  return files;
}

}  // namespace

// self_ holds a pointer to this engine, and callbacks capture only weak copies of it. Once the
// destructor resets self_, a late signal or listing result finds the token expired and does
// nothing.
TWatermarkEngine::TWatermarkEngine(const TVisualWatermarksControls& Contr, platform::Dispatcher& Owner)
    : controls_(Contr), owner_(Owner), self_(std::make_shared<TWatermarkEngine*>(this)) {
  list_.push_back(kEmptyTemplate);
  // The box is filled before the connection is made, so this first entry never reaches
  // TemplatesBoxChange.
  controls_.TemplatesBox->clear();
  controls_.TemplatesBox->addItem(QString::fromUtf8(kEmptyTemplate));
  // The box is the connection's context object, so the lambda is disconnected when the box is
  // destroyed.
  QObject::connect(controls_.TemplatesBox, &QComboBox::currentIndexChanged, controls_.TemplatesBox,
                   [token = std::weak_ptr<TWatermarkEngine*>(self_)](int Index) {
                     if (auto s = token.lock()) {
                       (*s)->TemplatesBoxChange(Index);
                     }
                   });
  // Starts the first listing. Until it answers, listed_ stays false and box changes are ignored.
  UpdateTemplatesList();
  editingMode_ = false;
}

TWatermarkEngine::~TWatermarkEngine() {
  // The order matters. The token expires first, so results posted by listings still running are
  // dropped; then the threads are joined; then the template is destroyed.
  self_.reset();
  threads_.clear();  // cancels and joins
  current_.reset();
}

void TWatermarkEngine::SetTemplateButtons(std::vector<QWidget*> Buttons) {
  buttons_ = std::move(Buttons);
  // Buttons handed in before the first listing arrives start disabled, and OnTemplatesListed
  // enables them.
  EnableButtons(listed_);
}

void TWatermarkEngine::EnableButtons(bool Enabled) {
  for (QWidget* w : buttons_) {
    w->setEnabled(Enabled);
  }
}

void TWatermarkEngine::UpdateTemplatesList() {
  // Finished listings are joined here; a running one goes on and is dropped when it answers.
  std::erase_if(threads_, [](const std::unique_ptr<platform::WorkerThread>& t) { return t->Finished(); });
  const uint64_t generation = ++generation_;
  // The folder is taken now, by value, so a later change to the options does not affect this
  // listing.
  const std::filesystem::path folder = TOptions::GetOptions().TemplateDataFolder();
  auto thread = std::make_unique<platform::WorkerThread>(owner_);
  platform::Dispatcher* owner = &owner_;
  std::weak_ptr<TWatermarkEngine*> token = self_;
  // running_ counts listings whose answer has not come back yet. OnTemplatesListed decrements it
  // for stale answers too.
  ++running_;
  thread->Start({[folder, owner, token, generation] {
    std::vector<std::string> files = ListFolder(folder);
    // The result goes back through the owner's dispatcher, so OnTemplatesListed runs there and not
    // on the worker.
    owner->Post([token, generation, files = std::move(files)] {
      if (auto s = token.lock()) {
        (*s)->OnTemplatesListed(generation, files);
      }
    });
  }});
  threads_.push_back(std::move(thread));
}

void TWatermarkEngine::OnTemplatesListed(uint64_t Generation, const std::vector<std::string>& FilesList) {
  --running_;
  // For example, two quick calls give generations 5 and 6. If 5 answers last it is ignored, and
  // the box keeps the list from 6.
  if (Generation != generation_) {
    return;  // a later listing is on its way
  }
  // Entry 0 is always the empty template. The file names follow without their extension, in
  // listing order.
  list_.assign(1, kEmptyTemplate);
  for (const std::string& f : FilesList) {
    list_.push_back(FileNameWithoutExt(std::filesystem::path(f).filename().string()));
  }
  listed_ = true;
  // The empty template is selected before the box is rebuilt. editingMode_ keeps the clear, the
  // adds and setCurrentIndex from calling SelectTemplate again.
  SelectTemplate(0);
  editingMode_ = true;
  QComboBox* box = controls_.TemplatesBox;
  box->clear();
  for (const std::string& n : list_) {
    box->addItem(QString::fromStdString(n));
  }
  box->setCurrentIndex(0);
  editingMode_ = false;
  EnableButtons(true);
}

std::filesystem::path TWatermarkEngine::TemplatePath(const std::string& Name) const {
  // For example, the name "Frame" gives the template folder followed by "Frame.vwt".
  return TOptions::GetOptions().TemplateDataFolder() + Name + ".vwt";
}

void TWatermarkEngine::SelectTemplate(int Index) {
  // An out-of-range index is ignored and leaves the current template in place.
  if (Index < 0 || Index >= static_cast<int>(list_.size())) {
    return;
  }
  curIndex_ = Index;
  // The old template is destroyed before the new one is made over the same controls.
  current_.reset();
  if (Index == 0) {
    // Choosing the empty template closes an open options form, since no watermark is left to edit.
    if (controls_.OptionsForm->isVisible()) {
      controls_.OptionsForm->close();
    }
    current_ = std::make_unique<TWatermarkTemplate>(controls_);
  } else {
    current_ =
        std::make_unique<TWatermarkTemplate>(controls_, TemplatePath(list_[static_cast<size_t>(Index)]));
  }
}

void TWatermarkEngine::TemplatesBoxChange(int Index) {
  // Ignores changes the engine makes to the box itself, and any change before the first listing
  // arrives.
  if (!editingMode_ && listed_) {
    SelectTemplate(Index);
  }
}

void TWatermarkEngine::SaveCurrentTemplate() {
  // A template with no watermarks is never saved.
  if (!current_ || current_->WatermarksCount() == 0) {
    return;
  }
  QWidget* owner = controls_.OptionsForm;
  using platform::Dialogs;
  auto error = [&] {
    Dialogs::MessageDlg(owner, QString::fromUtf8(kSaveError), platform::mtError, platform::mbOK);
  };
  // A template that was loaded from a file is overwritten in place, without asking for a name or a
  // confirmation.
  if (curIndex_ > 0) {
    if (!current_->SaveToFile(TemplatePath(list_[static_cast<size_t>(curIndex_)]))) {
      error();
    }
    return;
  }
  const std::optional<QString> answer = Dialogs::InputQuery(owner, QStringLiteral("Enter your template name"),
                                                            QStringLiteral("Saving template"), {});
  if (!answer) {
    return;
  }
  const std::string name = answer->toStdString();
  // A name that IsValidFileName rejects shows the same save error dialog.
  if (!IsValidFileName(name)) {
    error();
    return;
  }
  const std::filesystem::path path = TemplatePath(name);
  std::error_code ec;
  // If the existence check itself fails, exists returns false and the save goes ahead without
  // asking.
  if (std::filesystem::exists(path, ec) &&
      Dialogs::MessageDlg(owner, QStringLiteral("This template already exists. Do you want to overwrite it?"),
                          platform::mtConfirmation, platform::mbOK | platform::mbCancel) != platform::mrOk) {
    return;
  }
  if (!current_->SaveToFile(path)) {
    error();
    return;
  }
  // The new name is added to the list and the box and selected under editingMode_. The template in
  // memory is therefore kept, not reloaded from the file just written.
  editingMode_ = true;
  list_.push_back(name);
  controls_.TemplatesBox->addItem(answer.value());
  curIndex_ = static_cast<int>(list_.size()) - 1;
  controls_.TemplatesBox->setCurrentIndex(curIndex_);
  editingMode_ = false;
}

void TWatermarkEngine::DeleteCurrentTemplate() {
  if (!listed_) {
    return;
  }
  QWidget* owner = controls_.OptionsForm;
  using platform::Dialogs;
  if (Dialogs::MessageDlg(owner, QStringLiteral("Do you want to delete current template?"),
                          platform::mtConfirmation, platform::mbOK | platform::mbCancel) != platform::mrOk) {
    return;
  }
  // Entry 0, the empty template, has no file and is never deleted.
  if (curIndex_ <= 0 || curIndex_ >= static_cast<int>(list_.size())) {
    return;
  }
  // A file that cannot be removed keeps its entry: the box still names what is on disk.
  std::error_code ec;
  // remove with an error code does not throw, and a missing file is not an error.
  std::filesystem::remove(TemplatePath(list_[static_cast<size_t>(curIndex_)]), ec);
  if (ec) {
    Dialogs::MessageDlg(owner, QStringLiteral("Can't delete template file!"), platform::mtError,
                        platform::mbOK);
    return;
  }
  editingMode_ = true;
  controls_.TemplatesBox->removeItem(curIndex_);
  list_.erase(list_.begin() + curIndex_);
  // The entry before the deleted one is selected, so deleting entry 1 falls back to 0, the empty
  // template.
  const int previous = curIndex_ - 1;
  controls_.TemplatesBox->setCurrentIndex(previous);
  editingMode_ = false;
  // SelectTemplate is called directly because the box's own change notice was suppressed.
  SelectTemplate(previous);
}

void TWatermarkEngine::CheckToSave() {
  // Asks only when the template reports changes. Answering Yes goes through SaveCurrentTemplate,
  // which for the empty template still asks for a name that can be cancelled.
  if (current_ && current_->CheckForChanges() &&
      platform::Dialogs::MessageDlg(
          controls_.OptionsForm,
          QStringLiteral("Watermark template is changed. Do you want to save changes?"),
          platform::mtConfirmation, platform::mbYes | platform::mbNo) == platform::mrYes) {
    SaveCurrentTemplate();
  }
}

// ---- TWatermarkTab ----

namespace {

QToolButton* Button(const QString& Text) {
  // The button is created without a parent; adding it to a layout gives it one.
  auto* b = new QToolButton;
  b->setText(Text);
  return b;
}

// Rows tall and wide enough for the two row buttons (25-pixel squares at left + 202 and + 229, 2
// below the row's top): options and delete.
class TRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // A height of 29 fits a 25-pixel button 2 pixels below the top, with 2 to spare. A width of 256
  // reaches past the second button's right edge at 229 + 25 = 254.
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    const QSize s = QStyledItemDelegate::sizeHint(Option, Index);
    return {std::max(s.width(), 256), std::max(s.height(), 29)};
  }
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem o = Option;
    // The item's own text and icon are clipped to end at left + 198, which leaves a gap before the
    // first button at left + 202.
    o.rect.setRight(std::min(o.rect.right(), o.rect.left() + 198));
    QStyledItemDelegate::paint(Painter, o, Index);
    const QRect r = Option.rect;
    const char* marks[] = {"\u2699", "\u2715"};
    for (int i = 0; i < 2; ++i) {
      // The buttons are 27 apart, 25 wide plus a 2-pixel gap, which gives left + 202 and left +
      // 229.
      const QRect b(r.left() + 202 + 27 * i, r.top() + 2, 25, 25);
      // The outline rectangle is one smaller on the right and bottom because drawRect's outline
      // extends one pixel past the rectangle's size, so the drawn square spans exactly 25 pixels.
      Painter->drawRect(b.adjusted(0, 0, -1, -1));
      Painter->drawText(b, Qt::AlignCenter, QString::fromUtf8(marks[i]));
    }
  }
};

QIcon KindIcon(QColor Color) {
  // A 16 x 16 solid swatch of the colour serves as the icon.
  QPixmap p(16, 16);
  p.fill(Color);
  return QIcon(p);
}

}  // namespace

TWatermarkTab::TWatermarkTab(views::ImageView* View, platform::Dispatcher& Owner, TWOptionsForm* OptionsForm,
                             QWidget* Parent)
    : QWidget(Parent) {
  // When no form is handed in, the tab creates and owns one. form_ points to whichever form is
  // used.
  if (!OptionsForm) {
    // A window of the tab's window (a tool window over it, never behind it); deleted with the tab.
    ownForm_ = std::make_unique<TWOptionsForm>(this);
  }
  form_ = OptionsForm ? OptionsForm : ownForm_.get();
  auto* v = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  PresetBox = new QComboBox;
  PresetBox->setObjectName("PresetBox");
  PresetBox->setPlaceholderText(QStringLiteral("Select preset"));
  TempSaveButton = Button(QStringLiteral("Save"));
  TempSaveButton->setObjectName("TempSaveButton");
  TempDeleteButton = Button(QStringLiteral("Delete"));
  TempDeleteButton->setObjectName("TempDeleteButton");
  top->addWidget(PresetBox, 1);
  top->addWidget(TempSaveButton);
  top->addWidget(TempDeleteButton);
  v->addLayout(top);
  WLayersBox = new QListWidget;
  WLayersBox->setObjectName("WLayersBox");
  WLayersBox->setItemDelegate(new TRowDelegate(WLayersBox));
  WLayersBox->setMinimumWidth(260);
  // Mouse tracking makes the viewport deliver moves without a pressed button, so eventFilter can
  // react as the pointer passes over the row buttons.
  WLayersBox->setMouseTracking(true);
  WLayersBox->viewport()->installEventFilter(this);
  v->addWidget(WLayersBox, 1);
  auto* adds = new QHBoxLayout;
  AddTextButton = Button(QStringLiteral("Text"));
  AddLogoButton = Button(QStringLiteral("Logo"));
  AddLinesButton = Button(QStringLiteral("Lines"));
  const char* names[] = {"sePngXButton3", "sePngXButton4", "sePngXButton5"};
  int n = 0;
  for (QToolButton* b : {AddTextButton, AddLogoButton, AddLinesButton}) {
    b->setObjectName(names[n++]);
    adds->addWidget(b);
  }
  v->addLayout(adds);

  TVisualWatermarksControls c;
  c.ImageView = View;
  c.WatermarksList = WLayersBox;
  c.TemplatesBox = PresetBox;
  c.OptionsForm = form_;
  c.LayersImageStorage = {KindIcon(Qt::yellow), KindIcon(Qt::cyan), KindIcon(Qt::gray)};
  // The engine is created after the widgets it refers to, and it starts listing at once.
  engine_ = std::make_unique<TWatermarkEngine>(c, Owner);
  // These buttons stay disabled until the first listing arrives.
  engine_->SetTemplateButtons(
      {PresetBox, TempSaveButton, TempDeleteButton, AddTextButton, AddLogoButton, AddLinesButton});
  connect(TempSaveButton, &QToolButton::clicked, this, [this] { engine_->SaveCurrentTemplate(); });
  connect(TempDeleteButton, &QToolButton::clicked, this, [this] { engine_->DeleteCurrentTemplate(); });
  const std::pair<QToolButton*, TWatermarkType> kinds[] = {
      {AddTextButton, wtText}, {AddLogoButton, wtLogo}, {AddLinesButton, wtLines}};
  for (const auto& [b, kind] : kinds) {
    connect(b, &QToolButton::clicked, this, [this, kind = kind] {
      // Adding does nothing when there is no current template.
      if (TWatermarkTemplate* t = engine_->CurrentTemplate()) {
        t->AddWatermark(kind);
      }
    });
  }
}

TWatermarkTab::~TWatermarkTab() {
  // The template's handlers sit on the list and the form: it goes first.
  engine_.reset();
}

void TWatermarkTab::BeforeRefresh() {
  if (TWatermarkTemplate* t = engine_->CurrentTemplate()) {
    t->BeforeRefresh();
  }
}

void TWatermarkTab::RefreshTemplate() {
  if (TWatermarkTemplate* t = engine_->CurrentTemplate()) {
    t->RefreshTemplate();
  }
}

bool TWatermarkTab::eventFilter(QObject* Watched, QEvent* Event) {
  // Only presses and moves on the list's viewport are handled here; everything else takes the
  // normal path.
  if (Watched != WLayersBox->viewport() ||
      (Event->type() != QEvent::MouseButtonPress && Event->type() != QEvent::MouseMove)) {
    return QWidget::eventFilter(Watched, Event);
  }
  TWatermarkTemplate* t = engine_->CurrentTemplate();
  const QPoint at = static_cast<QMouseEvent*>(Event)->position().toPoint();
  QListWidgetItem* item = WLayersBox->itemAt(at);
  if (!t || !item) {
    return false;
  }
  const int row = WLayersBox->row(item);
  const QRect r = WLayersBox->visualItemRect(item);
  // QRect's right and bottom are inclusive, so one is added to each: a row spanning 0..28 becomes
  // top 0, bottom 29.
  const TRect rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
  bool second = false;
  bool first = false;
  // DrawRowButtons needs a painter, so a 1 x 1 scratch pixmap takes the drawing. Only its flags
  // and its result are used.
  QPixmap scratch(1, 1);
  QPainter painter(&scratch);
  const bool pressed = Event->type() == QEvent::MouseButtonPress;
  const bool hit = DrawRowButtons(at.x(), at.y(), rect, second, first, pressed, {}, painter);
  // A press first selects the row in both the template and the list, so the options form or the
  // deletion acts on that row. The hit result decides whether the list also receives the press.
  if (pressed) {
    t->SelectWatermark(row);
    WLayersBox->setCurrentRow(row);
    if (first) {
      t->ShowOptionsForm();
    } else if (second) {
      t->DeleteCurrentWatermark();
    }
    return hit;
  }
  // Moves that are not over a button repaint the viewport. Moves are never consumed.
  if (!hit) {
    WLayersBox->viewport()->update();
  }
  return false;
}

}  // namespace vx
