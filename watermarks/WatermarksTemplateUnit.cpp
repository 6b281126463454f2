// The open watermark template: layers, rows, the options window's handlers and the template file.
#include "watermarks/WatermarksTemplateUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <exception>

#include "app/core/Additional.h"
#include "platform/IniFile.h"
#include "watermarks/TemplateFile.h"

namespace vx {

// Init runs before the snapshot. A new template starts with an empty saved state, and
// CheckForChanges reports no change until a watermark is added.
TWatermarkTemplate::TWatermarkTemplate(const TVisualWatermarksControls& Contr) : controls_(Contr) {
  Init();
  StoreSavedState();
}

// The snapshot is taken after loading, so a freshly opened template compares equal to itself. This
// also holds when an exception stopped the load part way: the watermarks read before it count as
// the saved state.
TWatermarkTemplate::TWatermarkTemplate(const TVisualWatermarksControls& Contr,
                                       const std::filesystem::path& FName)
    : fileName_(FName), controls_(Contr) {
  Init();
  LoadFromFile(FName);
  StoreSavedState();
}

TWatermarkTemplate::~TWatermarkTemplate() {
  // The handlers point at this object: none may outlive it.
  hooks_.reset();
  // The view may already be gone when its window is torn down before the tab.
  if (view_) {
    view_->SetOnLayerNotify(nullptr);
  }
  // The colour buttons' OnChange members are plain std::function objects, not Qt connections, so
  // resetting hooks_ does not end them. Each one holds a handler that captures this, so each is
  // cleared by hand.
  if (TWOptionsForm* f = controls_.OptionsForm) {
    for (TColorButton* b : {f->WColorBox, f->WSColorBox, f->LiColorBox}) {
      b->OnChange = nullptr;
    }
  }
}

void TWatermarkTemplate::Init() {
  // view_ is a QPointer, so the destructor can tell whether the view was destroyed first.
  view_ = controls_.ImageView;
  // hooks_ must exist before ConnectOptionsControls, which uses it as the context object of every
  // connection.
  hooks_ = std::make_unique<QObject>();
  controls_.ImageView->SetOnLayerNotify(
      [this](views::ImageView* Sender, int Layer, views::TVxLayerEvent Event) {
        LayerNotify(Sender, Layer, Event);
      });
  // Rows and watermarks_ stay index-aligned (row i shows watermark i), so both start empty
  // together.
  controls_.WatermarksList->clear();
  // This drops every layer above the photo (layer 0) that the previous template left. The first
  // watermark added here then gets layer 1.
  AssignLayers();
  ConnectOptionsControls();
  editingMode_ = false;
}

TWatermarksArray TWatermarkTemplate::WatermarksArray() const {
  // Options are copied in row order. SaveToFile writes this array and StoreSavedState keeps it for
  // CheckForChanges.
  TWatermarksArray a;
  a.reserve(watermarks_.size());
  for (const Entry& e : watermarks_) {
    a.push_back(e.Mark->WatermarkOptions());
  }
  return a;
}

void TWatermarkTemplate::LoadFromFile(const std::filesystem::path& FName) {
  try {
    const platform::IniFile file(FName);
    // Each accepted watermark goes through AddWatermark, which creates its layers and row, selects
    // it and shows the options window.
    const int count = ReadTemplateWatermarkCount(file);
    for (int i = 0; i < count; ++i) {
      const TWatermarkOptions o = ReadTemplateWatermark(file, i);
      // A kind we cannot draw would be a row that shows and edits nothing.
      if (o.WatermarkType == wtText || o.WatermarkType == wtLogo || o.WatermarkType == wtLines) {
        AddWatermark(o);
      }
    }
  } catch (const std::exception& e) {
    // The exception ends the loop, and the watermarks added so far stay. Skipped kinds also make
    // the row count smaller than the count in the file.
    loadError_ = e.what();
  }
}

bool TWatermarkTemplate::SaveToFile(const std::filesystem::path& Name) {
  try {
    platform::IniFile file(Name);
    // Short-circuit order: nothing is written into an unreadable file, and UpdateFile runs only
    // after every watermark was written. fileName_ is not changed by saving under another name.
    if (file.Unreadable() || !WriteTemplateWatermarks(file, WatermarksArray()) || !file.UpdateFile()) {
      return false;
    }
  } catch (...) {
    // On any failure the snapshot stays as it was, so CheckForChanges still reports the unsaved
    // edits.
    return false;
  }
  StoreSavedState();
  return true;
}

TImageSize TWatermarkTemplate::GetMainSize() const {
  // The photo is layer 0. Every watermark renders and places itself against this size.
  const TVxBitmap& photo = controls_.ImageView->Layer(0).Bitmap();
  return {photo.Width(), photo.Height()};
}

void TWatermarkTemplate::AddWatermark(TWatermarkType WType) {
  AddWatermark(DefaultWatermarkOptions(WType));
}

void TWatermarkTemplate::AddWatermark(const TWatermarkOptions& Options) {
  views::ImageView& view = *controls_.ImageView;
  const TImageSize size = GetMainSize();
  Entry e;
  // A text watermark gets two layers. The shadow is appended first, so its index is always one
  // less than the main layer's, and DeleteCurrentWatermark relies on this.
  if (Options.WatermarkType == wtText) {
    e.Shadow = view.AppendLayer();
    views::TVxImageLayer& shadow = view.Layer(e.Shadow);
    // The shadow cannot be picked. LayerNotify matches only main indices, so a click on a shadow
    // would select nothing.
    shadow.SetSelectable(false);
    shadow.SetSelectionBox(false);
    shadow.SetVisible(Options.Shadow);
    e.Main = view.AppendLayer();
    views::TVxImageLayer& main = view.Layer(e.Main);
    main.SetSelectionBox(false);
    e.Mark = std::make_unique<TWatermark>(e.Main, e.Shadow, Options, size, &main, &shadow);
  } else {
    e.Main = view.AppendLayer();
    views::TVxImageLayer& main = view.Layer(e.Main);
    main.SetSelectionBox(false);
    e.Mark = std::make_unique<TWatermark>(e.Main, Options, size, &main);
    if (Options.WatermarkType == wtLogo) {
      controls_.OptionsForm->LView->Clear();
    } else if (Options.WatermarkType == wtLines) {
      // The lines layer is pinned at 0,0 by ApplyLayerBlending and cannot be picked or dragged.
      main.SetSelectable(false);
    }
  }
  watermarks_.push_back(std::move(e));
  // The selection must point at the new entry first, because AddListRow reads selected_ to name
  // and decorate the row. SelectWatermark also fills the options window while editingMode_ blocks
  // the handlers.
  SelectWatermark(WatermarksCount() - 1);
  AddListRow();
  view.Update();
  ShowOptionsForm();
}

void TWatermarkTemplate::AddListRow() {
  const TWatermark& w = *watermarks_.at(static_cast<size_t>(selected_)).Mark;
  const int kind = w.WatermarkType();
  auto* item = new QListWidgetItem(QString::fromStdString(w.Name()));
  // The icon array has three slots in kind order (0 text, 1 logo, 2 lines). A kind outside that
  // range gets a row with no icon.
  if (kind >= wtText && kind <= wtLines) {
    item->setIcon(controls_.LayersImageStorage.at(static_cast<size_t>(kind)));
  }
  controls_.WatermarksList->addItem(item);
  controls_.WatermarksList->setCurrentRow(controls_.WatermarksList->count() - 1);
}

void TWatermarkTemplate::DeleteCurrentWatermark() {
  if (selected_ < 0 || selected_ >= WatermarksCount()) {
    return;
  }
  views::ImageView& view = *controls_.ImageView;
  const Entry& gone = watermarks_[static_cast<size_t>(selected_)];
  // The main layer is removed before the shadow. Main has the higher index, so removing it leaves
  // the shadow's index valid; the reverse order would shift main down by one.
  view.RemoveLayer(gone.Main);
  if (gone.Shadow >= 0) {
    view.RemoveLayer(gone.Shadow);
  }
  // Every layer above the removed ones moved down by as many.
  const int lowest = gone.Shadow >= 0 ? gone.Shadow : gone.Main;
  const int removed = gone.Shadow >= 0 ? 2 : 1;
  for (Entry& e : watermarks_) {
    if (e.Main > lowest) {
      e.Main -= removed;
    }
    // A shadow of -1 is never above lowest, which is at least 1, so single-layer entries keep -1.
    if (e.Shadow > lowest) {
      e.Shadow -= removed;
    }
  }
  const int row = selected_;
  watermarks_.erase(watermarks_.begin() + row);
  // takeItem hands the row over to the caller, and deleting it keeps rows aligned with
  // watermarks_.
  delete controls_.WatermarksList->takeItem(row);
  view.Repaint();
  // The selection moves to the last remaining watermark, not to a neighbour. With none left,
  // SelectWatermark returns early and selected_ keeps the old index, which the bounds checks in
  // Target and DeleteCurrentWatermark reject.
  SelectWatermark(WatermarksCount() - 1);
  if (WatermarksCount() > 0) {
    controls_.WatermarksList->setCurrentRow(selected_);
  }
}

void TWatermarkTemplate::SelectWatermark(int Index) {
  if (watermarks_.empty() || Index < 0 || Index >= WatermarksCount()) {
    return;
  }
  selected_ = Index;
  // While SetOptions fills the controls, their change signals fire. editingMode_ makes Target
  // return null, so those signals do not write back into the watermark.
  editingMode_ = true;
  controls_.OptionsForm->SetOptions(watermarks_[static_cast<size_t>(Index)].Mark->WatermarkOptions());
  editingMode_ = false;
}

void TWatermarkTemplate::RefreshTemplate() {
  const TImageSize size = GetMainSize();
  for (Entry& e : watermarks_) {
    // Each watermark re-renders for the current photo size. RefreshWatermark also shows again the
    // layers that BeforeRefresh hid.
    e.Mark->RefreshWatermark(size);
  }
}

void TWatermarkTemplate::BeforeRefresh() {
  views::ImageView& view = *controls_.ImageView;
  // Every layer above the photo is hidden; RefreshTemplate shows them again. A text layer with
  // empty text, or a logo that fails to render, stays hidden.
  for (int i = 1; i < view.LayersCount(); ++i) {
    view.Layer(i).SetVisible(false);
  }
}

void TWatermarkTemplate::AssignLayers() {
  views::ImageView& view = *controls_.ImageView;
  // Removal runs from the top down, so the index of each layer still to be removed stays valid.
  for (int i = view.LayersCount() - 1; i >= 1; --i) {
    view.RemoveLayer(i);
  }
}

void TWatermarkTemplate::ShowOptionsForm() {
  // In front of the photo and with the focus, also when it was open already behind another window.
  controls_.OptionsForm->show();
  controls_.OptionsForm->raise();
  controls_.OptionsForm->activateWindow();
}

void TWatermarkTemplate::LayerNotify(views::ImageView*, int Layer, views::TVxLayerEvent Event) {
  // Only main layers match, so events from shadow layers are ignored.
  const auto it =
      std::find_if(watermarks_.begin(), watermarks_.end(), [&](const Entry& e) { return e.Main == Layer; });
  if (it == watermarks_.end()) {
    return;
  }
  const int index = static_cast<int>(it - watermarks_.begin());
  TWatermark& w = *it->Mark;
  switch (Event) {
    case views::vxleSelected:
      SelectWatermark(index);
      controls_.WatermarksList->setCurrentRow(selected_);
      break;
    case views::vxleMoving:
      // This turns the dragged layer's position back into the options and drags a text's shadow
      // along.
      w.SetRealWatermarkXY();
      break;
    case views::vxleMoved: {
      TWOptionsForm& f = *controls_.OptionsForm;
      // A closed options window is left alone. It is filled again by SelectWatermark when a
      // watermark is next selected.
      if (!f.isVisible()) {
        break;
      }
      const TWatermarkOptions o = w.WatermarkOptions();
      f.EnableOffsets(true);
      // setChecked emits toggled, not clicked, so the zone handler does not run. The spin box
      // values do reach their handlers, because editingMode_ is false here.
      f.ZoneButton(o.PositionZone)->setChecked(true);
      f.PosOffXBox->setValue(o.PosX);
      f.PosOffYBox->setValue(o.PosY);
      break;
    }
  }
}

bool TWatermarkTemplate::CheckForChanges() const {
  // An empty template never counts as changed, even when the saved state held watermarks.
  if (watermarks_.empty()) {
    return false;
  }
  // A different count means changed. Otherwise options are compared pair by pair in row order.
  if (watermarks_.size() != saveArray_.size()) {
    return true;
  }
  for (size_t i = 0; i < watermarks_.size(); ++i) {
    if (!WatermarkOptionsEqual(watermarks_[i].Mark->WatermarkOptions(), saveArray_[i])) {
      return true;
    }
  }
  return false;
}

TWatermark* TWatermarkTemplate::Target() {
  // Null while the window is being filled, when there are no watermarks, or when selected_ is out
  // of range after the last delete.
  if (editingMode_ || watermarks_.empty() || selected_ < 0 || selected_ >= WatermarksCount()) {
    return nullptr;
  }
  return watermarks_[static_cast<size_t>(selected_)].Mark.get();
}

void TWatermarkTemplate::Changed() {
  // The setter has already re-rendered or re-placed its layers, so only a view update is needed.
  controls_.ImageView->Update();
}

void TWatermarkTemplate::SetRowName() {
  // Row text comes from Name(), so edits to the text or the logo path rename the row. A row that
  // does not exist is skipped.
  if (QListWidgetItem* item = controls_.WatermarksList->item(selected_)) {
    item->setText(QString::fromStdString(Watermark(selected_).Name()));
  }
}

void TWatermarkTemplate::ConnectOptionsControls() {
  TWOptionsForm& f = *controls_.OptionsForm;
  // A connection made with a context object ends when that object is destroyed. Resetting hooks_
  // therefore disconnects this template from every control.
  QObject* ctx = hooks_.get();
  // One handler shape for every control: find the target, write one property, show it.
  auto on = [this](auto&& write) {
    // The signal's arguments are passed on after the watermark. For example, a style button's
    // clicked(bool) reaches style(...) as down = checked.
    return [this, write](auto&&... args) {
      if (TWatermark* w = Target()) {
        write(*w, args...);
        Changed();
      }
    };
  };
  auto font = [](TWatermark& w, auto&& edit) {
    // Read-modify-write of the whole font changes one field, and SetTextFont renders once.
    TWatermarkFont v = w.TextFont();
    edit(v);
    w.SetTextFont(v);
  };
  auto style = [font](TFontStyle s) {
    return [font, s](TWatermark& w, bool down) {
      font(w, [&](TWatermarkFont& v) { down ? v.Style.Include(s) : v.Style.Exclude(s); });
    };
  };
  auto blend = [](int i) {
    // currentIndexChanged sends -1 when a box has no current item; clamping maps it to 0. An index
    // past the list maps to kRenderOperationCount - 1.
    return static_cast<TVxRenderOperation>(std::clamp(i, 0, kRenderOperationCount - 1));
  };

  QObject::connect(f.WTextEdit, &QLineEdit::textChanged, ctx, on([this](TWatermark& w, const QString& t) {
                     w.SetText(t.toStdString());
                     SetRowName();
                   }));
  QObject::connect(f.WFontBox, &QFontComboBox::currentFontChanged, ctx,
                   on([font](TWatermark& w, const QFont& q) {
                     font(w, [&](TWatermarkFont& v) { v.Name = q.family().toStdString(); });
                   }));
  QObject::connect(f.WFSizeBox, &QComboBox::editTextChanged, ctx, on([font](TWatermark& w, const QString& t) {
                     bool ok = false;
                     // Examples: " 12 " gives 12, "600" gives 500, "abc" gives ok false. With ok
                     // false the size stays, but SetTextFont still re-renders.
                     const int size = t.trimmed().toInt(&ok);
                     font(w, [&](TWatermarkFont& v) {
                       if (ok) {
                         v.Size = std::clamp(size, 1, 500);
                       }
                     });
                   }));
  QObject::connect(f.WBoldButton, &QToolButton::clicked, ctx, on(style(fsBold)));
  QObject::connect(f.WItalicButton, &QToolButton::clicked, ctx, on(style(fsItalic)));
  QObject::connect(f.WUnderlinedButton, &QToolButton::clicked, ctx, on(style(fsUnderline)));
  QObject::connect(f.WStrikedButton, &QToolButton::clicked, ctx, on(style(fsStrikeOut)));
  // OnChange takes no arguments, so the wrapped handler is built and called at once. Assigning
  // OnChange replaces the previous template's handler.
  f.WColorBox->OnChange = [on, font, &f] {
    on([&](TWatermark& w) { font(w, [&](TWatermarkFont& v) { v.Color = f.WColorBox->Color(); }); })();
  };
  QObject::connect(f.WOpasityBar, &QSlider::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetTextOpasity(v); }));
  QObject::connect(f.WBlurBar, &QSlider::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetTextBlur(v); }));
  QObject::connect(f.WBlendBox, &QComboBox::currentIndexChanged, ctx,
                   on([blend](TWatermark& w, int i) { w.SetTextBlending(blend(i)); }));
  QObject::connect(f.WSEnableBox, &QCheckBox::clicked, ctx,
                   on([](TWatermark& w, bool v) { w.SetShadow(v); }));
  QObject::connect(f.WSOffXBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetShadowOffsetX(v); }));
  QObject::connect(f.WSOffYBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetShadowOffsetY(v); }));
  f.WSColorBox->OnChange = [on, &f] {
    on([&](TWatermark& w) { w.SetShadowColor(f.WSColorBox->Color()); })();
  };
  QObject::connect(f.WSBlendingBox, &QComboBox::currentIndexChanged, ctx,
                   on([blend](TWatermark& w, int i) { w.SetShadowBlending(blend(i)); }));
  QObject::connect(f.WSOpasityBar, &QSlider::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetShadowOpasity(v); }));
  QObject::connect(f.WSBlurBar, &QSlider::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetShadowBlur(v); }));
  // The array is local and gone after this function. Each handler copies its zone by value (zone =
  // zone), because the structured binding cannot be captured as it stands.
  const std::pair<QRadioButton*, TWatermarkPosition> zones[] = {{f.PosTopLeftBox, wpLeftTop},
                                                                {f.PosRightTopBox, wpRightTop},
                                                                {f.PosBottomleftBox, wpLeftBottom},
                                                                {f.PosBottomRightBox, wpRightBottom},
                                                                {f.PosCenterBox, wpCenter}};
  for (const auto& [button, zone] : zones) {
    QObject::connect(button, &QRadioButton::clicked, ctx, on([&f, zone = zone](TWatermark& w, bool) {
                       // The offset boxes are enabled for every zone except the centre.
                       f.EnableOffsets(zone != wpCenter);
                       w.SetPosition(zone);
                     }));
  }
  QObject::connect(f.PosOffXBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetPosX(v); }));
  QObject::connect(f.PosOffYBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetPosY(v); }));
  QObject::connect(f.LLoadButton, &QPushButton::clicked, ctx, on([this, &f](TWatermark& w, bool) {
                     // The dialog opens in the folder of the current logo. Cancelling leaves the
                     // preview, the path and the row as they were.
                     const std::optional<std::string> file = f.LogoDialog(w.LogoPath());
                     if (file) {
                       f.LView->LoadFromFile(*file);
                       w.SetLogoPath(*file);
                       SetRowName();
                     }
                   }));
  QObject::connect(f.LOpasityBar, &QSlider::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLogoOpasity(v); }));
  QObject::connect(f.LBlendingBox, &QComboBox::currentIndexChanged, ctx,
                   on([blend](TWatermark& w, int i) { w.SetLogoBlending(blend(i)); }));
  QObject::connect(f.LScaleBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLogoScale(v); }));
  // This takes over the previous template's handler, like the other colour buttons.
  f.LiColorBox->OnChange = [on, &f] { on([&](TWatermark& w) { w.SetLinesColor(f.LiColorBox->Color()); })(); };
  QObject::connect(f.LiOpasityBar, &QSlider::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLinesOpasity(v); }));
  QObject::connect(f.LiThicknessBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLinesThickness(v); }));
  QObject::connect(f.LiECXBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLinesEmptyCenterX(v); }));
  QObject::connect(f.LiECYBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLinesEmptyCenterY(v); }));
  QObject::connect(f.LiBlendBox, &QComboBox::currentIndexChanged, ctx,
                   on([blend](TWatermark& w, int i) { w.SetLinesBlending(blend(i)); }));
  QObject::connect(f.LiAngleBox, &QSpinBox::valueChanged, ctx,
                   on([](TWatermark& w, int v) { w.SetLinesAngle(v); }));
}

}  // namespace vx
