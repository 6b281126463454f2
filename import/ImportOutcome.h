// What the user is told at the end of an import about the photos that did not go as asked.
#pragma once

#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "platform/SourceRemoval.h"
#include "platform/gui/Dialogs.h"

namespace vx {

// Where an import's photos came from, as the user knows it.
struct TImportSource {
  TDeviceType Type = dtFlash;
  // As the import window lists it.
  std::string Name;
  // No longer there when the import ended: said once, in place of each photo's reason.
  bool Gone = false;
};

// The photos not imported, then those imported but not deleted from the source, each kind grouped by
// reason: a header with the count, the reason and where they stay (or that they were no longer on the
// source, for photos something else removed from it), then the photos by their names on the source; then
// the files a sweep put back (FoundSetAsideParagraphs). One box: the names are counted over all of it (see
// FailureParagraphsMessage). Empty when all went as asked.
std::string ImportOutcomeMessage(const std::vector<TCardCopyFile>& results, const TImportSource& source,
                                 const std::vector<platform::TSetAsideFound>& foundSetAside = {});
std::string ImportOutcomeMessage(const std::vector<TCameraDownloadFile>& results, const TImportSource& source,
                                 const std::vector<platform::TSetAsideFound>& foundSetAside = {});

// The icon of that message's box: an error where a photo was not imported or not deleted from its source, or
// a file could not be put back; a warning, the move's icon, where it tells only of files that came back
// (imported or not).
platform::TMsgDlgType ImportOutcomeIcon(const std::vector<TCardCopyFile>& results,
                                        const std::vector<platform::TSetAsideFound>& foundSetAside);
platform::TMsgDlgType ImportOutcomeIcon(const std::vector<TCameraDownloadFile>& results,
                                        const std::vector<platform::TSetAsideFound>& foundSetAside);

}  // namespace vx
