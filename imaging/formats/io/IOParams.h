// The image parameters: everything that travels with one image besides its pixels, and its property bag.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/formats/io/IOParamsTypes.h"
#include "imaging/formats/metadata/ExifKeptEntries.h"
#include "imaging/formats/metadata/IPTCInfo.h"
#include "imaging/formats/metadata/MarkerList.h"
#include "imaging/formats/metadata/TagsHandler.h"

namespace vx {

class TVxBitmap;
class TVxICC;
class TVxImagingAnnot;
struct TParamField;

// What the parameters need of the I/O object that owns them. The I/O object implements it; parameters
// made for temporary use have no owner. The parameters' constructor already calls it (SetDefaultParams
// takes the owner's image size and gives the view the default resolution).
class TVxParamsOwner {
 public:
  // The owner's current image, or null when it has none.
  virtual TVxBitmap* ParamsBitmap() = 0;
  // A new resolution for the image view the owner is attached to: given inside a lock of the view's
  // updates and followed by a repaint. Nothing when no view is attached.
  virtual void ParamsResolutionChanged(int DpiX, int DpiY) = 0;
  virtual bool Aborting() const = 0;
  virtual void SetAborting(bool Value) = 0;

 protected:
  ~TVxParamsOwner() = default;
};

template <typename T>
using TParamGet = std::conditional_t<std::is_same_v<T, std::string>, const std::string&, T>;

// Every field is declared once, in IOParamsFieldList.h or ExifFieldList.h, which give its accessors and
// member here and its default, reset, copy and property-bag key in the field table. Texts are UTF-8.
//
// Not thread-safe: the parameters belong to their I/O object, which one thread uses at a time.
class TIOParamsVals {
 public:
  explicit TIOParamsVals(TVxParamsOwner* VxIO = nullptr);
  ~TIOParamsVals();
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  TVxParamsOwner* ImageIO() const { return fImageIO; }

#define VX_PARAM(Type, Name, ...)         \
  TParamGet<Type> Name() const {          \
    return f##Name;                       \
  }                                       \
  void Set##Name(TParamGet<Type> Value) { \
    f##Name = Value;                      \
  }
#define VX_PARAM_LINKED(Type, Name, ...) \
  TParamGet<Type> Name() const {         \
    return f##Name;                      \
  }                                      \
  void Set##Name(TParamGet<Type> Value);
#define VX_PARAM_ARRAY(Type, Name, Count, ...) \
  Type Name(int Index) const {                 \
    return ArrayItem(f##Name, Index);          \
  }                                            \
  void Set##Name(int Index, Type Value) {      \
    SetArrayItem(f##Name, Index, Value);       \
  }
#define VX_PARAM_LIST(Name, ...)                 \
  std::vector<std::string>& Name() {             \
    return f##Name;                              \
  }                                              \
  const std::vector<std::string>& Name() const { \
    return f##Name;                              \
  }
#define VX_PARAM_ROUTINE(Type, Name, GlobalGetter)                            \
  Type Name() const {                                                         \
    return f##Name != nullptr ? f##Name : GetGlobalSettings().GlobalGetter(); \
  }                                                                           \
  void Set##Name(Type Value) {                                                \
    f##Name = Value;                                                          \
  }
#define VX_EXIF(Type, Name, ...) VX_PARAM(Type, Name)
#define VX_EXIF_LINKED(Type, Name, ...) VX_PARAM_LINKED(Type, Name)
#define VX_EXIF_TRACKED(Type, Name, Key, Tag, Absent, BagDefault) \
  Type Name() const {                                             \
    return f##Name;                                               \
  }                                                               \
  void Set##Name(Type Value) {                                    \
    f##Name = Value;                                              \
    TrackEXIFTag(Tag, Value != Absent);                           \
  }
#define VX_EXIF_GPS(Type, Name, Key, Tag, Absent, BagDefault) \
  TParamGet<Type> Name() const {                              \
    return f##Name;                                           \
  }                                                           \
  void Set##Name(TParamGet<Type> Value) {                     \
    f##Name = Value;                                          \
    MarkGPSTag(Tag, GPSValueHeld(Value));                     \
  }
