// The open watermark template: its watermarks as layers on the photo view, their rows, the options
// window wired to the selected one, and the template file.
#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "views/ImageView.h"
#include "watermarks/WOptionsUnit.h"
#include "watermarks/WatermarksUnit.h"

namespace vx {

// GUI thread only. The template's handlers hang on the options window's controls and the view's
// layer notification for its lifetime; the next template (or none) takes them over.
class TWatermarkTemplate {
 public:
  explicit TWatermarkTemplate(const TVisualWatermarksControls& Contr);
  // Loads FName; a missing or unreadable file gives an empty template. A value that does not convert
  // ends the load: the watermarks read before it stay, and LoadError says what stopped it.
  TWatermarkTemplate(const TVisualWatermarksControls& Contr, const std::filesystem::path& FName);
  ~TWatermarkTemplate();
  TWatermarkTemplate(const TWatermarkTemplate&) = delete;
  TWatermarkTemplate& operator=(const TWatermarkTemplate&) = delete;

  const std::filesystem::path& FileName() const { return fileName_; }
  std::string TemplateName() const { return fileName_.filename().string(); }
  int WatermarksCount() const { return static_cast<int>(watermarks_.size()); }
  TWatermarksArray WatermarksArray() const;
  int Selected() const { return selected_; }
  bool EditingMode() const { return editingMode_; }
  const std::string& LoadError() const { return loadError_; }
  TWatermark& Watermark(int Index) { return *watermarks_.at(static_cast<size_t>(Index)).Mark; }
  // The view layers of a watermark now (shadow -1 for a kind without one).
  int MainLayerOf(int Index) const { return watermarks_.at(static_cast<size_t>(Index)).Main; }
  int ShadowLayerOf(int Index) const { return watermarks_.at(static_cast<size_t>(Index)).Shadow; }

  // Writes the template file at Name through an atomic save; sections beyond a shorter template stay.
  bool SaveToFile(const std::filesystem::path& Name);
  void AddWatermark(TWatermarkType WType);
  void AddWatermark(const TWatermarkOptions& Options);
  void DeleteCurrentWatermark();
  void SelectWatermark(int Index);
  std::string GetWatermarkName(int Index) const {
    return watermarks_.at(static_cast<size_t>(Index)).Mark->Name();
  }
  TImageSize GetMainSize() const;
  void RefreshTemplate();
  void BeforeRefresh();
  void ShowOptionsForm();
  void LayerNotify(views::ImageView* Sender, int Layer, views::TVxLayerEvent Event);
  bool CheckForChanges() const;

 private:
  struct Entry {
    std::unique_ptr<TWatermark> Mark;
    int Main = 0;
    int Shadow = -1;
  };

  void Init();
  void LoadFromFile(const std::filesystem::path& FName);
  void AddListRow();
  void AssignLayers();
  void ConnectOptionsControls();
  void StoreSavedState() { saveArray_ = WatermarksArray(); }
  // The selected watermark when a control's change may reach it, else null.
  TWatermark* Target();
  void Changed();
  void SetRowName();

  std::vector<Entry> watermarks_;
  int selected_ = 0;
  std::filesystem::path fileName_;
  TVisualWatermarksControls controls_;
  bool editingMode_ = false;
  TWatermarksArray saveArray_;
  std::string loadError_;
  QPointer<views::ImageView> view_;
  // Context of the control connections: they end with it.
  std::unique_ptr<QObject> hooks_;
};

}  // namespace vx
