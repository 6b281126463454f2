// The modal save window "Save images": which photos, conversion and its format options, resize,
// the watermark template and where to save; every control writes its setting at once and the start
// button hands the batch to the save engine.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vx {

class TOptions;
class TSaveFormLogic;
class TJPEGFrame;
class TGIFFrame;
class TPNGFrame;
class TTiffFrame;

// What the window asks of the program; a missing one does what the comment says.
struct TSaveFormHooks {
  // The batches (default: the process-wide save engine). False: nothing was started.
  std::function<bool(const std::vector<std::string>& Files, const TRenderOptions& ROptions, bool AAll,
                     const TWatermarksArray& WArray)>
      SaveWithEffects;
  std::function<bool(const std::vector<std::string>& Files, const std::string& Template)> SaveWithTemplate;
  // Every photo of the browser's thumbnail view, in view order (default: none).
  std::function<std::vector<std::string>()> AllPhotos;
  // The single-photo frame's template box entries, "[Empty template]" first (default: the template
  // folder listed when the window opens, so the box never waits for the frame's own listing).
  std::function<std::vector<std::string>()> TemplateEntries;
};

// Every path a by-index source gives, from 0 up to its first empty answer (the browser's thumbnails).
std::vector<std::string> ListByIndex(const std::function<std::string(int Index)>& At);

class TSaveForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSaveForm(TSaveFormHooks Hooks = {}, QWidget* Parent = nullptr);
  ~TSaveForm() override;

  static constexpr int kBrowserHeight = 437;
  static constexpr int kSingleHeight = 378;

  // From the browser, and from the single-photo frame; both shown modally. True when a batch started.
  bool ShowSaveForm(const std::vector<std::string>& SaveList);
  bool ShowSaveForm(const std::vector<std::string>& SaveList, const TRenderOptions& ROptions,
                    bool ShowAllFiles, const TWatermarksArray& WArray);
  // The same without showing: the tests show and drive the window themselves.
  void PrepareForBrowser(const std::vector<std::string>& SaveList);
  void PrepareForSingle(const std::vector<std::string>& SaveList, const TRenderOptions& ROptions,
                        bool ShowAllFiles, const TWatermarksArray& WArray);

  void StartButtonClick();

  const std::vector<std::string>& FilesList() const { return filesList_; }
  bool HaveEffects() const { return haveEffects_; }
  const TWatermarksArray& WatermarksArray() const { return watermarksArray_; }
  // Tests answer the folder chooser here (nothing: cancelled); null puts the dialog back.
  static void SetFolderChooserForTests(
      std::function<std::optional<std::string>(const std::string& Current)> Chooser);

 private:
  void BuildWidgets();
  void LoadSettings();
  void UpdateEnabling();
  void ShowFormatFrame(int Index);
  void ChooseFolder();
  void SaveFolderEdited();

  TSaveFormHooks hooks_;
  std::unique_ptr<TSaveFormLogic> logic_;
  std::vector<std::string> filesList_;
  TRenderOptions renderOptions_;
  bool haveEffects_ = false;
  TWatermarksArray watermarksArray_;
  bool loading_ = false;

  QWidget* filesPanel_ = nullptr;
  QRadioButton* selectedBox_ = nullptr;
  QRadioButton* allPhotosBox_ = nullptr;
  QWidget* topPanel_ = nullptr;
  QCheckBox* convertBox_ = nullptr;
  QWidget* convertPanel_ = nullptr;
  QComboBox* imageFormatBox_ = nullptr;
  TJPEGFrame* jpegFrame_ = nullptr;
  TGIFFrame* gifFrame_ = nullptr;
  TPNGFrame* pngFrame_ = nullptr;
  TTiffFrame* tiffFrame_ = nullptr;
  QCheckBox* resizeBox_ = nullptr;
  QWidget* resizePanel_ = nullptr;
  QRadioButton* widthBox_ = nullptr;
  QRadioButton* heightBox_ = nullptr;
  QSpinBox* widthEdit_ = nullptr;
  QSpinBox* heightEdit_ = nullptr;
  QLabel* widthUnit_ = nullptr;
  QLabel* heightUnit_ = nullptr;
  QComboBox* sizeTypeEdit_ = nullptr;
  QCheckBox* kRatioBox_ = nullptr;
  QComboBox* filterEdit_ = nullptr;
  QCheckBox* smallImagesBox_ = nullptr;
  QWidget* watermarkPanel_ = nullptr;
  QCheckBox* watermarkBox_ = nullptr;
  QComboBox* templatesBox_ = nullptr;
  QWidget* savePanel_ = nullptr;
  QRadioButton* replaceOriginalBox_ = nullptr;
  QRadioButton* saveToBox_ = nullptr;
  QLineEdit* saveEdit_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
};

}  // namespace vx
