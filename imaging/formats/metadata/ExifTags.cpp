// EXIF, GPS and IFD 0 tag tables and the two walks over them.
#include "imaging/formats/metadata/ExifTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/common/StreamRoutines.h"
#include "imaging/formats/metadata/ExifKeptEntries.h"
#include "imaging/formats/metadata/TagsHandler.h"
#include "imaging/formats/tiff/TIFFTagNumbers.h"
#include "imaging/formats/tiff/TIFFTagValues.h"

namespace vx {

namespace {

using P = TIOParamsVals;

// LONG values reach past the int fields; they saturate rather than wrap.
int32_t ClampToInt(double Value) {
  // The clamp is done in double before the cast, so 3e9 becomes 2147483647 and -3e9 becomes
  // INT32_MIN, with no out-of-range conversion.
  return static_cast<int32_t>(std::clamp(Value, double{INT32_MIN}, double{INT32_MAX}));
}

// Version: four bytes of digits, a text to the fields.
enum class TKind { Text, XPText, Version, Short, Undefined1, Rational, SRational, Rationals };

// When a field is written.
enum class TWhen {
  // ShouldWrite passes Always rows. The GPS rows that use it are still held back by WriteFieldTag
  // unless GPSTagsPresent marks them.
  Always,
  NotEmpty,
  Present,    // its tag is in EXIF_Tags
  NotMinus1,  // also: any element not -1, for arrays
  // With Absent -1, neither an unread value nor 0 puts YCbCrPositioning in the file.
  NotZeroOrMinus1,
  // For XPRating the absent -1 is skipped, while a rating of 0 is written.
  NotNegative,
  NotZero,
};

// One table row. Count is how many values the getter and setter index: 1 for single values, up to
// 6. Absent is the default handed to the readers for a missing tag. Only one accessor pair is
// filled: the text pair for Text, XPText and Version rows, the real pair for the rest.
struct TExifTag {
  uint16_t Tag;
  TKind Kind;
  TWhen When;
  int Count;
  double Absent;
  const std::string& (*GetText)(const P&);
  void (*SetText)(P&, const std::string&);
  double (*GetReal)(const P&, int);
  void (*SetReal)(P&, int, double);
};

// Name expands both to the getter p.Name() and to the setter p.SetName(), so each row names one
// field of the parameters. The getters return a reference to match the row's pointer type.
#define VX_TEXT(Tag, Name, When)                                                                    \
  {                                                                                                 \
    Tag, TKind::Text, TWhen::When, 1, 0, [](const P& p) -> const std::string& { return p.Name(); }, \
        [](P& p, const std::string& v) { p.Set##Name(v); }, nullptr, nullptr                        \
  }
#define VX_VERSION(Tag, Name)                                                                              \
  {                                                                                                        \
    Tag, TKind::Version, TWhen::NotEmpty, 1, 0, [](const P& p) -> const std::string& { return p.Name(); }, \
        [](P& p, const std::string& v) { p.Set##Name(v); }, nullptr, nullptr                               \
  }
#define VX_XP(Tag, Name)                                                                                  \
  {                                                                                                       \
    Tag, TKind::XPText, TWhen::NotEmpty, 1, 0, [](const P& p) -> const std::string& { return p.Name(); }, \
        [](P& p, const std::string& v) { p.Set##Name(v); }, nullptr, nullptr                              \
  }
// Integers travel through the row as double. On reading they pass through ClampToInt, so a LONG of
// 3e9 is stored as INT32_MAX.
#define VX_INT(Kind, Tag, Name, When, Absent)                          \
  {                                                                    \
    Tag, TKind::Kind, TWhen::When, 1, Absent, nullptr, nullptr,        \
        [](const P& p, int) { return static_cast<double>(p.Name()); }, \
        [](P& p, int, double v) { p.Set##Name(ClampToInt(v)); }        \
  }
// Kind: Rational, or SRational for EXIF's signed quantities (as RATIONAL other readers would take a
// negative value for a huge one).
#define VX_RATIONAL(Kind, Tag, Name, When, Absent)                                                        \
  {                                                                                                       \
    Tag, TKind::Kind, TWhen::When, 1, Absent, nullptr, nullptr, [](const P& p, int) { return p.Name(); }, \
        [](P& p, int, double v) { p.Set##Name(v); }                                                       \
  }
#define VX_REAL(...) VX_RATIONAL(Rational, __VA_ARGS__)
#define VX_SREAL(...) VX_RATIONAL(SRational, __VA_ARGS__)
// With Absent -1, every element of a missing array reads as -1, which NotMinus1 then keeps out of
// the file.
#define VX_REALS(Tag, Name, Count, Absent)                                                            \
  {                                                                                                   \
    Tag, TKind::Rationals, TWhen::NotMinus1, Count, Absent, nullptr, nullptr,                         \
        [](const P& p, int i) { return p.Name(i); }, [](P& p, int i, double v) { p.Set##Name(i, v); } \
  }
// GPS rationals split over three fields.
#define VX_TRIPLE(Tag, A, B, C)                                      \
  {                                                                  \
    Tag, TKind::Rationals, TWhen::Always, 3, 0, nullptr, nullptr,    \
        [](const P& p, int i) {                                      \
          return i == 0 ? p.A() : i == 1 ? p.B() : p.C();            \
        },                                                           \
        [](P& p, int i, double v) {                                  \
          i == 0 ? p.Set##A(v) : i == 1 ? p.Set##B(v) : p.Set##C(v); \
        }                                                            \
  }

// IFD 0, in the order their long values are written; the short ones anywhere.
const TExifTag kIFD0Tags[] = {
    VX_TEXT(270, EXIF_ImageDescription, NotEmpty),
    // 282 and 283 are written here by hand, between the description and the software.
    VX_TEXT(305, EXIF_Software, NotEmpty),
    VX_XP(40091, EXIF_XPTitle),
    VX_XP(40092, EXIF_XPComment),
    VX_XP(40093, EXIF_XPAuthor),
    VX_XP(40094, EXIF_XPKeywords),
    VX_XP(40095, EXIF_XPSubject),
    VX_TEXT(315, EXIF_Artist, NotEmpty),
    VX_TEXT(271, EXIF_Make, NotEmpty),
    VX_TEXT(272, EXIF_Model, NotEmpty),
    VX_TEXT(306, EXIF_DateTime, NotEmpty),
    VX_REALS(318, EXIF_WhitePoint, 2, -1),
    VX_REALS(319, EXIF_PrimaryChromaticities, 6, -1),
    VX_REALS(529, EXIF_YCbCrCoefficients, 3, -1),
    VX_REALS(532, EXIF_ReferenceBlackWhite, 6, -1),
    VX_TEXT(33432, EXIF_Copyright, NotEmpty),
    VX_INT(Short, 296, EXIF_ResolutionUnit, Always, 2),
    VX_INT(Short, 531, EXIF_YCbCrPositioning, NotZeroOrMinus1, -1),
    VX_INT(Short, 18246, EXIF_XPRating, NotNegative, -1),
};

// Rows of the EXIF sub-directory, in the order WriteEXIFTags writes them. A Present row is written
// only when its tag number is listed in EXIF_Tags, whatever its value.
const TExifTag kExifTags[] = {
    VX_REAL(33434, EXIF_ExposureTime, Present, -1),
    VX_REAL(33437, EXIF_FNumber, Present, -1),
    VX_INT(Short, 34850, EXIF_ExposureProgram, Present, -1),
    VX_VERSION(36864, EXIF_ExifVersion),
    VX_TEXT(36867, EXIF_DateTimeOriginal, NotEmpty),
    VX_TEXT(36868, EXIF_DateTimeDigitized, NotEmpty),
    VX_REAL(37122, EXIF_CompressedBitsPerPixel, Present, 0),
    VX_SREAL(37377, EXIF_ShutterSpeedValue, Present, -1),
    VX_REAL(37378, EXIF_ApertureValue, Present, -1),
    VX_SREAL(37379, EXIF_BrightnessValue, Present, -1000),
    VX_SREAL(37380, EXIF_ExposureBiasValue, Present, -1000),
    VX_REAL(37381, EXIF_MaxApertureValue, Present, -1000),
    VX_REAL(37382, EXIF_SubjectDistance, Present, -1),
    VX_INT(Short, 37383, EXIF_MeteringMode, Present, -1),
    VX_INT(Short, 37384, EXIF_LightSource, Present, -1),
    VX_INT(Short, 37385, EXIF_Flash, Present, -1),
    VX_REAL(37386, EXIF_FocalLength, Present, -1),
    VX_TEXT(37520, EXIF_SubsecTime, NotEmpty),
    VX_TEXT(37521, EXIF_SubsecTimeOriginal, NotEmpty),
    VX_TEXT(37522, EXIF_SubsecTimeDigitized, NotEmpty),
    VX_VERSION(40960, EXIF_FlashPixVersion),
    VX_INT(Short, 40961, EXIF_ColorSpace, Present, -1),
    VX_INT(Short, 40962, EXIF_ExifImageWidth, Present, 0),
    VX_INT(Short, 40963, EXIF_ExifImageHeight, Present, 0),
    VX_TEXT(40964, EXIF_RelatedSoundFile, NotEmpty),
    VX_REAL(41486, EXIF_FocalPlaneXResolution, Present, -1),
    VX_REAL(41487, EXIF_FocalPlaneYResolution, Present, -1),
    VX_INT(Short, 41488, EXIF_FocalPlaneResolutionUnit, Present, -1),
    VX_REAL(41493, EXIF_ExposureIndex, Present, -1),
    VX_INT(Short, 41495, EXIF_SensingMethod, Present, -1),
    VX_INT(Undefined1, 41728, EXIF_FileSource, Present, -1),
    VX_INT(Undefined1, 41729, EXIF_SceneType, Present, -1),
    VX_INT(Short, 41986, EXIF_ExposureMode, NotMinus1, -1),
    VX_INT(Short, 41987, EXIF_WhiteBalance, NotMinus1, -1),
    VX_REAL(41988, EXIF_DigitalZoomRatio, NotMinus1, -1),
    VX_INT(Short, 41989, EXIF_FocalLengthIn35mmFilm, NotMinus1, -1),
    VX_INT(Short, 41990, EXIF_SceneCaptureType, NotMinus1, -1),
    VX_INT(Short, 41991, EXIF_GainControl, NotMinus1, -1),
    VX_INT(Short, 41992, EXIF_Contrast, NotMinus1, -1),
    VX_INT(Short, 41993, EXIF_Saturation, NotMinus1, -1),
    VX_INT(Short, 41994, EXIF_Sharpness, NotMinus1, -1),
    VX_INT(Short, 41996, EXIF_SubjectDistanceRange, NotMinus1, -1),
    VX_TEXT(42016, EXIF_ImageUniqueID, NotEmpty),
};

// A row is written when its tag holds a value (GPSTagsPresent); the three marked NotEmpty not as empty text.
const TExifTag kGPSTags[] = {
    VX_TEXT(1, EXIF_GPSLatitudeRef, Always),
    VX_TRIPLE(2, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds),
    VX_TEXT(3, EXIF_GPSLongitudeRef, Always),
    VX_TRIPLE(4, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds),
    VX_REAL(6, EXIF_GPSAltitude, Always, 0),
    VX_TRIPLE(7, EXIF_GPSTimeStampHour, EXIF_GPSTimeStampMinute, EXIF_GPSTimeStampSecond),
    VX_TEXT(8, EXIF_GPSSatellites, NotEmpty),
    VX_TEXT(9, EXIF_GPSStatus, Always),
    VX_TEXT(10, EXIF_GPSMeasureMode, Always),
    VX_REAL(11, EXIF_GPSDOP, Always, 0),
    VX_TEXT(12, EXIF_GPSSpeedRef, Always),
    VX_REAL(13, EXIF_GPSSpeed, Always, 0),
    VX_TEXT(14, EXIF_GPSTrackRef, Always),
    VX_REAL(15, EXIF_GPSTrack, Always, 0),
    VX_TEXT(16, EXIF_GPSImgDirectionRef, Always),
    VX_REAL(17, EXIF_GPSImgDirection, Always, 0),
    VX_TEXT(18, EXIF_GPSMapDatum, NotEmpty),
    VX_TEXT(19, EXIF_GPSDestLatitudeRef, Always),
    VX_TRIPLE(20, EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes, EXIF_GPSDestLatitudeSeconds),
    VX_TEXT(21, EXIF_GPSDestLongitudeRef, Always),
    VX_TRIPLE(22, EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes, EXIF_GPSDestLongitudeSeconds),
    VX_TEXT(23, EXIF_GPSDestBearingRef, Always),
    VX_REAL(24, EXIF_GPSDestBearing, Always, 0),
    VX_TEXT(25, EXIF_GPSDestDistanceRef, Always),
    VX_REAL(26, EXIF_GPSDestDistance, Always, 0),
    VX_TEXT(29, EXIF_GPSDateStamp, NotEmpty),
};

#undef VX_TEXT
#undef VX_XP
#undef VX_VERSION
#undef VX_INT
#undef VX_REAL
#undef VX_REALS
#undef VX_SREAL
#undef VX_RATIONAL
#undef VX_TRIPLE

// Written by WriteISO as one or two SHORTs, not through a table row.
constexpr uint16_t kTagISOSpeedRatings = 34855;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagUserComment = 37510;
// Tag 0, so it takes bit 0 of the GPSTagsPresent mask.
constexpr uint16_t kTagGPSVersionID = 0;
constexpr uint16_t kTagGPSAltitudeRef = 5;

// A maker note shorter than this holds no directory worth writing back.
constexpr int64_t kMinWrittenMakerNote = 13;

// Built with an explicit length so the embedded zero bytes stay part of each 8-byte character
// code.
const std::string kUnicodeCode("UNICODE\0", 8);
const std::string kAsciiCode("ASCII\0\0\0", 8);

// Every row's field is set whether or not the directory holds its tag. A missing tag therefore
// leaves the field at its Absent value or at empty text.
void ReadTable(const TTIFFEnv& Env, const TExifTag* Table, size_t Count, TIOParamsVals& Params) {
  for (size_t i = 0; i < Count; ++i) {
    const TExifTag& t = Table[i];
    switch (t.Kind) {
      case TKind::Text:
      case TKind::Version:
        // Versions are read as text whether written as the four bytes EXIF gives or as ASCII.
        t.SetText(Params, TIFFTagText(Env, t.Tag));
        break;
      case TKind::XPText:
        // XP tags hold UTF-16 text, so they go through TIFFTagUTF16 instead of the ASCII reader.
        t.SetText(Params, TIFFTagUTF16(Env, t.Tag));
        break;
      case TKind::Short:
      case TKind::Undefined1:
        // One integer at index 0, or the row's Absent when the tag is missing. FileSource and
        // SceneType, single UNDEFINED bytes, are read the same way.
        t.SetReal(Params, 0,
                  static_cast<double>(TIFFTagIntegerAt(Env, t.Tag, 0, static_cast<int64_t>(t.Absent))));
        break;
      case TKind::Rational:
      case TKind::SRational:
      case TKind::Rationals:
        // Index k of a Rationals row goes to element k; single Rational rows have Count 1.
        for (int k = 0; k < t.Count; ++k) {
          t.SetReal(Params, k, TIFFTagRational(Env, t.Tag, static_cast<uint32_t>(k), t.Absent));
        }
        break;
    }
  }
}

// Decides per row from its When rule. A WhitePoint of {-1, 0.3127} is written because one element
// differs from -1; {-1, -1} is not.
bool ShouldWrite(const TExifTag& t, const TIOParamsVals& Params) {
  switch (t.When) {
    case TWhen::Always:
      return true;
    case TWhen::NotEmpty:
      return !t.GetText(Params).empty();
    case TWhen::Present: {
      const auto& tags = Params.EXIF_Tags();
      // Present is a linear search of the tag numbers in EXIF_Tags.
      return std::find(tags.begin(), tags.end(), t.Tag) != tags.end();
    }
    case TWhen::NotMinus1:
      for (int k = 0; k < t.Count; ++k) {
        if (t.GetReal(Params, k) != -1) {
          return true;
        }
      }
      return false;
    case TWhen::NotZeroOrMinus1: {
      const double v = t.GetReal(Params, 0);
      return v != 0 && v != -1;
    }
    case TWhen::NotNegative:
      return t.GetReal(Params, 0) >= 0;
    case TWhen::NotZero:
      return t.GetReal(Params, 0) != 0;
  }
  // Reached only with a value outside the enumerators.
  return false;
}

// The text goes out as UTF-16 little-endian, typed BYTE with the byte count. The vector starts
// zeroed, so its last two bytes are the terminator: "Hi" gives 6 bytes.
void WriteXP(TTIFFTagList& List, uint16_t Tag, const std::string& Text) {
  const std::u16string units = UTF8ToUTF16(Text);
  std::vector<uint8_t> bytes(units.size() * 2 + 2);
  for (size_t i = 0; i < units.size(); ++i) {
    PutLE16(bytes.data() + i * 2, static_cast<uint16_t>(units[i]));
  }
  List.AddBytes(Tag, 1, static_cast<uint32_t>(bytes.size()), bytes.data(), bytes.size());
}

void WriteTag(TTIFFTagList& List, const TExifTag& t, const TIOParamsVals& Params) {
  if (!ShouldWrite(t, Params)) {
    return;
  }
  switch (t.Kind) {
    case TKind::Text:
      List.AddAscii(t.Tag, t.GetText(Params));
      break;
    case TKind::XPText:
      WriteXP(List, t.Tag, t.GetText(Params));
      break;
    case TKind::Version: {
      // UNDEFINED, as EXIF defines it: libtiff drops a version given as ASCII text.
      uint8_t bytes[4] = {};
      const std::string& text = t.GetText(Params);
      // At most four characters are copied, and a shorter text leaves zeros after it. "0230" gives
      // its four digit bytes; "22" gives two digits and two zeros.
      for (size_t i = 0; i < text.size() && i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(text[i]);
      }
      List.AddBytes(t.Tag, kTIFFUndefined, 4, bytes, 4);
      break;
    }
    case TKind::Short:
      // Going through int32 first keeps the narrowing to 16 bits defined for negative values,
      // which wrap modulo 65536.
      List.AddShort(t.Tag, static_cast<uint16_t>(static_cast<int32_t>(t.GetReal(Params, 0))));
      break;
    case TKind::Undefined1: {
      const auto b = static_cast<uint8_t>(static_cast<int32_t>(t.GetReal(Params, 0)));
      List.AddBytes(t.Tag, kTIFFUndefined, 1, &b, 1);
      break;
    }
    case TKind::SRational:
      List.AddRational(t.Tag, t.GetReal(Params, 0), true);
      break;
    case TKind::Rational:
    case TKind::Rationals: {
      // Six is the largest Count in the tables (PrimaryChromaticities and ReferenceBlackWhite).
      double values[6];
      for (int k = 0; k < t.Count; ++k) {
        values[k] = t.GetReal(Params, k);
      }
      List.AddRationals(t.Tag, values, t.Count);
      break;
    }
  }
}

// The entry is copied with its type set to UNDEFINED, so TIFFEntryBytes returns its raw bytes
// whatever type the file declared. Entries longer than kMaxTIFFTextCount are not read.
void ReadUserComment(const TTIFFEnv& Env, TIOParamsVals& Params) {
  const TTIFFTAG* entry = Env.FindTag(kTagUserComment);
  std::vector<uint8_t> bytes;
  if (entry != nullptr && entry->DataNum <= kMaxTIFFTextCount) {
    TTIFFTAG asBytes = *entry;
    asBytes.DataType = kTIFFUndefined;
    TIFFEntryBytes(Env, asBytes, bytes);
  }
  // It takes eight bytes of character code plus at least one of text. Anything shorter resets to
  // the Unicode code and an empty comment.
  if (bytes.size() < 9) {
    Params.SetEXIF_UserCommentCode(kUnicodeCode);
    Params.SetEXIF_UserComment("");
    return;
  }
  // The code is stored exactly as read, so WriteUserComment can write the same bytes back.
  const std::string code(bytes.begin(), bytes.begin() + 8);
  Params.SetEXIF_UserCommentCode(code);
  if (code == kUnicodeCode) {
    // In the byte order of the structure, as the cameras and the usual tools write it.
    Params.SetEXIF_UserComment(UTF16BytesToUTF8(bytes.data() + 8, bytes.size() - 8, Env.Intel));
  } else {
    // Any other code is read as single-byte text cut at its first zero: an ASCII code followed by
    // "Hello\0\0" gives "Hello".
    std::string text(bytes.begin() + 8, bytes.end());
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
      text.resize(zero);
    }
    Params.SetEXIF_UserComment(text);
  }
}

// Nothing is written for an empty comment or for a code that is not 8 bytes; an empty code counts
// as Unicode. The ASCII code gets the text plus one zero byte. Every other code gets UTF-16
// little-endian units, and only the Unicode code adds a two-byte zero after them.
void WriteUserComment(TTIFFTagList& List, const TIOParamsVals& Params) {
  std::string code = Params.EXIF_UserCommentCode();
  if (code.empty()) {
    code = kUnicodeCode;
  }
  const std::string& comment = Params.EXIF_UserComment();
  if (comment.empty() || code.size() != 8) {
    return;
  }
  std::vector<uint8_t> bytes(code.begin(), code.end());
  if (code == kAsciiCode) {
    bytes.insert(bytes.end(), comment.begin(), comment.end());
    bytes.push_back(0);
  } else {
    const std::u16string units = UTF8ToUTF16(comment);
    for (char16_t u : units) {
      bytes.push_back(static_cast<uint8_t>(u));
      bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    if (code == kUnicodeCode) {
      bytes.push_back(0);
      bytes.push_back(0);
    }
  }
  List.AddBytes(kTagUserComment, kTIFFUndefined, static_cast<uint32_t>(bytes.size()), bytes.data(),
                bytes.size());
}

// The note is cleared first, so a missing or unreadable one leaves an empty handler. Only notes of
// more than 4 bytes are read. Make and model are passed in, so the IFD 0 table must already be
// read, as ReadEXIFTags does.
void ReadMakerNote(const TTIFFEnv& Env, TIOParamsVals& Params) {
  Params.EXIF_MakerNote().Clear();
  const TTIFFTAG* entry = Env.FindTag(kTagMakerNote);
  if (entry == nullptr || entry->DataNum <= 4 || Env.Stream == nullptr) {
    return;
  }
  const int64_t at = Env.StreamBase + int64_t{entry->DataPos};
  // DataNum is checked against the size before the subtraction, so nothing overflows. With a
  // stream of 1000 bytes, 200 bytes at 900 fail because 900 > 800.
  if (at < 0 || int64_t{entry->DataNum} > Env.Stream->Size() || at > Env.Stream->Size() - entry->DataNum) {
    return;
  }
  // A seek that lands anywhere else leaves the note empty.
  if (Env.Stream->Seek(at, soBeginning) != at) {
    return;
  }
  Params.EXIF_MakerNote().ReadFromStream(*Env.Stream, entry->DataNum, Env.Intel, Env.StreamBase,
                                         Params.EXIF_Make(), Params.EXIF_Model());
}

// Notes under 13 bytes are dropped. The position is taken before the note is written into the
// list's stream, so the entry points at its first byte with the count the write returned. A write
// of 0 bytes adds no entry.
void WriteMakerNote(TTIFFTagList& List, const TIOParamsVals& Params) {
  const TVxTagsHandler& note = Params.EXIF_MakerNote();
  if (note.Data().Size() < kMinWrittenMakerNote) {
    return;
  }
  const uint32_t at = List.EvenPosition();
  const uint32_t written = note.WriteToStream(List.Stream());
  if (written > 0) {
    List.AddEntry(TTIFFTAG{kTagMakerNote, kTIFFUndefined, written, at});
  }
}

std::string JoinVersion(const std::vector<uint8_t>& Bytes) {
  std::string text;
  for (size_t i = 0; i < Bytes.size() && i < 4; ++i) {
    if (i > 0) {
      text += '.';
    }
    text += std::to_string(Bytes[i]);
  }
  return text;
}

// The text's leading decimal number, 0 when it has none.
int LeadingNumber(const std::string& Text) {
  int value = 0;
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') {
    ++i;
  }
  bool any = false;
  // The cap is tested before each digit, so the value stays below 1000000 and cannot overflow; "
  // 12a" gives 12.
  for (; i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && value < 100000; ++i) {
    value = value * 10 + (Text[i] - '0');
    any = true;
  }
  return any ? value : 0;
}

// One bit per tag number in a 32-bit mask, so tags from 32 up are never held. The GPS tags used
// here run from 0 to 29.
bool GPSTagHeld(const TIOParamsVals& Params, uint16_t Tag) {
  return Tag < 32 && (Params.GPSTagsPresent() & (uint32_t{1} << Tag)) != 0;
}

// Runs even when the structure has no GPS directory, so every GPS field is reset. The version is
// read as at most four BYTE values. The altitude reference is kept as the decimal text of its
// integer, "0" when absent.
void ReadGPS(const TTIFFEnv& GPS, TIOParamsVals& Params) {
  ReadTable(GPS, kGPSTags, std::size(kGPSTags), Params);
  std::vector<uint8_t> version;
  const TTIFFTAG* entry = GPS.FindTag(kTagGPSVersionID);
  if (entry != nullptr && entry->DataNum <= 4) {
    TTIFFTAG asBytes = *entry;
    asBytes.DataType = 1;
    TIFFEntryBytes(GPS, asBytes, version);
  }
  Params.SetEXIF_GPSVersionID(JoinVersion(version));
  Params.SetEXIF_GPSAltitudeRef(std::to_string(TIFFTagIntegerAt(GPS, kTagGPSAltitudeRef, 0, 0)));
  // The setters above marked every field; only the tags the directory holds were read.
  uint32_t present = 0;
  // A table tag counts as held as soon as the directory has an entry for it.
  for (const TExifTag& t : kGPSTags) {
    if (GPS.FindTag(t.Tag) != nullptr) {
      present |= uint32_t{1} << t.Tag;
    }
  }
  // The version counts only when its bytes were read, so an entry of more than four values does
  // not.
  if (!version.empty()) {
    present |= uint32_t{1} << kTagGPSVersionID;
  }
  if (GPS.FindTag(kTagGPSAltitudeRef) != nullptr) {
    present |= uint32_t{1} << kTagGPSAltitudeRef;
  }
  Params.SetGPSTagsPresent(present);
}

void WriteGPSVersion(TTIFFTagList& List, const TIOParamsVals& Params) {
  uint8_t version[4] = {2, 2, 0, 0};
  if (GPSTagHeld(Params, kTagGPSVersionID)) {
    const std::string& text = Params.EXIF_GPSVersionID();
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      version[i] = 0;
      // After the last part, start is one past the end, so the remaining parts stay 0.
      if (start > text.size()) {
        continue;
      }
      size_t dot = text.find('.', start);
      if (dot == std::string::npos) {
        dot = text.size();
      }
      version[i] = static_cast<uint8_t>(LeadingNumber(text.substr(start, dot - start)));
      start = dot + 1;
    }
  }
  List.AddBytes(kTagGPSVersionID, 1, 4, version, 4);
}

// Two SHORTs when the second rating is non-zero, one when only the first is, none when both are 0.
// Each keeps its low 16 bits.
void WriteISO(TTIFFTagList& List, const TIOParamsVals& Params) {
  const auto first = static_cast<uint16_t>(Params.EXIF_ISOSpeedRatings(0));
  const auto second = static_cast<uint16_t>(Params.EXIF_ISOSpeedRatings(1));
  if (Params.EXIF_ISOSpeedRatings(1) != 0) {
    List.AddShorts(kTagISOSpeedRatings, {first, second});
  } else if (Params.EXIF_ISOSpeedRatings(0) != 0) {
    List.AddShort(kTagISOSpeedRatings, first);
  }
}

// Linear search; null when the table has no row for Tag.
const TExifTag* RowOf(const TExifTag* Table, size_t Count, uint16_t Tag) {
  const TExifTag* row = std::find_if(Table, Table + Count, [Tag](const TExifTag& t) { return t.Tag == Tag; });
  return row == Table + Count ? nullptr : row;
}

// The table rows plus the orientation and the two resolutions, which WriteFieldTag writes by hand.
bool IFD0FieldHolds(uint16_t Tag) {
  return RowOf(kIFD0Tags, std::size(kIFD0Tags), Tag) != nullptr || Tag == kTagOrientation ||
         Tag == kTagXResolution || Tag == kTagYResolution;
}

// The table rows plus ISO, maker note and user comment, each of which has its own writer.
bool ExifDirectoryFieldHolds(uint16_t Tag) {
  return RowOf(kExifTags, std::size(kExifTags), Tag) != nullptr || Tag == kTagISOSpeedRatings ||
         Tag == kTagMakerNote || Tag == kTagUserComment;
}

// The table rows plus the version and the altitude reference, which are read and written outside
// the table.
bool GPSFieldHolds(uint16_t Tag) {
  return RowOf(kGPSTags, std::size(kGPSTags), Tag) != nullptr || Tag == kTagGPSVersionID ||
         Tag == kTagGPSAltitudeRef;
}

// The fields' entry of Tag as the writer of FieldDirectory writes it.
void WriteFieldTag(TTIFFTagList& List, const TIOParamsVals& Params, TExifDirectory FieldDirectory,
                   uint16_t Tag) {
  const TExifTag* row = nullptr;
  switch (FieldDirectory) {
    case edIFD0:
      if (Tag == kTagResolutionUnit) {
        // The resolutions are written in inches whatever unit the file had.
        List.AddShort(kTagResolutionUnit, 2);
      } else if (Tag == kTagXResolution || Tag == kTagYResolution) {
        // A resolution of 0 writes no entry.
        const double dpi = Tag == kTagXResolution ? Params.EXIF_XResolution() : Params.EXIF_YResolution();
        if (dpi != 0) {
          List.AddRational(Tag, dpi);
        }
      } else if (Tag == kTagOrientation) {
        // Parameters that never held EXIF data have no orientation; 0 is not one a reader would accept.
        const int32_t orientation = Params.EXIF_Orientation();
        List.AddShort(kTagOrientation,
                      static_cast<uint16_t>(orientation >= 1 && orientation <= 8 ? orientation : 1));
      } else {
        row = RowOf(kIFD0Tags, std::size(kIFD0Tags), Tag);
      }
      break;
    case edExif:
      if (Tag == kTagISOSpeedRatings) {
        WriteISO(List, Params);
      } else if (Tag == kTagMakerNote) {
        WriteMakerNote(List, Params);
      } else if (Tag == kTagUserComment) {
        WriteUserComment(List, Params);
      } else {
        row = RowOf(kExifTags, std::size(kExifTags), Tag);
      }
      break;
    case edGPS:
      // Only what was read or set: a made-up 0 would put the photo on the equator at midnight.
      if (Tag == kTagGPSVersionID) {
        WriteGPSVersion(List, Params);
      } else if (Tag == kTagGPSAltitudeRef && GPSTagHeld(Params, Tag)) {
        const auto altitudeRef = static_cast<uint8_t>(LeadingNumber(Params.EXIF_GPSAltitudeRef()));
        List.AddBytes(kTagGPSAltitudeRef, 1, 1, &altitudeRef, 1);
      } else if (GPSTagHeld(Params, Tag)) {
        row = RowOf(kGPSTags, std::size(kGPSTags), Tag);
      }
      break;
    // No field holds an interoperability tag; that directory's entries come only from the kept
    // entries.
    case edInterop:
      break;
  }
  if (row != nullptr) {
    WriteTag(List, *row, Params);
  }
}

// The fields' entry of Tag, unless a kept entry of that directory stands for it.
void WriteField(TTIFFTagList& List, const TIOParamsVals& Params, TExifDirectory Directory, uint16_t Tag) {
  // A kept entry with a Field that still stands replaces the field's own entry, and
  // WriteExifKeptEntries writes it later. Kept entries without a Field are of tags no field holds,
  // so they never meet this check.
  for (const TExifKeptEntry& e : Params.EXIF_KeptEntries().Entries()) {
    if (e.Directory == Directory && e.Tag == Tag && e.Field && ExifKeptEntryStands(Params, e)) {
      return;
    }
  }
  WriteFieldTag(List, Params, Directory, Tag);
}

// The tags of IFD 0 that describe the picture itself, which the TIFF reader sets: one value for the photo,
// whichever directory a reader looks in.
bool PictureTag(uint16_t Tag) {
  return Tag == kTagOrientation || Tag == kTagXResolution || Tag == kTagYResolution ||
         Tag == kTagResolutionUnit || Tag == kTagImageDescription;
}

// Keeps the entries of one directory that no field took from there, or whose value the field that took
// them cannot hold. ExifFromHere: the EXIF fields were read from this directory (IFD 0 of a structure
// without an EXIF pointer); what they took goes where they write it.
void KeepDirectory(const TTIFFEnv& Env, TExifDirectory Directory, bool ExifFromHere,
                   const TIOParamsVals& Params, TExifKeptEntries& Kept) {
  // Readers and fields take the first entry of a tag; a later one neither stands for it nor is kept.
  std::set<uint16_t> seen;
  for (const TTIFFTAG& entry : Env.IFD) {
    if (!seen.insert(entry.IdTag).second) {
      continue;
    }
    TExifDirectory fieldDirectory = Directory;
    // ExposureTime found in IFD 0 is held with field directory edExif. It is taken only when
    // ExifFromHere, and then kept, if at all, under edExif, where the fields write it. Otherwise
    // it stays under edIFD0.
    const bool held = ExifFieldHoldsTag(Directory, entry.IdTag, &fieldDirectory);
    const bool taken = held && (fieldDirectory == Directory || (fieldDirectory == edExif && ExifFromHere));
    const TExifDirectory at = taken ? fieldDirectory : Directory;
    std::vector<uint8_t> value;
    // Entries that are refused, have no room or cannot be read are dropped here.
    if (!ReadKeptValue(Env, entry, at, Kept, value)) {
      continue;
    }
    // A tag no field holds is kept as it stands, without a form.
    if (!held) {
      KeepExifEntry(Kept, at, entry.IdTag, entry.DataType, entry.DataNum, std::move(value));
      continue;
    }
    // The form is what the fields, just filled by the read, would write for the tag now.
    TExifFieldForm form = ExifFieldForm(Params, fieldDirectory, entry.IdTag);
    const bool same = SameExifValue(entry.DataType, entry.DataNum, value, form);
    // The field took the entry and writes the same value back, so keeping it would add nothing.
    if (taken && same) {
      continue;
    }
    // Beside the field's own entry another value of a picture tag would contradict it in the file written:
    // a reader that takes the second orientation turns the photo twice.
    if (!taken && !same && form.Type != 0 && PictureTag(entry.IdTag)) {
      continue;
    }
    // Kept with the form, so it goes back only while the fields still write exactly that. Any
    // later change to the field drops it.
    KeepExifEntry(Kept, at, entry.IdTag, entry.DataType, entry.DataNum, std::move(value), std::move(form));
  }
}

// The entries of the structure's directories the fields did not take as they stand; the EXIF
// directory's only when it has its own.
void KeepEntries(const TTIFFEnv& Main, bool ExifFromMain, const TTIFFEnv* Exif, const TTIFFEnv* GPS,
                 TIOParamsVals& Params) {
  // Entries are collected in a local store and moved in at the end. HasRoomFor counts what is kept
  // so far, so IFD 0 gets room first, then EXIF, interoperability and GPS.
  TExifKeptEntries kept;
  KeepDirectory(Main, edIFD0, ExifFromMain, Params, kept);
  if (Exif != nullptr) {
    KeepDirectory(*Exif, edExif, false, Params, kept);
    // The interoperability directory is reached only through the EXIF directory's pointer, with
    // offsets taken from the main structure's base.
    if (Exif->FindTag(kTagInteropIFD) != nullptr) {
      TTIFFEnv interop;
      if (ReadTIFFSubIFD(*Exif, static_cast<uint32_t>(TIFFTagIntegerAt(*Exif, kTagInteropIFD, 0, 0)),
                         Main.StreamBase, interop)) {
        KeepDirectory(interop, edInterop, false, Params, kept);
      }
    }
  }
  if (GPS != nullptr) {
    KeepDirectory(*GPS, edGPS, false, Params, kept);
  }
  Params.EXIF_KeptEntries() = std::move(kept);
}

}  // namespace

// IFD 0 and EXIF share their fields: a tag from either is looked up in the IFD 0 table first, then
// in the EXIF one, so 33434 found in IFD 0 is held with edExif. GPS tags are checked among GPS
// fields only, and interoperability tags never match. FieldDirectory is set only when held.
bool ExifFieldHoldsTag(TExifDirectory Directory, uint16_t Tag, TExifDirectory* FieldDirectory) {
  bool held = false;
  TExifDirectory at = Directory;
  if (Directory == edIFD0 || Directory == edExif) {
    held = true;
    if (IFD0FieldHolds(Tag)) {
      at = edIFD0;
    } else if (ExifDirectoryFieldHolds(Tag)) {
      at = edExif;
    } else {
      held = false;
    }
  } else if (Directory == edGPS) {
    held = GPSFieldHolds(Tag);
  }
  if (held && FieldDirectory != nullptr) {
    *FieldDirectory = at;
  }
  return held;
}

// Runs the field writer into a scratch stream and list, then takes the entry of Tag. A value of up
// to four bytes comes from the position field, laid out little-endian and cut to size: SHORT with
// 6 there gives {6, 0}. A longer one comes from the stream if the writes did not fail and it lies
// inside. With no entry, Type stays 0.
TExifFieldForm ExifFieldForm(const TIOParamsVals& Params, TExifDirectory FieldDirectory, uint16_t Tag) {
  TMemoryStream stream;
  bool failed = false;
  TTIFFTagList list(stream, failed);
  WriteFieldTag(list, Params, FieldDirectory, Tag);
  TExifFieldForm form;
  for (const TTIFFTAG& e : list.Entries()) {
    if (e.IdTag != Tag) {
      continue;
    }
    const uint64_t size = uint64_t{e.DataNum} * static_cast<uint64_t>(TagTypeSize(e.DataType));
    form.Type = e.DataType;
    form.Count = e.DataNum;
    if (size <= 4) {
      uint8_t field[4];
      PutLE32(field, e.DataPos);
      form.Value.assign(field, field + size);
    } else if (!failed && int64_t{e.DataPos} + static_cast<int64_t>(size) <= stream.Size()) {
      form.Value.assign(stream.Memory() + e.DataPos, stream.Memory() + e.DataPos + size);
    }
    break;
  }
  return form;
}

// Entries without a form, or of tags no field holds, always stand. The others stand only while the
// fields still write the form recorded at the read.
bool ExifKeptEntryStands(const TIOParamsVals& Params, const TExifKeptEntry& Entry) {
  TExifDirectory fieldDirectory = Entry.Directory;
  if (!Entry.Field || !ExifFieldHoldsTag(Entry.Directory, Entry.Tag, &fieldDirectory)) {
    return true;
  }
  return ExifFieldForm(Params, fieldDirectory, Entry.Tag) == *Entry.Field;
}

// A form must come exactly with the tags a field holds in Directory, and any mismatch is refused
// before the store sees it.
bool KeepExifEntry(TExifKeptEntries& Kept, TExifDirectory Directory, uint16_t Tag, uint16_t Type,
                   uint32_t Count, std::vector<uint8_t> Value, std::optional<TExifFieldForm> Field) {
  if (ExifFieldHoldsTag(Directory, Tag) != Field.has_value()) {
    return false;
  }
  return Kept.Keep(Directory, Tag, Type, Count, std::move(Value), std::move(Field));
}

// Writes the standing kept entries of Directory, skipping any tag the list already has. It must
// therefore run after that directory's fields are added, and an entry already in the list wins.
void WriteExifKeptEntries(TTIFFTagList& List, const TIOParamsVals& Params, TExifDirectory Directory) {
  for (const TExifKeptEntry& e : Params.EXIF_KeptEntries().Entries()) {
    if (e.Directory != Directory || !ExifKeptEntryStands(Params, e)) {
      continue;
    }
    const auto& written = List.Entries();
    const bool taken =
        std::any_of(written.begin(), written.end(), [&e](const TTIFFTAG& t) { return t.IdTag == e.Tag; });
    if (!taken) {
      List.AddBytes(e.Tag, e.Type, e.Count, e.Value.data(), e.Value.size());
    }
  }
}

// Order matters. The IFD 0 table comes first because the maker note reader uses make and model,
// and the keeping comes last because it compares entries with what the fields just read. The
// sub-directories share the main stream, byte order and base.
void ReadEXIFTags(const TTIFFEnv& Main, bool ExifBaseFromMain, TIOParamsVals& Params) {
  ReadTable(Main, kIFD0Tags, std::size(kIFD0Tags), Params);

  TTIFFEnv exif;
  exif.Stream = Main.Stream;
  exif.Intel = Main.Intel;
  exif.StreamBase = Main.StreamBase;
  const TTIFFTAG* pointer = Main.FindTag(kTagExifIFD);
  bool exifOwn = false;
  if (pointer != nullptr) {
    Params.SetEXIF_HasEXIFData(true);
    // When the pointer cannot be followed, exifOwn stays false and none of the EXIF directory's
    // entries are kept.
    exifOwn = ReadTIFFSubIFD(Main, static_cast<uint32_t>(TIFFTagIntegerAt(Main, kTagExifIFD, 0, 0)),
                             Main.StreamBase, exif);
  } else if (ExifBaseFromMain) {
    // With no pointer, the EXIF tags are read from IFD 0's own entries when the caller asks for
    // it.
    exif.IFD = Main.IFD;
  }
  ReadTable(exif, kExifTags, std::size(kExifTags), Params);
  // Up to two ratings, each 0 when its value is missing.
  Params.SetEXIF_ISOSpeedRatings(0, static_cast<int32_t>(TIFFTagIntegerAt(exif, kTagISOSpeedRatings, 0, 0)));
  Params.SetEXIF_ISOSpeedRatings(1, static_cast<int32_t>(TIFFTagIntegerAt(exif, kTagISOSpeedRatings, 1, 0)));
  ReadUserComment(exif, Params);
  ReadMakerNote(exif, Params);

  TTIFFEnv gps;
  gps.Stream = Main.Stream;
  gps.Intel = Main.Intel;
  gps.StreamBase = Main.StreamBase;
  bool gpsOwn = false;
  if (Main.FindTag(kTagGPSIFD) != nullptr) {
    gpsOwn = ReadTIFFSubIFD(Main, static_cast<uint32_t>(TIFFTagIntegerAt(Main, kTagGPSIFD, 0, 0)),
                            Main.StreamBase, gps);
  }
  ReadGPS(gps, Params);
  // IFD 0 counts as the EXIF fields' source only when it had no pointer and the caller chose it.
  KeepEntries(Main, pointer == nullptr && ExifBaseFromMain, exifOwn ? &exif : nullptr,
              gpsOwn ? &gps : nullptr, Params);
}

// The text and XP rows of IFD 0 other than the description, each through WriteField so that a
// standing kept entry takes its place.
void WriteIFD0TextTags(TTIFFTagList& List, const TIOParamsVals& Params) {
  for (const TExifTag& t : kIFD0Tags) {
    if ((t.Kind == TKind::Text || t.Kind == TKind::XPText) && t.Tag != kTagImageDescription) {
      WriteField(List, Params, edIFD0, t.Tag);
    }
  }
}

// Writes IFD 0's field entries, with the resolutions right after the first row and the orientation
// last. It then builds the EXIF directory on the same stream and failure flag, fields before kept
// entries, and adds its offset to IFD 0.
void WriteEXIFTags(TTIFFTagList& List, const TIOParamsVals& Params) {
  bool first = true;
  for (const TExifTag& t : kIFD0Tags) {
    WriteField(List, Params, edIFD0, t.Tag);
    if (first) {
      first = false;
      WriteField(List, Params, edIFD0, kTagXResolution);
      WriteField(List, Params, edIFD0, kTagYResolution);
    }
  }
  WriteField(List, Params, edIFD0, kTagOrientation);

  TTIFFTagList exif(List.Stream(), List.Failed());
  for (const TExifTag& t : kExifTags) {
    WriteField(exif, Params, edExif, t.Tag);
  }
  for (const uint16_t tag : {kTagISOSpeedRatings, kTagMakerNote, kTagUserComment}) {
    WriteField(exif, Params, edExif, tag);
  }
  const TExifKeptEntries& kept = Params.EXIF_KeptEntries();
  WriteExifKeptEntries(exif, Params, edExif);
  // An interoperability directory exists only for kept entries. It is written before the EXIF
  // directory so its offset can go into it.
  if (kept.Holds(edInterop)) {
    TTIFFTagList interop(List.Stream(), List.Failed());
    WriteExifKeptEntries(interop, Params, edInterop);
    exif.AddLong(kTagInteropIFD, interop.WriteIFD(0));
  }
  List.AddLong(kTagExifIFD, exif.WriteIFD(0));

  if (Params.GPSTagsPresent() != 0 || kept.Holds(edGPS)) {
    TTIFFTagList gps(List.Stream(), List.Failed());
    WriteField(gps, Params, edGPS, kTagGPSVersionID);
    WriteField(gps, Params, edGPS, kTagGPSAltitudeRef);
    for (const TExifTag& t : kGPSTags) {
      WriteField(gps, Params, edGPS, t.Tag);
    }
    WriteExifKeptEntries(gps, Params, edGPS);
    List.AddLong(kTagGPSIFD, gps.WriteIFD(0));
  }
}

}  // namespace vx
