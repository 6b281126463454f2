// File-name and text routines of the format code.
#include "imaging/formats/common/NameRoutines.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "imaging/buffer/GlobalSettings.h"
#include "platform/NumberText.h"

namespace vx {

std::string LowerCaseAscii(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) {
    // Only A to Z change; bytes above 127, such as those of multibyte characters, stay as they
    // are.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ExtractLowerExt(std::string_view FileName, bool WithDot) {
  size_t dot = FileName.rfind('.');
  size_t slash = FileName.rfind('/');
  // A dot before the last '/' belongs to a folder, so "a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return LowerCaseAscii(FileName.substr(WithDot ? dot : dot + 1));
}

bool ExtensionInList(std::string_view Ext, std::string_view List) {
  std::string ext = LowerCaseAscii(Ext);
  // A bare "JPG" is compared as ".jpg".
  if (!ext.empty() && ext.front() != '.') {
    ext.insert(ext.begin(), '.');
  }
  // Rejects an empty Ext and a lone ".".
  if (ext.size() < 2) {
    return false;
  }
  // Whole entries only: ".pg" must not match inside "*.mpg;".
  const std::string list = LowerCaseAscii(List);
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) {
      return false;  // an entry counts only when its ';' follows
    }
    std::string_view entry(list.data() + start, end - start);
    // The leading '*' is dropped, so "*.jpg;" and ".jpg;" both match ".jpg".
    if (entry.starts_with('*')) {
      entry.remove_prefix(1);
    }
    if (entry == ext) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

int GetURLKind(std::string_view Name) {
  std::string lower = LowerCaseAscii(Name.substr(0, 8));
  if (lower.starts_with("http://")) {
    return 1;
  }
  if (lower.starts_with("https://")) {
    return 2;
  }
  if (lower.starts_with("ftp://")) {
    return 3;
  }
  return 0;
}

bool ImageFileExists(const std::string& FileName) {
  if (GetGlobalSettings().UseDefaultFileExists()) {
    std::error_code ec;
    return std::filesystem::is_regular_file(FileName, ec);
  }
  // stat follows links, and anything that exists and is not a folder passes, devices and FIFOs
  // included.
  struct stat st {};
  return stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string IntToStr(int64_t Value) {
  return std::to_string(Value);
}

int StrToIntDef(std::string_view Text, int Default) {
  return platform::ParseNumber<int>(Text).value_or(Default);
}

std::string CopyStr(std::string_view Text, int64_t Start, int64_t Count) {
  const int64_t size = static_cast<int64_t>(Text.size());
  // A Start below 1 counts as 1.
  Start = std::max<int64_t>(Start, 1);
  if (Start > size || Count <= 0) {
    return {};
  }
  // For "abcdef" with Start 4 and Count 10: min(10, 6 - 4 + 1) = 3 gives "def".
  Count = std::min(Count, size - Start + 1);
  return std::string(Text.substr(static_cast<size_t>(Start - 1), static_cast<size_t>(Count)));
}

}  // namespace vx
