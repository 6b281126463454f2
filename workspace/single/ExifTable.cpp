// The Exif tab's texts: the camera's codes named, numbers in fixed formats.
#include "workspace/single/ExifTable.h"

#include <cmath>

#include "app/core/Additional.h"
#include "imaging/formats/io/IOParams.h"

namespace vx {

namespace {

// GPS tag numbers (TIFF/EXIF GPS IFD).
constexpr int kGPSLongitudeTag = 4;
constexpr int kGPSAltitudeTag = 6;
constexpr int kGPSImgDirectionTag = 17;

// Exposure times of a second or more and the f-number both go through this one pattern, so they
// print alike.
std::string DefaultFloat(double v) {
  return FormatFloatDot("0.##########", v);
}

// Only six flash codes are named. Any other code falls back to its number, so 7 shows "7" rather
// than an empty text.
std::string FlashText(int v) {
  switch (v) {
    case 0: return "Did not fire";
    case 1: return "Fired";
    case 5: return "Fired, strobe light not detected";
    case 6: return "Fired, strobe light detected";
    case 8: return "Not fired, manual mode";
    case 16: return "Not fired, compulsory mode";
    default: return std::to_string(v);
  }
}

// Negative codes never reach here, because the named lambda in BuildExifInfo filters them out.
// Every other code except 0 and 1 reads "Unknown".
std::string WhiteBalanceText(int v) {
  return v == 0 ? "Auto" : v == 1 ? "Manual" : "Unknown";
}

std::string ExposureProgramText(int v) {
  static const char* const kNames[] = {"Manual",           "Program",         "Aperture priority",
                                       "Shutter priority", "Program creative", "Program action",
                                       "Portrait mode",    "Landscape mode"};
  // The table starts at code 1, so code v takes kNames[v - 1]: 3 gives "Aperture priority". Code 0
  // and anything above 8 read "Unknown".
  return v >= 1 && v <= 8 ? kNames[v - 1] : "Unknown";
}

std::string SceneText(int v) {
  static const char* const kNames[] = {"Standard", "Landscape", "Portrait", "Night scene"};
  return v >= 0 && v <= 3 ? kNames[v] : "Unknown";
}

std::string MeteringText(int v) {
  static const char* const kNames[] = {"Unknown",    "Average",       "Center weighted average", "Spot",
                                       "Multi-spot", "Multi-segment", "Partial"};
  // 255 lies outside the table's 0..6 range, so it is checked first; otherwise it would read
  // "Unknown".
  if (v == 255) {
    return "Other";
  }
  return v >= 0 && v <= 6 ? kNames[v] : "Unknown";
}

std::string ExposureModeText(int v) {
  return v == 0 ? "Auto" : v == 1 ? "Manual" : v == 2 ? "Auto-bracket" : "Unknown";
}

std::string Degrees(double v, const std::string& reference) {
  // Always six decimals, then the mark, a space and the reference as the photo gives it. For
  // example, 48.5 with "N" gives "48.500000", the mark, " N".
  return FormatFloatDot("0.000000", v) + "\xC2\xB0 " + reference;
}

}  // namespace

std::string ExposureTimeText(double seconds) {
  // No time (or none readable) has no reciprocal: the header must still be filled.
  if (!(seconds > 0) || !std::isfinite(seconds)) {
    return "-";
  }
  if (seconds >= 1) {
    return DefaultFloat(seconds) + "s";
  }
  // The reciprocal is rounded to the nearest whole: 0.004 s gives 1/250, and 0.7 s gives 1/1
  // because 1.43 rounds to 1.
  return "1/" + std::to_string(std::llround(1.0 / seconds));
}

TExifInfo BuildExifInfo(const std::string& fileName, int width, int height, const TIOParamsVals& p) {
  TExifInfo info;
  // The caption is filled even without Exif, so a photo without Exif returns with empty Header and
  // Rows.
  info.Caption = fileName + " (" + std::to_string(width) + " px X " + std::to_string(height) + " px)";
  info.HasExif = p.EXIF_HasEXIFData();
  if (!info.HasExif) {
    return info;
  }
  // A field the photo does not carry holds its absent value (0 or -1 below, -1000 for the bias); that
  // value is no reading of the camera's, so its text stays empty.
  const int iso = p.EXIF_ISOSpeedRatings(0);
  info.Header[0] = iso > 0 ? "ISO " + std::to_string(iso) : "";
  info.Header[1] = p.EXIF_FocalLength() >= 0 ? FormatFloatDot("0", p.EXIF_FocalLength()) + " mm" : "";
  // The absent bias shows "-", unlike the other header fields, which stay empty.
  info.Header[2] = p.EXIF_ExposureBiasValue() == -1000 ? "-" : FormatFloatDot("0.00", p.EXIF_ExposureBiasValue()) + "ev";
  info.Header[3] = p.EXIF_FNumber() >= 0 ? "f/" + DefaultFloat(p.EXIF_FNumber()) : "";
  info.Header[4] = ExposureTimeText(p.EXIF_ExposureTime());

  // Codes are named only when the photo has one.
  auto named = [](int code, std::string (*text)(int)) { return code >= 0 ? text(code) : std::string(); };
  // A pixel size needs both dimensions, so one missing dimension blanks the whole row.
  const bool sized = p.EXIF_ExifImageWidth() > 0 && p.EXIF_ExifImageHeight() > 0;
  auto& rows = info.Rows;
  rows.push_back({"IName", "Image name", fileName});
  rows.push_back(
      {"Pixel Size", "Pixel Size",
       sized ? std::to_string(p.EXIF_ExifImageWidth()) + " X " + std::to_string(p.EXIF_ExifImageHeight())
             : ""});
  rows.push_back({"Date", "Date", p.EXIF_DateTimeOriginal()});
  // The empty rows separate the groups of the table.
  rows.push_back({});
  rows.push_back({"CameraMake", "Camera Make", p.EXIF_Make()});
  rows.push_back({"CameraModel", "Camera Model", p.EXIF_Model()});
  rows.push_back({});
  rows.push_back({"Flash", "Flash", named(p.EXIF_Flash(), FlashText)});
  rows.push_back({"White balance", "White balance", named(p.EXIF_WhiteBalance(), WhiteBalanceText)});
  rows.push_back({"Exposure", "Exposure program", named(p.EXIF_ExposureProgram(), ExposureProgramText)});
  rows.push_back({"Shooting mode", "Shooting mode", named(p.EXIF_SceneCaptureType(), SceneText)});
  rows.push_back({"Metering mode", "Metering Mode", named(p.EXIF_MeteringMode(), MeteringText)});
  rows.push_back({"Exposure mode", "Exposure mode", named(p.EXIF_ExposureMode(), ExposureModeText)});
  rows.push_back({});
  // A latitude of exactly 0 ends the table with this single row. None of the other GPS fields is
  // shown then.
  if (p.EXIF_GPSLatitude() == 0) {
    rows.push_back({"GPS", "GPS info", "None"});
    return info;
  }
  // Zero is a real longitude, height and bearing: the GPS fields say by their tags whether they are there.
  auto gps = [&](int tag, const std::string& text) {
    // The shift binds tighter than the &, so this tests bit number tag of the mask; tag 6 is the
    // bit with value 64.
    return (p.GPSTagsPresent() >> tag & 1u) != 0 ? text : "";
  };
  rows.push_back({"GPS", "GPS info", ""});
  // The latitude needs no tag test: reaching this line already means it is nonzero.
  rows.push_back({"Latitude", "Latitude", Degrees(p.EXIF_GPSLatitude(), p.EXIF_GPSLatitudeRef())});
  rows.push_back({"Longitude", "Longitude",
                  gps(kGPSLongitudeTag, Degrees(p.EXIF_GPSLongitude(), p.EXIF_GPSLongitudeRef()))});
  rows.push_back(
      {"Altitude", "Altitude", gps(kGPSAltitudeTag, FormatFloatDot("0.0", p.EXIF_GPSAltitude()) + " m")});
  rows.push_back({"Direction", "Direction",
                  gps(kGPSImgDirectionTag, Degrees(p.EXIF_GPSImgDirection(), p.EXIF_GPSImgDirectionRef()))});
  return info;
}

}  // namespace vx