#define VX_EXIF_ARRAY(Type, Name, Count, ...) VX_PARAM_ARRAY(Type, Name, Count)
#include "imaging/formats/io/IOParamsAllFields.h"

  // Other names of the original size.
  int32_t JPEG_OriginalWidth() const {
    return fOriginalWidth;
  }
  void SetJPEG_OriginalWidth(int32_t Value) {
    fOriginalWidth = Value;
  }
  int32_t JPEG_OriginalHeight() const {
    return fOriginalHeight;
  }
  void SetJPEG_OriginalHeight(int32_t Value) {
    fOriginalHeight = Value;
  }

  // The registry entry's name, " (", its first extension upper-cased, ")" (nothing without an entry), then
  // a suffix by format and option.
  std::string FileTypeStr() const;
  // GIF_DelayTime x 10 for a GIF, else 0.
  int32_t ImageDelayTime() const;

  // The palette found in the file; readers free the old one before they store theirs.
  const TRGB* ColorMap() const {
    return fColorMap.empty() ? nullptr : fColorMap.data();
  }
  int32_t ColorMapCount() const {
    return static_cast<int32_t>(fColorMap.size());
  }
  void SetColorMap(const TRGB* Colors, int32_t Count);
  void FreeColorMap() {
    fColorMap.clear();
  }

  // Metadata containers, owned.
  TVxMarkerList& JPEG_MarkerList() {
    return fJPEG_MarkerList;
  }
  const TVxMarkerList& JPEG_MarkerList() const {
    return fJPEG_MarkerList;
  }
  TVxIPTCInfoList& IPTC_Info() {
    return fIPTC_Info;
  }
  const TVxIPTCInfoList& IPTC_Info() const {
    return fIPTC_Info;
  }
  TVxTagsHandler& EXIF_MakerNote() {
    return fEXIF_MakerNote;
  }
  const TVxTagsHandler& EXIF_MakerNote() const {
    return fEXIF_MakerNote;
  }
  // Tag numbers of the tracked EXIF fields that hold a value, each once, in the order they were set.
  const std::vector<int32_t>& EXIF_Tags() const {
    return fEXIF_Tags;
  }
  // The GPS tags (bit n for GPS tag n, 0 to 31) whose fields hold a value read from a file or set by a
  // caller. Zero is a real position, height and time, so the absent values cannot tell this; the GPS
  // writer writes just these tags, and no GPS directory when there are none. ResetEXIF empties it.
  uint32_t GPSTagsPresent() const {
    return fGPSTagsPresent;
  }
  void SetGPSTagsPresent(uint32_t Value) {
    fGPSTagsPresent = Value;
  }
  // The EXIF entries no field holds, as read from the file; emptied and copied with the fields.
  TExifKeptEntries& EXIF_KeptEntries() {
    return fEXIF_KeptEntries;
  }
  const TExifKeptEntries& EXIF_KeptEntries() const {
    return fEXIF_KeptEntries;
  }
  // The EXIF thumbnail, null when none was read or made.
  TVxBitmap* EXIF_Bitmap() const {
    return fEXIF_Bitmap.get();
  }
  void SetEXIF_Bitmap(std::unique_ptr<TVxBitmap> Value);

  // Decimal degrees from the degrees, minutes, seconds and reference; writing splits them again.
  double EXIF_GPSLatitude() const;
  void SetEXIF_GPSLatitude(double Value);
  double EXIF_GPSLongitude() const;
  void SetEXIF_GPSLongitude(double Value);

  // The annotation list, created empty on first use with this object as its parent.
  TVxImagingAnnot& ImagingAnnot();
  bool HasImagingAnnot() const {
    return fImagingAnnot != nullptr;
  }

  // Created on first use: the input and default profiles empty, the output profile on sRGB.
  TVxICC& InputICCProfile();
  TVxICC& OutputICCProfile();
  TVxICC& DefaultICCProfile();

  // Options back to their defaults, all metadata emptied, the profiles freed.
  void SetDefaultParams();
  // Forgets what the last file carried (metadata, file texts, the input profile) and keeps every option,
  // Width and Height among them: the JPEG reader takes them as the wanted size of a scaled load.
  void ResetInfo();
  // Every EXIF and GPS field to its absent value, presence list, kept entries, thumbnail and maker note
  // emptied, and the first EXIF APP1 marker dropped.
  void ResetEXIF();
  // This object becomes an exact copy of Source (except the owner and the decoder warnings), with its
  // own copies of the lists, profiles and thumbnail; an attached view is given the copied resolution.
  void Assign(const TIOParamsVals& Source);
  // EXIF_Bitmap := the owner's image resampled to Width x Height (Height -1 keeps the proportions).
  // Nothing without an owner.
  void UpdateEXIFThumbnail(int Width, int Height, TResampleFilter ResampleFilter);

  // Property bag: every parameter by its key (any letter case), as text. Numbers are written and read
  // without the locale, "," also taken as the decimal separator; text that does not fit a field takes
  // the key's default. "INVALID PROPERTY" for an unknown key; unknown and read-only keys are not written.
  std::string GetProperty(std::string_view Prop) const;
  void SetProperty(std::string_view Prop, std::string_view Value);
  static std::vector<std::string> PropertyKeysForTests();

 private:
  friend void CopyEXIFFields(const TIOParamsVals& Source, TIOParamsVals& Dest, bool WithThumbnail);
  friend struct TParamFieldBuilder;

  template <typename T, size_t N>
  static T ArrayItem(const std::array<T, N>& a, int i) {
    return i >= 0 && static_cast<size_t>(i) < N ? a[static_cast<size_t>(i)] : T{};
  }
  template <typename T, size_t N>
  static void SetArrayItem(std::array<T, N>& a, int i, T v) {
    if (i >= 0 && static_cast<size_t>(i) < N) {
      a[static_cast<size_t>(i)] = v;
    }
  }
  void TrackEXIFTag(int32_t Tag, bool Present);
  void MarkGPSTag(int32_t Tag, bool Present) {
    const uint32_t bit = uint32_t{1} << (static_cast<uint32_t>(Tag) & 31);
    fGPSTagsPresent = Present ? (fGPSTagsPresent | bit) : (fGPSTagsPresent & ~bit);
  }
  static bool GPSValueHeld(const std::string& Value) {
    return !Value.empty();
  }
  static bool GPSValueHeld(double) {
    return true;
  }
  void ResolutionChanged();
  void ApplyReset(int Group);

  TVxParamsOwner* fImageIO = nullptr;

