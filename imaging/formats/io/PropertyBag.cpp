// The property bag: every image parameter read and written by name as text, for the camera-RAW plug-in.
#include <string>
#include <unordered_map>

#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/IOParamsTable.h"
#include "imaging/formats/io/PropertyText.h"

namespace vx {

namespace {

// Keys whose text is not stored in one field but is computed on read, or handled by its own branch
// on write.
enum TSpecialKey {
  skNone,
  skFileTypeStr,
  skColorMapCount,
  skAborting,
  skTIFFCompressionStr,
  skTIFFPhotometInterpretStr,
  skGPSLatitude,
  skGPSLongitude,
};

// Field is null for every special key. Element picks the item of a field that is exposed under
// numbered keys, and is 0 otherwise.
struct TBagKey {
  const TParamField* Field = nullptr;
  int Element = 0;
  TSpecialKey Special = skNone;
};

constexpr std::string_view kColorMapItem = "COLORMAPITEM";

// The table is built once, on first use, from the parameter field list; later calls return the
// same map.
const std::unordered_map<std::string, TBagKey>& BagKeys() {
  static const std::unordered_map<std::string, TBagKey> keys = [] {
    std::unordered_map<std::string, TBagKey> m;
    for (const TParamField& f : ParamFields()) {
      if (f.Key == nullptr) {
        continue;
      }
      // A field with ElementKeys of zero gets its bare key. A field with ElementKeys of 3 and key
      // X gets only X0, X1 and X2, with no bare X.
      if (f.ElementKeys == 0) {
        m[f.Key] = TBagKey{&f, 0, skNone};
      }
      for (int i = 0; i < f.ElementKeys; ++i) {
        m[std::string(f.Key) + std::to_string(i)] = TBagKey{&f, i, skNone};
      }
      // Two extra keys point at the same fields as their own keys, so either spelling reads and
      // writes one value.
      if (std::string_view(f.Name) == "OriginalWidth") {
        m["JPEG_ORIGINALWIDTH"] = TBagKey{&f, 0, skNone};
      } else if (std::string_view(f.Name) == "OriginalHeight") {
        m["JPEG_ORIGINALHEIGHT"] = TBagKey{&f, 0, skNone};
      }
    }
    // The special keys are added after the fields, so operator[] overwrites any field key with the
    // same text.
    m["FILETYPESTR"] = TBagKey{nullptr, 0, skFileTypeStr};
    m["COLORMAPCOUNT"] = TBagKey{nullptr, 0, skColorMapCount};
    m["ABORTING"] = TBagKey{nullptr, 0, skAborting};
    m["TIFF_COMPRESSIONSTR"] = TBagKey{nullptr, 0, skTIFFCompressionStr};
    m["TIFF_PHOTOMETINTEPRETSTR"] = TBagKey{nullptr, 0, skTIFFPhotometInterpretStr};
    m["EXIF_GPSLATITUDE"] = TBagKey{nullptr, 0, skGPSLatitude};
    m["EXIF_GPSLONGITUDE"] = TBagKey{nullptr, 0, skGPSLongitude};
    return m;
  }();
  return keys;
}

// Control characters go (line breaks inside a value are dropped, not replaced); keys are upper-cased.
std::string WithoutControls(std::string_view Text, bool Upper) {
  // Example: "tiff_\ncompression" becomes "TIFF_COMPRESSION". Bytes from 128 upward are kept
  // unchanged, and only ASCII a to z change case.
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      continue;
    }
    out.push_back(Upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// The entry number after "COLORMAPITEM", 0 when the rest is not a number.
int32_t ColorMapItemIndex(const std::string& Key) {
  // "COLORMAPITEM12" gives 12 and "COLORMAPITEM-3" gives -3, which the callers' range check
  // rejects. When ParsePropertyInt refuses the rest, as for "COLORMAPITEMX", entry 0 is addressed.
  int32_t n = 0;
  return ParsePropertyInt(std::string_view(Key).substr(kColorMapItem.size()), n) ? n : 0;
}

const char* TIFFCompressionWord(int Value) {
  static const char* const kWords[] = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D",  "G3FAX2D", "G4FAX",  "LZW",
                                       "OLDJPEG",      "JPEG",    "PACKBITS", "ZIP",     "DEFLATE"};
  // Value indexes the word list directly; a negative value or one past the last word gives
  // "UNKNOWN".
  return Value >= 0 && Value < static_cast<int>(std::size(kWords)) ? kWords[Value] : "UNKNOWN";
}

const char* TIFFPhotometInterpretWord(int Value) {
  static const char* const kWords[] = {"WB", "BW", "RGB", "RGBPAL", "TRANSPMASK", "CMYK", "YCBCR", "CIELAB"};
  // Out-of-range values give an empty string here, not "UNKNOWN".
  return Value >= 0 && Value < static_cast<int>(std::size(kWords)) ? kWords[Value] : "";
}

}  // namespace

// Every key that starts with COLORMAPITEM is handled before the table lookup, so none of them can
// reach a field. An out-of-range entry reads as an empty string, while an unknown key reads as the
// text "INVALID PROPERTY".
std::string TIOParamsVals::GetProperty(std::string_view Prop) const {
  const std::string key = WithoutControls(Prop, true);
  if (key.starts_with(kColorMapItem)) {
    const int32_t n = ColorMapItemIndex(key);
    return n >= 0 && n < ColorMapCount() ? PropertyText(fColorMap[static_cast<size_t>(n)]) : std::string();
  }
  const auto& keys = BagKeys();
  auto it = keys.find(key);
  if (it == keys.end()) {
    return "INVALID PROPERTY";
  }
  const TBagKey& k = it->second;
  switch (k.Special) {
    case skNone:
      return k.Field->GetText(*this, k.Element);
    case skFileTypeStr:
      return FileTypeStr();
    case skColorMapCount:
      return PropertyText(ColorMapCount());
    case skAborting:
      // Reads "0" when no I/O object is attached.
      return PropertyText(fImageIO != nullptr && fImageIO->Aborting());
    case skTIFFCompressionStr:
      return TIFFCompressionWord(fTIFF_Compression);
    case skTIFFPhotometInterpretStr:
      return TIFFPhotometInterpretWord(fTIFF_PhotometInterpret);
    case skGPSLatitude:
      return PropertyText(EXIF_GPSLatitude());
    case skGPSLongitude:
      return PropertyText(EXIF_GPSLongitude());
  }
  // Reached only when Special holds a value outside the enum's listed cases.
  return "INVALID PROPERTY";
}

// Writing an unknown key, or an out-of-range colour map entry, changes nothing and reports
// nothing. Control characters are stripped from the value but its letter case is kept.
void TIOParamsVals::SetProperty(std::string_view Prop, std::string_view Value) {
  const std::string key = WithoutControls(Prop, true);
  const std::string value = WithoutControls(Value, false);
  if (key.starts_with(kColorMapItem)) {
    const int32_t n = ColorMapItemIndex(key);
    if (n >= 0 && n < ColorMapCount()) {
      fColorMap[static_cast<size_t>(n)] = ParsePropertyColor(value);
    }
    return;
  }
  const auto& keys = BagKeys();
  auto it = keys.find(key);
  if (it == keys.end()) {
    return;
  }
  const TBagKey& k = it->second;
  double d = 0;
  switch (k.Special) {
    case skNone:
      break;
    case skAborting:
      if (fImageIO != nullptr) {
        fImageIO->SetAborting(ParsePropertyBool(value));
      }
      return;
    case skGPSLatitude:
      // Default 0.0 with Rational set: text that is not a number, or whose magnitude exceeds
      // kMaxRationalMagnitude, stores 0.
      PropertyValue(value, 0.0, true, d);
      SetEXIF_GPSLatitude(d);
      return;
    case skGPSLongitude:
      PropertyValue(value, 0.0, true, d);
      SetEXIF_GPSLongitude(d);
      return;
    default:
      // FILETYPESTR, COLORMAPCOUNT and the two TIFF word keys only compute text, so writes to them
      // are ignored.
      return;  // read-only
  }
  const TParamField& f = *k.Field;
  if ((f.Flags & pfBagReadOnly) != 0) {
    return;
  }
  // These fields are set through SetImageIndex or SetImageCount instead of the field's own text
  // setter; a value that is not a number sets 0.
  if ((f.Flags & (pfBagAllIndexes | pfBagAllCounts)) != 0) {
    int32_t n = 0;
    PropertyValue(value, 0, false, n);
    if ((f.Flags & pfBagAllIndexes) != 0) {
      SetImageIndex(n);
    } else {
      SetImageCount(n);
    }
    return;
  }
  // The field's own setter parses the text for its type and element.
  f.SetText(*this, k.Element, value);
}

// The prefix comes first, then the table's keys in the unordered map's unspecified order.
std::vector<std::string> TIOParamsVals::PropertyKeysForTests() {
  std::vector<std::string> keys{std::string(kColorMapItem)};
  for (const auto& entry : BagKeys()) {
    keys.push_back(entry.first);
  }
  return keys;
}

}  // namespace vx
