// The image parameters: creation, the setters that keep linked fields equal, and the whole-object operations.
#include "imaging/formats/io/IOParams.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/IOParamsTable.h"
#include "imaging/formats/metadata/ImagingAnnot.h"
#include "imaging/operations/ImageProc.h"

namespace vx {

namespace {

// The colour conversions reach a parameter object's profiles through this, without knowing the class.
bool ParamsProfiles(TIOParamsVals* Params, TVxParamsProfiles& Profiles) {
  // The accessors create missing profiles, so the three pointers are never null and the output
  // profile starts on sRGB; the answer is always true.
  Profiles.InputICCProfile = &Params->InputICCProfile();
  Profiles.DefaultICCProfile = &Params->DefaultICCProfile();
  Profiles.OutputICCProfile = &Params->OutputICCProfile();
  return true;
}

// A resolution of any double, NaN and infinities included, as a DPI.
int32_t ResolutionToDpi(double Value) {
  // Clamped to the int32 range: a truncated value of 5000000000 becomes 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(Trunc(Value), INT_MIN, INT_MAX));
}

// Presence is mirrored: an absent source frees Dest, so the next access recreates it with defaults
// (the output profile on sRGB); an existing Dest object is kept and its content replaced.
void CopyProfile(std::unique_ptr<TVxICC>& Dest, const std::unique_ptr<TVxICC>& Source) {
  if (!Source) {
    Dest.reset();
    return;
  }
  if (!Dest) {
    Dest = std::make_unique<TVxICC>();
  }
  Dest->Assign(*Source);
}

}  // namespace

TIOParamsVals::TIOParamsVals(TVxParamsOwner* VxIO) : fImageIO(VxIO) {
  // Before any parameters exist no conversion can ask for their profiles; storing it again is harmless.
  SetParamsProfilesGetter(&ParamsProfiles);
  // fImageIO is already set, so the owner's ParamsBitmap and ParamsResolutionChanged are called
  // from this constructor and must be able to answer then.
  SetDefaultParams();
}

TIOParamsVals::~TIOParamsVals() = default;

// Linked setters. Each writes the fields it is linked to directly, never through their setters, so no
// pair of them can call each other.

void TIOParamsVals::SetDpiX(int32_t Value) {
  fDpiX = Value;
  fEXIF_XResolution = Value;
  ResolutionChanged();
}

void TIOParamsVals::SetDpiY(int32_t Value) {
  fDpiY = Value;
  fEXIF_YResolution = Value;
  ResolutionChanged();
}

// SetDpiX stores the truncated value in fEXIF_XResolution too; the next line restores the exact
// one. 72.5 gives DpiX 72 and EXIF_XResolution 72.5; the other order would keep 72.
void TIOParamsVals::SetEXIF_XResolution(double Value) {
  SetDpiX(ResolutionToDpi(Value));
  fEXIF_XResolution = Value;
}

void TIOParamsVals::SetEXIF_YResolution(double Value) {
  SetDpiY(ResolutionToDpi(Value));
  fEXIF_YResolution = Value;
}

void TIOParamsVals::ResolutionChanged() {
  if (fImageIO != nullptr) {
    fImageIO->ParamsResolutionChanged(fDpiX, fDpiY);
  }
}

void TIOParamsVals::SetTIFF_Orientation(int32_t Value) {
  fTIFF_Orientation = Value;
  fEXIF_Orientation = Value;
}

void TIOParamsVals::SetEXIF_Orientation(int32_t Value) {
  fEXIF_Orientation = Value;
  fTIFF_Orientation = Value;
}

// One index goes to every per-format index, so whichever one a reader consults agrees.
void TIOParamsVals::SetImageIndex(int32_t Value) {
  fImageIndex = Value;
  fTIFF_ImageIndex = Value;
  fGIF_ImageIndex = Value;
  fDCX_ImageIndex = Value;
  fICO_ImageIndex = Value;
  fCUR_ImageIndex = Value;
}

void TIOParamsVals::SetImageCount(int32_t Value) {
  fImageCount = Value;
  fTIFF_ImageCount = Value;
  fGIF_ImageCount = Value;
  fAVI_FrameCount = Value;
  fMEDIAFILE_FrameCount = Value;
}

// RAW_GetExifThumbnail follows this setter but not SetJPEG_GetExifThumbnail.
void TIOParamsVals::SetGetThumbnail(bool Value) {
  fGetThumbnail = Value;
  fJPEG_GetExifThumbnail = Value;
  fRAW_GetExifThumbnail = Value;
}

void TIOParamsVals::SetJPEG_GetExifThumbnail(bool Value) {
  fJPEG_GetExifThumbnail = Value;
  fGetThumbnail = Value;
}

void TIOParamsVals::SetEnableAdjustOrientation(bool Value) {
  fEnableAdjustOrientation = Value;
  fTIFF_EnableAdjustOrientation = Value;
  fJPEG_EnableAdjustOrientation = Value;
}

// With a TIFF entry and compression 5 the text is "TIFF Bitmap (TIF) LZW"; without an entry only
// the suffix is left.
std::string TIOParamsVals::FileTypeStr() const {
  std::string text;
  if (const TVxFileFormatInfo* entry = FindFormatByType(fFileType)) {
    std::string extension = GetExtension(fFileType, 0);
    for (char& c : extension) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    text = entry->FullName + " (" + extension + ")";
  }
  // An index outside the word list adds nothing, so unknown codes leave the text as it is.
  auto pick = [](const auto& words, int index) -> const char* {
    return index >= 0 && static_cast<size_t>(index) < std::size(words) ? words[static_cast<size_t>(index)]
                                                                       : "";
  };
  switch (fFileType) {
    case kTIFFFileType: {
      static const char* const kWords[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                           " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
                                           " PackBits RLE", " ZIP",     " Deflate"};
      text += pick(kWords, fTIFF_Compression);
      break;
    }
    case kGIFFileType:
      text += fGIF_Interlaced ? " Interlaced" : "";
      break;
    case kPNGFileType:
      text += fPNG_Interlaced ? " Interlaced" : "";
      break;
    case kJPEGFileType: {
      static const char* const kWords[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      text += pick(kWords, fJPEG_ColorSpace);
      break;
    }
    case kBMPFileType: {
      static const char* const kWords[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      text += pick(kWords, fBMP_Version);
      break;
    }
    default:
      break;
  }
  return text;
}

int32_t TIOParamsVals::ImageDelayTime() const {
  if (fFileType != kGIFFileType) {
    return 0;
  }
  // Multiplied in 64 bits and clamped, so a large delay cannot overflow: 5 gives 50.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{fGIF_DelayTime} * 10, INT_MIN, INT_MAX));
}

void TIOParamsVals::SetColorMap(const TRGB* Colors, int32_t Count) {
  // A null list or a count of 0 or less empties the palette; otherwise Count colours are copied,
  // so Colors must hold at least that many.
  if (Colors == nullptr || Count <= 0) {
    fColorMap.clear();
    return;
  }
  fColorMap.assign(Colors, Colors + Count);
}

void TIOParamsVals::SetEXIF_Bitmap(std::unique_ptr<TVxBitmap> Value) {
  fEXIF_Bitmap = std::move(Value);
}

TVxImagingAnnot& TIOParamsVals::ImagingAnnot() {
  if (!fImagingAnnot) {
    fImagingAnnot = std::make_unique<TVxImagingAnnot>(this);
  }
  return *fImagingAnnot;
}

TVxICC& TIOParamsVals::InputICCProfile() {
  if (!fInputICCProfile) {
    fInputICCProfile = std::make_unique<TVxICC>();
  }
  return *fInputICCProfile;
}

TVxICC& TIOParamsVals::OutputICCProfile() {
  if (!fOutputICCProfile) {
    fOutputICCProfile = std::make_unique<TVxICC>();
    fOutputICCProfile->Assign_sRGBProfile();
  }
  return *fOutputICCProfile;
}

TVxICC& TIOParamsVals::DefaultICCProfile() {
  if (!fDefaultICCProfile) {
    fDefaultICCProfile = std::make_unique<TVxICC>();
  }
  return *fDefaultICCProfile;
}

void TIOParamsVals::ApplyReset(int Group) {
  // Every table field whose reset group is Group goes to its default; fields of other groups are
  // untouched.
  for (const TParamField& f : ParamFields()) {
    if (f.Reset == Group) {
      f.SetDefault(*this);
    }
  }
}

// Options first, then file information; the profiles are freed so the next access recreates them,
// the output one on sRGB.
void TIOParamsVals::SetDefaultParams() {
  ApplyReset(prOption);
  ApplyReset(prInfo);
  FreeColorMap();
  fIPTC_Info.Clear();
  fJPEG_MarkerList.Clear();
  ResetEXIF();
  fImagingAnnot.reset();
  fInputICCProfile.reset();
  fOutputICCProfile.reset();
  fDefaultICCProfile.reset();
  if (fImageIO != nullptr) {
    if (TVxBitmap* bitmap = fImageIO->ParamsBitmap()) {
      // The owner's image size overrides the Width and Height defaults just set.
      fWidth = bitmap->Width();
      fHeight = bitmap->Height();
    }
    const TVxGlobalSettings& settings = GetGlobalSettings();
    // Through the setters, so the EXIF resolutions match and an attached view is told.
    SetDpiX(settings.DefaultDPIX());
    SetDpiY(settings.DefaultDPIY());
  }
}

// The output and default profiles and every option survive; only the input profile, which comes
// from the file, is freed.
void TIOParamsVals::ResetInfo() {
  fIPTC_Info.Clear();
  fJPEG_MarkerList.Clear();
  ResetEXIF();
  ApplyReset(prInfo);
  fImagingAnnot.reset();
  fInputICCProfile.reset();
}

void TIOParamsVals::Assign(const TIOParamsVals& Source) {
  // Copying onto itself would let CopyEXIFFields drop the thumbnail it is about to copy.
  if (&Source == this) {
    return;
  }
  for (const TParamField& f : ParamFields()) {
    // EXIF fields are left to CopyEXIFFields below, which also copies their presence list;
    // pfNoCopy fields keep this object's values.
    if (f.Reset != prExif && (f.Flags & pfNoCopy) == 0) {
      f.Copy(*this, Source);
    }
  }
  fColorMap = Source.fColorMap;
  fJPEG_MarkerList.Assign(&Source.fJPEG_MarkerList);
  fIPTC_Info.Assign(&Source.fIPTC_Info);
  // An absent source list frees ours; otherwise ours is created if needed and filled.
  if (Source.fImagingAnnot) {
    ImagingAnnot().Assign(*Source.fImagingAnnot);
  } else {
    fImagingAnnot.reset();
  }
  CopyProfile(fInputICCProfile, Source.fInputICCProfile);
  CopyProfile(fOutputICCProfile, Source.fOutputICCProfile);
  CopyProfile(fDefaultICCProfile, Source.fDefaultICCProfile);
  CopyEXIFFields(Source, *this, true);
  // The EXIF copy derives DpiX and TIFF_Orientation from the EXIF fields through their setters; after a
  // load that carried no EXIF those differ from the source's own (an absent EXIF resolution is 0), and a
  // copy must not turn a 72 dpi photo into a 0 dpi one.
  fDpiX = Source.fDpiX;
  fDpiY = Source.fDpiY;
  fEXIF_XResolution = Source.fEXIF_XResolution;
  fEXIF_YResolution = Source.fEXIF_YResolution;
  fTIFF_Orientation = Source.fTIFF_Orientation;
  fEXIF_Orientation = Source.fEXIF_Orientation;
  // One notice with the final values, after the intermediate ones the EXIF setters sent.
  ResolutionChanged();
}

void TIOParamsVals::UpdateEXIFThumbnail(int Width, int Height, TResampleFilter ResampleFilter) {
  // Without an owner nothing changes, not even the thumbnail bitmap's creation.
  if (fImageIO == nullptr) {
    return;
  }
  if (!fEXIF_Bitmap) {
    // Created before the source is checked, so after an empty source EXIF_Bitmap is non-null but
    // holds no image.
    fEXIF_Bitmap = std::make_unique<TVxBitmap>();
  }
  TVxBitmap* source = fImageIO->ParamsBitmap();
  if (source == nullptr || source->IsEmpty()) {
    // No picture to show: a thumbnail of the previous photo must not be saved with this one.
    fEXIF_Bitmap->FreeImage();
    return;
  }
  std::unique_ptr<TImageProc> proc = TImageProc::CreateFromBitmap(source);
  // Automatic undo is turned off before the resample into the thumbnail.
  proc->SetAutoUndo(false);
  proc->ResampleTo(*fEXIF_Bitmap, Width, Height, ResampleFilter, false);
}

}  // namespace vx