#define VX_PARAM(Type, Name, ...) Type f##Name{};
#define VX_PARAM_LINKED(Type, Name, ...) Type f##Name{};
#define VX_PARAM_ARRAY(Type, Name, Count, ...) std::array<Type, Count> f##Name{};
#define VX_PARAM_LIST(Name, ...) std::vector<std::string> f##Name;
#define VX_PARAM_ROUTINE(Type, Name, GlobalGetter) Type f##Name = nullptr;
#define VX_EXIF(Type, Name, ...) Type f##Name{};
#define VX_EXIF_LINKED(Type, Name, ...) Type f##Name{};
#define VX_EXIF_TRACKED(Type, Name, ...) Type f##Name{};
#define VX_EXIF_GPS(Type, Name, ...) Type f##Name{};
#define VX_EXIF_ARRAY(Type, Name, Count, ...) std::array<Type, Count> f##Name{};
#include "imaging/formats/io/IOParamsAllFields.h"

  std::vector<TRGB> fColorMap;
  TVxMarkerList fJPEG_MarkerList;
  TVxIPTCInfoList fIPTC_Info;
  TVxTagsHandler fEXIF_MakerNote;
  std::vector<int32_t> fEXIF_Tags;
  uint32_t fGPSTagsPresent = 0;
  TExifKeptEntries fEXIF_KeptEntries;
  std::unique_ptr<TVxBitmap> fEXIF_Bitmap;
  std::unique_ptr<TVxImagingAnnot> fImagingAnnot;
  std::unique_ptr<TVxICC> fInputICCProfile;
  std::unique_ptr<TVxICC> fOutputICCProfile;
  std::unique_ptr<TVxICC> fDefaultICCProfile;
};

// Copies the EXIF and GPS fields, their presence list, the kept entries and the maker note from Source
// to Dest, and with WithThumbnail an independent copy of the thumbnail (Dest's own is dropped either way
// then). The orientation and the resolutions go through Dest's setters, so TIFF_Orientation and the DPI
// follow.
void CopyEXIFFields(const TIOParamsVals& Source, TIOParamsVals& Dest, bool WithThumbnail);

}  // namespace vx
