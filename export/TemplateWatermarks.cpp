// The batch save's view of a ".vwt" template: which file a name may open and what a batch keeps of it.
#include "export/TemplateWatermarks.h"

#include <filesystem>
#include <system_error>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"

namespace vx {

using platform::IniFile;

TWatermarksArray LoadTemplateWatermarks(const std::string& TemplateName) {
  // A name is one file name inside the template folder, never a way out of it.
  if (!IsValidFileName(TemplateName)) {
    return {};
  }
  const std::filesystem::path path = TOptions::GetOptions().TemplateDataFolder() + TemplateName + ".vwt";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return {};
  }
  const IniFile file(path);
  const int count = ReadTemplateWatermarkCount(file);
  TWatermarksArray result;
  for (int i = 0; i < count; ++i) {
    result.push_back(ReadTemplateWatermark(file, i));
  }
  return result;
}

}  // namespace vx
