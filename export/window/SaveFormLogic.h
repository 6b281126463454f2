// The save window's decisions without widgets: what each control writes into the settings, which
// controls are usable, the template box's entries and what the start button does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"

namespace vx {

class TOptions;

// Which controls may be used, derived from the settings alone.
struct TSaveFormEnabling {
  bool ConvertBox = true;
  // The format box and the controls of the four frames.
  bool ConvertPanel = true;
  bool TiffLevel = true;
  bool GifColor = true;
  bool ResizePanel = true;
  // The width and height choice is offered only while the aspect ratio is not kept.
  bool SideButtonsVisible = true;
  bool WidthEdit = true;
  bool HeightEdit = true;
};

enum TSaveStartKind {
  // The quick fixes and watermarks of the single-photo frame go with the batch.
  skEffects,
  // A plain batch with the chosen template's watermarks (none for an empty name).
  skTemplate,
  // Nothing is saved: the photos need a conversion to a format we write.
  skFormatMessage,
};

inline constexpr const char* kNoTemplateItem = "None";
inline constexpr const char* kEmptyTemplateItem = "[Empty template]";
inline constexpr const char* kFormatMessage =
    "You can't save images in this format. Please use convert options to proceed";

class TSaveFormLogic {
 public:
  explicit TSaveFormLogic(TOptions& Options) : options_(Options) {}

  // Control handlers: each writes its setting at once.
  void FormatChanged(int Index);
  void ConvertClicked(bool Checked);
  void ResizeClicked(bool Checked);
  void KeepRatioClicked(bool Checked);
  void WidthSideClicked(bool Checked);
  void HeightSideClicked(bool Checked);
  void WidthChanged(double Value);
  void HeightChanged(double Value);
  // True when the unit is percent: both sizes are then set to 100 by the caller's edits.
  bool SizeTypeChanged(int Index);
  void FilterChanged(int Index);
  void SmallImagesClicked(bool Checked);
  void ReplaceOriginalChanged(bool Replace);
  void SaveFolderChanged(const std::string& Folder);
  void JpegQualityChanged(int Value);
  void JpegSmoothChanged(int Value);
  void JpegProgressiveClicked(bool Checked);
  void TiffCompressionChanged(int Index);
  void TiffLevelChanged(int Value);
  void PngFilterChanged(int Index);
  void PngLevelChanged(int Value);
  void GifUseColorClicked(bool Checked);
  void GifColorChanged(TColor Color);

  TSaveFormEnabling Enabling() const;

  // The unit label of both size edits.
  std::string SizeUnit() const;

  // The template box of a save from the browser, from the single-photo frame's box entries: the
  // first entry ("[Empty template]") becomes "None" when it stands alone and goes otherwise.
  static std::vector<std::string> TemplateItems(const std::vector<std::string>& FrameItems);
  // The template box's entries as the frame lists them: "[Empty template]", then the name of every
  // file directly in Folder without its extension, sorted. A folder that cannot be read lists none.
  static std::vector<std::string> ListTemplateFolder(const std::filesystem::path& Folder);
  // The template a browser save burns in: the box's item when the watermark box is ticked, the
  // watermark panel shown and the item is not "None"; otherwise none.
  static std::string StartTemplate(bool WatermarkChecked, bool PanelVisible, const std::string& Item);
  static TSaveStartKind StartKind(bool ConvertImages, bool HaveEffects,
                                  const std::vector<std::string>& Files);

 private:
  TOptions& options_;
};

}  // namespace vx
