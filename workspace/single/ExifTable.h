// What the Exif tab and the window caption show for a photo: the header of five camera values and the
// table of named rows, built from the photo's image parameters.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vx {

class TIOParamsVals;

struct TExifRow {
  std::string Key;  // the hidden first column; empty for a gap row
  std::string Name;
  std::string Value;
};

struct TExifInfo {
  std::string Caption;
  bool HasExif = false;
  // ISO, focal length, exposure bias, aperture, exposure time.
  std::array<std::string, 5> Header;
  std::vector<TExifRow> Rows;
};

// Caption: the file name and the photo's size in pixels. FileName is shown as given.
TExifInfo BuildExifInfo(const std::string& fileName, int width, int height, const TIOParamsVals& params);

// The exposure time as the header shows it: "2s", "1/250"; "-" when there is none (0 or absent).
std::string ExposureTimeText(double seconds);

}  // namespace vx
