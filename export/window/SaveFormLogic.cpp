// The save window's decisions without widgets.
#include "export/window/SaveFormLogic.h"

#include <algorithm>
#include <system_error>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "imaging/buffer/Numeric.h"
#include "watermarks/TemplateFile.h"

namespace vx {

namespace {

// The int is clamped before it is narrowed, so a value of 300 stores 100 rather than wrapping in a
// uint8_t to 44 (300 - 256).
template <typename T>
T Clamped(int v, int lo, int hi) {
  return static_cast<T>(std::clamp(v, lo, hi));
}

}  // namespace

// An index outside the enum, including -1 from a combo box with no selection, leaves the setting
// as it was.
void TSaveFormLogic::FormatChanged(int Index) {
  if (Index >= 0 && Index < kSaveImageFormatCount) {
    options_.SetSavingFormat(static_cast<TSaveImageFormat>(Index));
  }
}

void TSaveFormLogic::ConvertClicked(bool Checked) {
  options_.SetConvertImages(Checked);
}

void TSaveFormLogic::ResizeClicked(bool Checked) {
  options_.SetResize(Checked);
}

void TSaveFormLogic::KeepRatioClicked(bool Checked) {
  options_.SetResizeKeepRatio(Checked);
}

// The two sides are kept exclusive. Ticking one clears the other; a Checked of false would select
// the other side, but the window calls these only with true.
void TSaveFormLogic::WidthSideClicked(bool Checked) {
  options_.SetHaveResizeWidth(Checked);
  options_.SetHaveResizeHeight(!Checked);
}

void TSaveFormLogic::HeightSideClicked(bool Checked) {
  options_.SetHaveResizeHeight(Checked);
  options_.SetHaveResizeWidth(!Checked);
}

// The spin boxes send whole numbers, which pass through RoundToInt unchanged.
void TSaveFormLogic::WidthChanged(double Value) {
  options_.SetResizeWidth(RoundToInt(Value));
}

void TSaveFormLogic::HeightChanged(double Value) {
  options_.SetResizeHeight(RoundToInt(Value));
}

// An index out of range changes nothing and returns false; only rtPercent returns true.
bool TSaveFormLogic::SizeTypeChanged(int Index) {
  if (Index < 0 || Index >= kResizeSizeTypeCount) {
    return false;
  }
  options_.SetResizeSizeMode(static_cast<TResizeSizeType>(Index));
  return Index == rtPercent;
}

void TSaveFormLogic::FilterChanged(int Index) {
  // The box lists the filters up to bicubic; the two projection filters are not offered.
  if (Index >= 0 && Index <= rfBicubic) {
    options_.SetResizeFilter(static_cast<TResampleFilter>(Index));
  }
}

void TSaveFormLogic::SmallImagesClicked(bool Checked) {
  options_.SetResizeNotSmallImages(Checked);
}

void TSaveFormLogic::ReplaceOriginalChanged(bool Replace) {
  options_.SetReplaceOriginalImages(Replace);
}

void TSaveFormLogic::SaveFolderChanged(const std::string& Folder) {
  options_.SetSaveImagesFolder(Folder);
}

void TSaveFormLogic::JpegQualityChanged(int Value) {
  options_.SetJpegQuality(Clamped<uint8_t>(Value, 0, 100));
}

void TSaveFormLogic::JpegSmoothChanged(int Value) {
  options_.SetJpegSmooth(Clamped<uint8_t>(Value, 0, 100));
}

void TSaveFormLogic::JpegProgressiveClicked(bool Checked) {
  options_.SetJpegProgressive(Checked);
}

// Stored without a range check; Enabling reads the value 2 as the "Jpeg" compression.
void TSaveFormLogic::TiffCompressionChanged(int Index) {
  options_.SetTiffShowCompression(Index);
}

void TSaveFormLogic::TiffLevelChanged(int Value) {
  options_.SetTIFFJpegCompLevel(Clamped<uint8_t>(Value, 0, 100));
}

void TSaveFormLogic::PngFilterChanged(int Index) {
  if (Index >= ioPNG_FILTER_NONE && Index <= ioPNG_FILTER_ALL) {
    options_.SetPNGFilter(static_cast<TIOPNGFilter>(Index));
  }
}

void TSaveFormLogic::PngLevelChanged(int Value) {
  options_.SetPNGCompressionLevel(Clamped<uint8_t>(Value, 0, 9));
}

void TSaveFormLogic::GifUseColorClicked(bool Checked) {
  options_.SetGIFUseTransparentColor(Checked);
}

void TSaveFormLogic::GifColorChanged(TColor Color) {
  options_.SetGIFTransparentColor(Color);
}

// Each flag is derived only from the options. Example: with "Replace originals" set, ConvertBox is
// false, and so are ConvertPanel, TiffLevel and GifColor, whatever ConvertImages holds.
TSaveFormEnabling TSaveFormLogic::Enabling() const {
  TSaveFormEnabling e;
  // Saving over the originals keeps their formats: conversion is not offered then.
  e.ConvertBox = !options_.ReplaceOriginalImages();
  e.ConvertPanel = e.ConvertBox && options_.ConvertImages();
  e.TiffLevel = e.ConvertPanel && options_.TiffShowCompression() == 2;
  e.GifColor = e.ConvertPanel && options_.GIFUseTransparentColor();
  e.ResizePanel = options_.Resize();
  // With the ratio kept the photo is fitted into both sizes; without it the save resizes by the one
  // side chosen here and the other follows, so only that side's size can be edited.
  const bool box = options_.ResizeKeepRatio();
  e.SideButtonsVisible = !box;
  // With the ratio kept, both edits follow the resize panel. Without it and with the width side
  // chosen, WidthEdit is true and HeightEdit false.
  e.WidthEdit = e.ResizePanel && (box || options_.HaveResizeWidth());
  e.HeightEdit = e.ResizePanel && (box || options_.HaveResizeHeight());
  return e;
}

// Every size mode other than rtPercent is labelled as pixels.
std::string TSaveFormLogic::SizeUnit() const {
  return options_.ResizeSizeMode() == rtPercent ? "%" : "px";
}

std::vector<std::string> TSaveFormLogic::TemplateItems(const std::vector<std::string>& FrameItems) {
  // A list of size 0 or 1 gives {"None"}. Otherwise the first entry is dropped without checking
  // its text, so {"[Empty template]", "A", "B"} gives {"A", "B"}, with no "None" offered.
  if (FrameItems.size() <= 1) {
    return {kNoTemplateItem};
  }
  return std::vector<std::string>(FrameItems.begin() + 1, FrameItems.end());
}

std::vector<std::string> TSaveFormLogic::ListTemplateFolder(const std::filesystem::path& Folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Errors are reported through error codes: a folder that cannot be opened, or an error part way
  // through, ends the loop with the names gathered so far.
  for (std::filesystem::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // An entry whose type cannot be read counts as not a regular file and is skipped. Any
    // extension is accepted; files for which IsTemplateLockRemovingStale returns true are left
    // out.
    if (it->is_regular_file(typeError) && !IsTemplateLockRemovingStale(it->path())) {
      // stem() drops only the last extension, so "a.b.vwt" lists as "a.b".
      names.push_back(it->path().stem().string());
    }
  }
  // std::sort compares bytes, so upper-case names come before lower-case ones.
  std::sort(names.begin(), names.end());
  // Inserted after sorting so it stays first, whatever the names are.
  names.insert(names.begin(), kEmptyTemplateItem);
  return names;
}

std::string TSaveFormLogic::StartTemplate(bool WatermarkChecked, bool PanelVisible, const std::string& Item) {
  if (WatermarkChecked && PanelVisible && Item != kNoTemplateItem) {
    return Item;
  }
  return std::string();
}

TSaveStartKind TSaveFormLogic::StartKind(bool ConvertImages, bool HaveEffects,
                                         const std::vector<std::string>& Files) {
  // The format check comes first. Without conversion, a file that AllFilesSupported rejects stops
  // the save even when effects are present; with conversion, the files are not checked here.
  if (!ConvertImages && !AllFilesSupported(Files)) {
    return skFormatMessage;
  }
  return HaveEffects ? skEffects : skTemplate;
}

}  // namespace vx
