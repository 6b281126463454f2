// The property-bag keys by the type of value they carry, and a stand-in for the I/O object that owns
// parameters, for the parameter tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/IOParams.h"

namespace vxtest {

// The plug-in contract: every key a camera-RAW plug-in may ask for, grouped by what it holds.
inline const std::vector<std::string> kIntKeys = {"BITSPERSAMPLE",
                                                  "SAMPLESPERPIXEL",
                                                  "WIDTH",
                                                  "HEIGHT",
                                                  "DPIX",
                                                  "DPIY",
                                                  "ORIGINALWIDTH",
                                                  "ORIGINALHEIGHT",
                                                  "IMAGEINDEX",
                                                  "IMAGECOUNT",
                                                  "TIFF_IMAGEINDEX",
                                                  "TIFF_SUBINDEX",
                                                  "TIFF_JPEGQUALITY",
                                                  "TIFF_ZIPCOMPRESSION",
                                                  "TIFF_STRIPCOUNT",
                                                  "TIFF_PLANARCONF",
                                                  "TIFF_NEWSUBFILETYPE",
                                                  "TIFF_XPOS",
                                                  "TIFF_YPOS",
                                                  "TIFF_GETTILE",
                                                  "TIFF_PAGENUMBER",
                                                  "TIFF_PAGECOUNT",
                                                  "TIFF_FILLORDER",
                                                  "TIFF_ORIENTATION",
                                                  "GIF_IMAGEINDEX",
                                                  "GIF_XPOS",
                                                  "GIF_YPOS",
                                                  "GIF_DELAYTIME",
                                                  "GIF_WINWIDTH",
                                                  "GIF_WINHEIGHT",
                                                  "GIF_RATIO",
                                                  "JPEG_QUALITY",
                                                  "JPEG_SMOOTH",
                                                  "JPEG_SCALE_USED",
                                                  "JPEG_WARNINGTOT",
                                                  "JPEG_WARNINGCODE",
                                                  "JPEG_ORIGINALWIDTH",
                                                  "JPEG_ORIGINALHEIGHT",
                                                  "PNG_COMPRESSION",
                                                  "EXIF_ORIENTATION",
                                                  "EXIF_RESOLUTIONUNIT",
                                                  "EXIF_EXPOSUREPROGRAM",
                                                  "EXIF_METERINGMODE",
                                                  "EXIF_LIGHTSOURCE",
                                                  "EXIF_FLASH",
                                                  "EXIF_COLORSPACE",
                                                  "EXIF_EXIFIMAGEWIDTH",
                                                  "EXIF_EXIFIMAGEHEIGHT",
                                                  "EXIF_FOCALPLANERESOLUTIONUNIT",
                                                  "EXIF_SENSINGMETHOD",
                                                  "EXIF_FILESOURCE",
                                                  "EXIF_SCENETYPE",
                                                  "EXIF_EXPOSUREMODE",
                                                  "EXIF_WHITEBALANCE",
                                                  "EXIF_FOCALLENGTHIN35MMFILM",
                                                  "EXIF_SCENECAPTURETYPE",
                                                  "EXIF_GAINCONTROL",
                                                  "EXIF_CONTRAST",
                                                  "EXIF_SATURATION",
                                                  "EXIF_SHARPNESS",
                                                  "EXIF_SUBJECTDISTANCERANGE",
                                                  "EXIF_ISOSPEEDRATINGS0",
                                                  "EXIF_ISOSPEEDRATINGS1",
                                                  "EXIF_XPRATING",
                                                  "EXIF_YCBCRPOSITIONING",
                                                  "DCX_IMAGEINDEX",
                                                  "AVI_FRAMECOUNT",
                                                  "MEDIAFILE_FRAMECOUNT",
                                                  "PCX_VERSION",
                                                  "BMPRAW_ROWALIGN",
                                                  "BMPRAW_HEADERSIZE",
                                                  "ICO_IMAGEINDEX",
                                                  "CUR_IMAGEINDEX",
                                                  "CUR_XHOTSPOT",
                                                  "CUR_YHOTSPOT",
                                                  "TGA_XPOS",
                                                  "TGA_YPOS",
                                                  "PS_PAPERWIDTH",
                                                  "PS_PAPERHEIGHT",
                                                  "PDF_PAPERWIDTH",
                                                  "PDF_PAPERHEIGHT"};

// Enumerations with their member counts.
inline const std::vector<std::pair<std::string, int>> kEnumKeys = {
    {"TIFF_COMPRESSION", 12},   {"TIFF_PHOTOMETINTEPRET", 8},
    {"TIFF_JPEGCOLORSPACE", 5}, {"TIFF_BYTEORDER", 2},
    {"JPEG_COLORSPACE", 5},     {"JPEG_DCTMETHOD", 3},
    {"JPEG_SCALE", 5},          {"JPEG_CROMASUBSAMPLING", 3},
    {"BMP_VERSION", 4},         {"BMP_COMPRESSION", 2},
    {"PNG_FILTER", 6},          {"PCX_COMPRESSION", 2},
    {"BMPRAW_CHANNELORDER", 2}, {"BMPRAW_PLANES", 2},
    {"BMPRAW_DATAFORMAT", 3},   {"J2000_COLORSPACE", 3},
    {"J2000_SCALABLEBY", 2},    {"PS_COMPRESSION", 4},
    {"PDF_COMPRESSION", 6}};

// Keys holding floating-point values. EveryKeyReadsBackWhatWasWritten writes each one with a
// decimal comma ("-2,5") and with a point ("0.004"). It expects both to read back with a point, so
// the bag must parse and format these numbers the same way under any locale. Several of these keys
// are also linked to others: the EXIF resolutions feed DPIX and DPIY, and EXIF_GPSLATITUDE feeds
// the degree, minute and reference keys. For that reason the tests give every key a fresh bag.
inline const std::vector<std::string> kDoubleKeys = {"RAW_GAMMA",
                                                     "RAW_BRIGHT",
                                                     "RAW_REDSCALE",
                                                     "RAW_BLUESCALE",
                                                     "EXIF_XRESOLUTION",
                                                     "EXIF_YRESOLUTION",
                                                     "EXIF_EXPOSURETIME",
                                                     "EXIF_FNUMBER",
                                                     "EXIF_COMPRESSEDBITSPERPIXEL",
                                                     "EXIF_SHUTTERSPEEDVALUE",
                                                     "EXIF_APERTUREVALUE",
                                                     "EXIF_BRIGHTNESSVALUE",
                                                     "EXIF_EXPOSUREBIASVALUE",
                                                     "EXIF_MAXAPERTUREVALUE",
                                                     "EXIF_SUBJECTDISTANCE",
                                                     "EXIF_FOCALLENGTH",
                                                     "EXIF_FOCALPLANEXRESOLUTION",
                                                     "EXIF_FOCALPLANEYRESOLUTION",
                                                     "EXIF_EXPOSUREINDEX",
                                                     "EXIF_DIGITALZOOMRATIO",
                                                     "EXIF_WHITEPOINT0",
                                                     "EXIF_WHITEPOINT1",
                                                     "EXIF_YCBCRCOEFFICIENTS0",
                                                     "EXIF_YCBCRCOEFFICIENTS1",
                                                     "EXIF_YCBCRCOEFFICIENTS2",
                                                     "EXIF_GPSLATITUDE",
                                                     "EXIF_GPSLATITUDEDEGREES",
                                                     "EXIF_GPSLATITUDEMINUTES",
                                                     "EXIF_GPSLATITUDESECONDS",
                                                     "EXIF_GPSLONGITUDE",
                                                     "EXIF_GPSLONGITUDEDEGREES",
                                                     "EXIF_GPSLONGITUDEMINUTES",
                                                     "EXIF_GPSLONGITUDESECONDS",
                                                     "EXIF_GPSALTITUDE",
                                                     "EXIF_GPSTIMESTAMPHOUR",
                                                     "EXIF_GPSTIMESTAMPMINUTE",
                                                     "EXIF_GPSTIMESTAMPSECOND",
                                                     "EXIF_GPSDOP",
                                                     "EXIF_GPSSPEED",
                                                     "EXIF_GPSTRACK",
                                                     "EXIF_GPSIMGDIRECTION",
                                                     "EXIF_GPSDESTLATITUDEDEGREES",
                                                     "EXIF_GPSDESTLATITUDEMINUTES",
                                                     "EXIF_GPSDESTLATITUDESECONDS",
                                                     "EXIF_GPSDESTLONGITUDEDEGREES",
                                                     "EXIF_GPSDESTLONGITUDEMINUTES",
                                                     "EXIF_GPSDESTLONGITUDESECONDS",
                                                     "EXIF_GPSDESTBEARING",
                                                     "EXIF_GPSDESTDISTANCE",
                                                     "AVI_FRAMEDELAYTIME",
                                                     "MEDIAFILE_FRAMEDELAYTIME",
                                                     "HDP_IMAGEQUALITY",
                                                     "TGA_ASPECTRATIO",
                                                     "TGA_GAMMA",
                                                     "J2000_RATE"};

// Keys holding flags. They read back as "1" or "0". Per the tests, "t" and "true" in any letter
// case count as true, while "yes", "no" and any other text count as false. The round-trip test
// writes "t" expecting "1" and "0" expecting "0" for every key here.
inline const std::vector<std::string> kBoolKeys = {"ISNATIVEPIXELFORMAT",
                                                   "ENABLEADJUSTORIENTATION",
                                                   "GETTHUMBNAIL",
                                                   "ISRESOURCE",
                                                   "TIFF_ENABLEADJUSTORIENTATION",
                                                   "GIF_TRANSPARENT",
                                                   "GIF_INTERLACED",
                                                   "JPEG_OPTIMALHUFFMAN",
                                                   "JPEG_PROGRESSIVE",
                                                   "JPEG_ENABLEADJUSTORIENTATION",
                                                   "JPEG_GETEXIFTHUMBNAIL",
                                                   "BMP_HANDLETRANSPARENCY",
                                                   "PNG_INTERLACED",
                                                   "PSD_LOADLAYERS",
                                                   "PSD_REPLACELAYERS",
                                                   "RAW_HALFSIZE",
                                                   "RAW_QUICKINTERPOLATE",
                                                   "RAW_USEAUTOWB",
                                                   "RAW_USECAMERAWB",
                                                   "RAW_FOURCOLORRGB",
                                                   "RAW_GETEXIFTHUMBNAIL",
                                                   "RAW_AUTOADJUSTCOLORS",
                                                   "EXIF_HASEXIF",
                                                   "HDP_LOSSLESS",
                                                   "TGA_COMPRESSED",
                                                   "TGA_GRAYLEVEL"};

// Keys holding free text. The round-trip test writes a value with UTF-8 multibyte bytes, a CR LF
// pair and a trailing control character. It expects the multibyte bytes kept unchanged and the
// line break and control character removed, while the comma and blank stay. Any key added here
// must follow those same text rules.
inline const std::vector<std::string> kTextKeys = {"XMP_INFO",
                                                   "TIFF_DOCUMENTNAME",
                                                   "TIFF_IMAGEDESCRIPTION",
                                                   "TIFF_PAGENAME",
                                                   "GIF_VERSION",
                                                   "RAW_CAMERA",
                                                   "RAW_EXTRAPARAMS",
                                                   "EXIF_IMAGEDESCRIPTION",
                                                   "EXIF_MAKE",
                                                   "EXIF_MODEL",
                                                   "EXIF_SOFTWARE",
                                                   "EXIF_DATETIME",
                                                   "EXIF_COPYRIGHT",
                                                   "EXIF_EXIFVERSION",
                                                   "EXIF_DATETIMEORIGINAL",
                                                   "EXIF_DATETIMEDIGITIZED",
                                                   "EXIF_SUBSECTIME",
                                                   "EXIF_SUBSECTIMEORIGINAL",
                                                   "EXIF_SUBSECTIMEDIGITIZED",
                                                   "EXIF_FLASHPIXVERSION",
                                                   "EXIF_RELATEDSOUNDFILE",
                                                   "EXIF_USERCOMMENT",
                                                   "EXIF_USERCOMMENTCODE",
                                                   "EXIF_IMAGEUNIQUEID",
                                                   "EXIF_ARTIST",
                                                   "EXIF_XPTITLE",
                                                   "EXIF_XPCOMMENT",
                                                   "EXIF_XPAUTHOR",
                                                   "EXIF_XPKEYWORDS",
                                                   "EXIF_XPSUBJECT",
                                                   "EXIF_GPSVERSIONID",
                                                   "EXIF_GPSLATITUDEREF",
                                                   "EXIF_GPSLONGITUDEREF",
                                                   "EXIF_GPSALTITUDEREF",
                                                   "EXIF_GPSSATELLITES",
                                                   "EXIF_GPSSTATUS",
                                                   "EXIF_GPSMEASUREMODE",
                                                   "EXIF_GPSSPEEDREF",
                                                   "EXIF_GPSTRACKREF",
                                                   "EXIF_GPSIMGDIRECTIONREF",
                                                   "EXIF_GPSMAPDATUM",
                                                   "EXIF_GPSDESTLATITUDEREF",
                                                   "EXIF_GPSDESTLONGITUDEREF",
                                                   "EXIF_GPSDESTBEARINGREF",
                                                   "EXIF_GPSDESTDISTANCEREF",
                                                   "EXIF_GPSDATESTAMP",
                                                   "TGA_DESCRIPTOR",
                                                   "TGA_AUTHOR",
                                                   "TGA_IMAGENAME",
                                                   "PS_TITLE",
                                                   "PDF_TITLE",
                                                   "PDF_AUTHOR",
                                                   "PDF_SUBJECT",
                                                   "PDF_KEYWORDS",
                                                   "PDF_CREATOR",
                                                   "PDF_PRODUCER"};

// Keys holding a colour as three comma-separated parts. The text read back has no blanks, and each
// unreadable part becomes 0. Each part is reduced to a byte: writing "300, 128,x" reads back
// "44,128,0", because 300 - 256 = 44 and "x" gives 0. A value that cannot be split into parts,
// such as "", resets the colour to "0,0,0".
inline const std::vector<std::string> kColorKeys = {"GIF_TRANSPCOLOR", "GIF_BACKGROUND", "PNG_BACKGROUND",
                                                    "ICO_BACKGROUND",  "CUR_BACKGROUND", "TGA_BACKGROUND"};

// Keys holding a calendar date in year-month-day form. A write that is not a real date leaves the
// previous value in place. The edge-case tests show "03.02.2001" and "2001-02-30" both being
// ignored after "2001-02-03".
inline const std::vector<std::string> kDateKeys = {"TGA_DATE"};

// Read-only: the bag never writes them.
inline const std::vector<std::string> kReadOnlyKeys = {"FILENAME",
                                                       "FILETYPE",
                                                       "FILETYPESTR",
                                                       "COLORMAPCOUNT",
                                                       "TIFF_IMAGECOUNT",
                                                       "GIF_IMAGECOUNT",
                                                       "PSD_HASPREMULTIPLIEDALPHA",
                                                       "TIFF_COMPRESSIONSTR",
                                                       "TIFF_PHOTOMETINTEPRETSTR"};

// Keys that need a palette or an owning I/O object.
inline const std::vector<std::string> kOwnerKeys = {"COLORMAPITEM", "ABORTING"};

// Builds the full expected key list: every string group in order, then the enumeration keys
// without their counts. Duplicates are kept on purpose. TheKeysAreExactlyThePluginContract
// compares the list size with the size of a set built from it to detect a key listed twice, and it
// expects 255 keys in total. Adding or removing a key in any group changes that number.
inline std::vector<std::string> AllKeys() {
  // Returned by value, so each caller gets its own list to turn into a set.
  std::vector<std::string> all;
  // Every group here has the same type, std::vector<std::string>, so the braced list deduces as an
  // initializer_list of pointers to it. The enumeration list has pair elements, so it cannot join
  // this list and is handled by the loop below.
  for (const auto* group : {&kIntKeys, &kDoubleKeys, &kBoolKeys, &kTextKeys, &kColorKeys, &kDateKeys,
                            &kReadOnlyKeys, &kOwnerKeys}) {
    // Appends the group's keys in their declared order, giving a deterministic result.
    all.insert(all.end(), group->begin(), group->end());
  }
  // Only the key is used; the count belongs to the enumeration tests, which use it as the number
  // of valid ordinals.
  for (const auto& [key, count] : kEnumKeys) {
    // Enumeration keys go after every other group, so they come last in the result.
    all.push_back(key);
  }
  return all;
}

// Records what the parameters ask of their owner.
class FakeOwner final : public vx::TVxParamsOwner {
 public:
  // Hands the parameters whatever bitmap the test stored in the public field. It is null unless a
  // test assigns one, so code reaching for the owner's bitmap sees null by default.
  vx::TVxBitmap* ParamsBitmap() override { return bitmap; }
  // Records every notification instead of acting on it. Tests can then count how many resolution
  // changes were reported and check the last pair. DpiWrittenThroughTheBagReachesTheView expects
  // exactly one entry per DPI or EXIF resolution write.
  void ParamsResolutionChanged(int DpiX, int DpiY) override { resolutions.emplace_back(DpiX, DpiY); }
  // Reports the stored flag, so the bag's ABORTING key can be observed through the owner.
  bool Aborting() const override { return aborting; }
  // Stores the flag the bag forwards when ABORTING is written; AbortingGoesToTheOwner checks this
  // field directly.
  void SetAborting(bool Value) override { aborting = Value; }

  // Public so a test can plant a bitmap before constructing the bag; the owner does not own or
  // free it.
  vx::TVxBitmap* bitmap = nullptr;
  // Kept in call order as (x, y) pairs; tests clear it before the writes they want to count.
  std::vector<std::pair<int, int>> resolutions;
  // Starts false, so a bag that forwards nothing reads as not aborting.
  bool aborting = false;
};

}  // namespace vxtest
