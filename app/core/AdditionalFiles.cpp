// File-type tests, file sizes and names.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/core/Additional.h"
#include "platform/SpecialFolders.h"

namespace vx {

namespace {

// The extension of the file-name part, from its last '.', lower-cased ("" when there is none).
std::string LowerExtension(const std::string& fileName) {
  // Only '/' counts as a folder separator, and a dot before the last slash belongs to a folder, so
  // "/a.b/c" gives "" because its dot (2) comes before its slash (4).
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  // The result keeps its dot: "Photo.JPG" gives ".jpg", "x." gives "." and ".hidden" gives
  // ".hidden".
  std::string ext = fileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

bool IsNotVideoFile(const std::string& fileName) {
  // An empty name counts as a video, but a name with no extension does not.
  if (fileName.empty()) {
    return false;
  }
  std::string ext = LowerExtension(fileName);
  return ext != ".mpg" && ext != ".avi" && ext != ".mp4" && ext != ".mov";
}

bool IsSupportedImage(const std::string& fileName) {
  // The test is an exact match on the lower-cased extension, so ".tif" and ".jpe" are not
  // supported.
  static const char* const kExtensions[] = {".jpg", ".jpeg", ".tiff", ".gif", ".png", ".psd"};
  std::string ext = LowerExtension(fileName);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

bool AllFilesSupported(const std::vector<std::string>& fileNames) {
  // An empty list gives true.
  return std::all_of(fileNames.begin(), fileNames.end(),
                     [](const std::string& n) { return IsSupportedImage(n); });
}

std::string GetSpecialFolderPath(int csidl) {
  return platform::GetSpecialFolderPath(csidl);
}

bool IsValidFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  // Only the listed characters are refused; control characters and trailing spaces pass.
  return name.find_first_of("\"*/:<>?\\|") == std::string::npos;
}

std::string FileNameWithoutExt(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  std::string leaf = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  // A leaf that starts with its only dot, such as ".bashrc", gives "".
  size_t dot = leaf.find_last_of('.');
  return dot == std::string::npos ? leaf : leaf.substr(0, dot);
}

bool DeviceInList(const std::string& name, const std::vector<TDevice>& devices) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const TDevice& d) { return d.DeviceOptions.Name == name; });
}

int64_t FileSizeByName(const std::string& fileName) {
  struct stat st {};
  // A missing file and an empty file both give 0.
  if (fileName.empty() || stat(fileName.c_str(), &st) != 0) {
    return 0;
  }
  return static_cast<int64_t>(st.st_size);
}

bool IsLargeFile(const std::string& fileName) {
  // Integer division: 7340032 bytes gives 7, which is over 6, so true; one byte fewer gives 6,
  // which is false.
  return FileSizeByName(fileName) / 1048576 > 6;
}

}  // namespace vx
