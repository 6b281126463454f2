// The EXIF and GPS tags of a TIFF structure mapped to the image parameters' EXIF fields, both ways.
#pragma once

#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFTagList.h"

namespace vx {

inline constexpr uint16_t kTagExifIFD = 34665;
inline constexpr uint16_t kTagGPSIFD = 34853;
inline constexpr uint16_t kTagInteropIFD = 40965;

// Fills the EXIF fields from an image's IFD (Main) and the EXIF and GPS sub-IFDs it points at. Every
// field the structure does not give gets its absent value. Orientation, the resolutions and the image
// description are the TIFF reader's (they are image tags too). Both sub-IFDs count their offsets from
// Main's header. Without an EXIF pointer the EXIF tags are looked up in Main itself when
// ExifBaseFromMain, else they are absent. Sets EXIF_HasEXIFData when the EXIF pointer is there. Then
// keeps in EXIF_KeptEntries every entry of the directories that no field took from where it stands, or
// whose value the field that took it cannot hold.
void ReadEXIFTags(const TTIFFEnv& Main, bool ExifBaseFromMain, TIOParamsVals& Params);

// Whether a field of the parameters holds the tag of an entry standing in that directory: IFD 0 and the
// EXIF directory hold each other's tags too (some files keep EXIF tags in IFD 0). FieldDirectory, when
// given, gets the directory the field writes the tag to.
bool ExifFieldHoldsTag(TExifDirectory Directory, uint16_t Tag, TExifDirectory* FieldDirectory = nullptr);

// What the writer writes for the tag of FieldDirectory from the fields as they are now.
TExifFieldForm ExifFieldForm(const TIOParamsVals& Params, TExifDirectory FieldDirectory, uint16_t Tag);

// Whether a kept entry goes back into its directory: always for a tag no field holds, else only while
// the fields write for it what they wrote right after the read.
bool ExifKeptEntryStands(const TIOParamsVals& Params, const TExifKeptEntry& Entry);

// Adds IFD 0's text tags other than the image description (make, model, software, date, artist,
// copyright, the XP texts) that hold a value, for a file written without an EXIF block.
void WriteIFD0TextTags(TTIFFTagList& List, const TIOParamsVals& Params);

// Adds IFD 0's EXIF tags to List, writing their long values as it goes, then writes the EXIF sub-IFD
// (and the GPS sub-IFD when any GPS field holds a value, see GPSTagsPresent, or GPS entries are kept)
// and adds their pointers. The kept entries of the EXIF, GPS and interoperability directories go with
// them, in place of a field's entry they stand for; IFD 0's own kept entries are the TIFF writer's to
// add, after the picture's tags.
void WriteEXIFTags(TTIFFTagList& List, const TIOParamsVals& Params);

}  // namespace vx
