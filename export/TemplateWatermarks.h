// Reading the watermarks of a ".vwt" template file for a batch save. The section reader is the one
// the template on the photo view uses too; only what the batch does with the result is its own.
#pragma once

#include <string>

#include "app/core/ImpTypes.h"
#include "watermarks/TemplateFile.h"

namespace vx {

// The watermarks of the template TemplateName in the settings' template folder: empty when the name
// is empty or could name anything outside that folder, when the file does not exist, or when its
// count is below 1. Conversion errors reach the caller.
TWatermarksArray LoadTemplateWatermarks(const std::string& TemplateName);

}  // namespace vx
