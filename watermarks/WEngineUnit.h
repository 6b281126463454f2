// The watermark engine: the template box's names listed on a worker, and opening, saving and
// deleting templates.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "watermarks/WOptionsUnit.h"
#include "watermarks/WatermarksTemplateUnit.h"

class QListWidget;
class QToolButton;

namespace vx {

namespace platform {
class Dispatcher;
class WorkerThread;
}  // namespace platform

inline constexpr const char* kEmptyTemplate = "[Empty template]";

// GUI thread only. Until the first listing has arrived there is no open template: the template
// buttons (SetTemplateButtons) stay disabled and the commands do nothing. When listings overlap,
// only the one started last fills the box.
class TWatermarkEngine {
 public:
  TWatermarkEngine(const TVisualWatermarksControls& Contr, platform::Dispatcher& Owner);
  ~TWatermarkEngine();
  TWatermarkEngine(const TWatermarkEngine&) = delete;
  TWatermarkEngine& operator=(const TWatermarkEngine&) = delete;

  // Widgets that need an open template; disabled until the first listing arrives.
  void SetTemplateButtons(std::vector<QWidget*> Buttons);
  void UpdateTemplatesList();
  void SelectTemplate(int Index);
  void SaveCurrentTemplate();
  void DeleteCurrentTemplate();
  void CheckToSave();

  TWatermarkTemplate* CurrentTemplate() { return current_.get(); }
  const std::vector<std::string>& TemplatesList() const { return list_; }
  int CurIndex() const { return curIndex_; }
  bool EditingMode() const { return editingMode_; }
  bool Listed() const { return listed_; }
  // Listings started and not yet applied or dropped.
  int ListingsRunning() const { return running_; }

 private:
  void OnTemplatesListed(uint64_t Generation, const std::vector<std::string>& FilesList);
  void TemplatesBoxChange(int Index);
  std::filesystem::path TemplatePath(const std::string& Name) const;
  void EnableButtons(bool Enabled);

  TVisualWatermarksControls controls_;
  platform::Dispatcher& owner_;
  std::vector<std::string> list_;
  int curIndex_ = 0;
  bool editingMode_ = false;
  bool listed_ = false;
  int running_ = 0;
  uint64_t generation_ = 0;
  std::vector<QWidget*> buttons_;
  std::unique_ptr<TWatermarkTemplate> current_;
  // Answers that arrive after the engine went are dropped by this token.
  std::shared_ptr<TWatermarkEngine*> self_;
  std::vector<std::unique_ptr<platform::WorkerThread>> threads_;
};

// The Watermarks tab's contents: template box and buttons, the watermark rows with their two row
// buttons, the three add buttons; owns the engine. The options window is the caller's (the one of
// the program) or, when none is given, one of its own. The single-photo frame puts the tab on its
// Watermarks sheet, calls BeforeRefresh before and RefreshTemplate after every photo load, and takes
// the watermarks for a save from Engine().CurrentTemplate()->WatermarksArray(). The dispatcher and
// the view must outlive the tab.
class TWatermarkTab : public QWidget {
 public:
  TWatermarkTab(views::ImageView* View, platform::Dispatcher& Owner, TWOptionsForm* OptionsForm = nullptr,
                QWidget* Parent = nullptr);
  ~TWatermarkTab() override;

  TWatermarkEngine& Engine() { return *engine_; }
  TWOptionsForm& OptionsForm() { return *form_; }
  // Around every photo load of the view.
  void BeforeRefresh();
  void RefreshTemplate();

  QComboBox* PresetBox;
  QToolButton* TempSaveButton;
  QToolButton* TempDeleteButton;
  QListWidget* WLayersBox;
  QToolButton* AddTextButton;
  QToolButton* AddLogoButton;
  QToolButton* AddLinesButton;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  std::unique_ptr<TWOptionsForm> ownForm_;
  TWOptionsForm* form_;
  std::unique_ptr<TWatermarkEngine> engine_;
};

}  // namespace vx
