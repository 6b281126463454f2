// Where each photo of a batch is written, worked out once on the GUI thread before any save thread
// starts, so that no two photos share a target and no photo overwrites another photo of the batch or
// anything else that was in the save folder.
#pragma once

#include <string>
#include <vector>

#include "export/SaveSettings.h"

namespace vx {

// How a photo is written, in the order the cases are tried.
enum TSaveCase { scApplyAll, scReplace, scKeepFormat, scConvert };

struct TSaveJob {
  std::string Source;
  std::string Target;
  TSaveCase Case = scKeepFormat;
  // Keep format and convert: the target is Folder + Stem + Ext, or Folder + Stem + "_<Number>" + Ext.
  std::string Folder;
  std::string Stem;
  std::string Ext;
  int Number = 0;
};

// Job's target name with number N: the plain name for 0, else "<Stem>_<N><Ext>" in its folder.
std::string NumberedSaveTarget(const TSaveJob& Job, int N);

// The folder a batch writes into: SIFolder with one trailing "/".
std::string SaveFolderOf(const TSaveSettings& Settings);

// The extension a conversion writes: ".jpg", ".gif", ".png", ".tif" or ".psd".
const char* SaveFormatExtension(TSaveImageFormat Format);

// One job per distinct source, in list order (a name listed twice is saved once). Over the source in
// apply-all and replace mode; else into the save folder, with the source's name (keep format) or its
// name without extension and the format's extension. A target that an earlier photo of the batch
// already takes, that is one of the batch's sources, or whose name anything on disk holds (a file, a
// link, a folder) becomes "<name>_<n><ext>" with the smallest n from 1 that is free of all three. The
// save thread still claims the name without replacing, since the folder may change meanwhile.
std::vector<TSaveJob> PlanSaveTargets(const std::vector<std::string>& Sources, const TSaveSettings& Settings,
                                      bool ApplyAll);

}  // namespace vx
