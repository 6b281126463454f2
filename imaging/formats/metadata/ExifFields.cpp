// The EXIF and GPS fields of the image parameters: presence list, reset, decimal coordinates and copy.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/io/IOParamsTable.h"

namespace vx {

namespace {

constexpr uint8_t kAPP1 = 0xE1;

// The payload read as a zero-terminated text, never past its end, is "Exif".
bool IsExifPayload(const uint8_t* Data, size_t Length) {
  if (Data == nullptr || Length < 4 || std::memcmp(Data, "Exif", 4) != 0) {
    return false;
  }
  return Length == 4 || Data[4] == 0;
}

// For example, Ref "S" with 12, 30, 36 gives -(12 + 0.5 + 0.01) = -12.51. Any other Ref gives a
// positive value.
double Decimal(const std::string& Ref, const char* Negative, double Degrees, double Minutes, double Seconds) {
  const double value = Degrees + Minutes / 60 + Seconds / 3600;
  return Ref == Negative ? -value : value;
}

// The reverse of Decimal: -12.51 gives "S", 12, 30 and about 36 seconds, since floating rounding
// can leave 35.999…. Zero takes the positive reference.
void Split(double Value, const char* Positive, const char* Negative, std::string& Ref, double& Degrees,
           double& Minutes, double& Seconds) {
  Ref = Value >= 0 ? Positive : Negative;
  const double a = std::fabs(Value);
  Degrees = std::trunc(a);
  const double m = (a - Degrees) * 60;
  Minutes = std::trunc(m);
  Seconds = (m - Minutes) * 60;
}

}  // namespace

// Keeps fEXIF_Tags free of duplicates, in order of first addition. Adding a present tag or
// removing an absent one does nothing.
void TIOParamsVals::TrackEXIFTag(int32_t Tag, bool Present) {
  auto at = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), Tag);
  if (Present && at == fEXIF_Tags.end()) {
    fEXIF_Tags.push_back(Tag);
  } else if (!Present && at != fEXIF_Tags.end()) {
    fEXIF_Tags.erase(at);
  }
}

// Clears the tag list, GPS presence, kept entries, thumbnail, every prExif field through the table
// and the maker note.
void TIOParamsVals::ResetEXIF() {
  fEXIF_Tags.clear();
  fGPSTagsPresent = 0;
  fEXIF_KeptEntries.Clear();
  fEXIF_Bitmap.reset();
  ApplyReset(prExif);
  fEXIF_MakerNote.Clear();
  // Only the first EXIF block goes: the save builds a fresh one from these fields, while XMP and any
  // later EXIF marker stay as the file had them.
  for (int i = 0; i < fJPEG_MarkerList.Count(); ++i) {
    if (fJPEG_MarkerList.GetMarkerType(i) == kAPP1 &&
        IsExifPayload(fJPEG_MarkerList.GetMarkerData(i), fJPEG_MarkerList.GetMarkerLength(i))) {
      // After erasing, the loop stops, so the indexes never shift under it.
      fJPEG_MarkerList.DeleteMarker(i);
      break;
    }
  }
}

double TIOParamsVals::EXIF_GPSLatitude() const {
  return Decimal(fEXIF_GPSLatitudeRef, "S", fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
                 fEXIF_GPSLatitudeSeconds);
}

void TIOParamsVals::SetEXIF_GPSLatitude(double Value) {
  Split(Value, "N", "S", fEXIF_GPSLatitudeRef, fEXIF_GPSLatitudeDegrees, fEXIF_GPSLatitudeMinutes,
        fEXIF_GPSLatitudeSeconds);
  // Setting the decimal value marks two GPS entries as present, so the writer emits them.
  MarkGPSTag(1, true);
  MarkGPSTag(2, true);
}

double TIOParamsVals::EXIF_GPSLongitude() const {
  return Decimal(fEXIF_GPSLongitudeRef, "W", fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
                 fEXIF_GPSLongitudeSeconds);
}

void TIOParamsVals::SetEXIF_GPSLongitude(double Value) {
  Split(Value, "E", "W", fEXIF_GPSLongitudeRef, fEXIF_GPSLongitudeDegrees, fEXIF_GPSLongitudeMinutes,
        fEXIF_GPSLongitudeSeconds);
  MarkGPSTag(3, true);
  MarkGPSTag(4, true);
}

// Copying onto itself is ignored. Without WithThumbnail, Dest keeps its own thumbnail. Presence
// lists and kept entries are replaced outright, and then every prExif field is copied through the
// table.
void CopyEXIFFields(const TIOParamsVals& Source, TIOParamsVals& Dest, bool WithThumbnail) {
  if (&Source == &Dest) {
    return;
  }
  Dest.fEXIF_Tags = Source.fEXIF_Tags;
  Dest.fGPSTagsPresent = Source.fGPSTagsPresent;
  Dest.fEXIF_KeptEntries = Source.fEXIF_KeptEntries;
  if (WithThumbnail) {
    Dest.fEXIF_Bitmap.reset();
    if (Source.fEXIF_Bitmap) {
      auto copy = std::make_unique<TVxBitmap>();
      copy->Assign(*Source.fEXIF_Bitmap);
      Dest.fEXIF_Bitmap = std::move(copy);
    }
  }
  for (const TParamField& f : ParamFields()) {
    if (f.Reset == prExif) {
      f.Copy(Dest, Source);
    }
  }
  // These three go through Dest's setters, after the table copy.
  Dest.SetEXIF_Orientation(Source.fEXIF_Orientation);
  Dest.SetEXIF_XResolution(Source.fEXIF_XResolution);
  Dest.SetEXIF_YResolution(Source.fEXIF_YResolution);
  // The maker note is assigned last, replacing Dest's.
  Dest.fEXIF_MakerNote.Assign(Source.fEXIF_MakerNote);
}

}  // namespace vx
