// The EXIF and GPS tags of a TIFF structure mapped to the image parameters' EXIF fields, both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFTagList.h"
#include "imaging/formats/tiff/TIFFTagNumbers.h"

namespace vx {

// Fills the EXIF fields from an image's IFD (Main) and the EXIF and GPS sub-IFDs it points at. Every
// field the structure does not give gets its absent value. Orientation, the resolutions and the image
// description are the TIFF reader's (they are image tags too), and are set from Main before the call: the
// entries kept are judged against the fields as the call leaves them, never against what the parameters
// held before (in a batch, the photo before). Both sub-IFDs count their offsets from
// Main's header. Without an EXIF pointer the EXIF tags are looked up in Main itself when
// ExifBaseFromMain, else they are absent. Sets EXIF_HasEXIFData when the EXIF pointer is there. Then
// keeps in EXIF_KeptEntries every entry of the directories that no field took from where it stands, or
// whose value the field that took it cannot hold; of the picture's own tags (orientation, resolution,
// description) standing outside IFD 0, only one that says what the field says or stands alone.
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

// Keeps the entry in Kept as TExifKeptEntries::Keep does, and only when Field comes with a tag a field holds
// and with no other: a field's tag cannot be slipped in without what the field wrote for it.
bool KeepExifEntry(TExifKeptEntries& Kept, TExifDirectory Directory, uint16_t Tag, uint16_t Type,
                   uint32_t Count, std::vector<uint8_t> Value,
                   std::optional<TExifFieldForm> Field = std::nullopt);

// Adds Directory's kept entries of Params to List, except the tags List already holds and the entries
// whose field was set since the read.
void WriteExifKeptEntries(TTIFFTagList& List, const TIOParamsVals& Params, TExifDirectory Directory);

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
