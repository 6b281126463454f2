// The dispatch table of the program's own formats.
#include "imaging/formats/io/FormatCodec.h"

#include <array>
#include <utility>

#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/gif/GifCodec.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/png/PngCodec.h"
#include "imaging/formats/psd/PsdCodec.h"
#include "imaging/formats/tiff/TIFFCodec.h"

namespace vx {

namespace {

// A type's position here is the index of its slot in Slots().
constexpr std::array<int, 6> kCodecFileTypes = {kTIFFFileType, kGIFFileType, kJPEGFileType,
                                                kBMPFileType,  kPNGFileType, kPSDFileType};

// A function-local static, so the table exists on first use whatever the order of start-up code.
std::array<TVxFormatCodec, kCodecFileTypes.size()>& Slots() {
  static std::array<TVxFormatCodec, kCodecFileTypes.size()> slots;
  return slots;
}

// A linear search over six numbers; any other file type gives null.
TVxFormatCodec* Slot(int FileType) {
  for (size_t i = 0; i < kCodecFileTypes.size(); ++i) {
    if (kCodecFileTypes[i] == FileType) {
      return &Slots()[i];
    }
  }
  return nullptr;
}

}  // namespace

bool IsCodecFileType(int FileType) {
  return Slot(FileType) != nullptr;
}

bool RegisterFormatCodec(int FileType, TVxFormatCodec Codec) {
  TVxFormatCodec* slot = Slot(FileType);
  // Once the registry is sealed, the table is only read, so a late registration is refused.
  if (slot == nullptr || FormatRegistrySealed()) {
    return false;
  }
  *slot = std::move(Codec);
  return true;
}

const TVxFormatCodec* FindFormatCodec(int FileType) {
  return Slot(FileType);
}

void RegisterBuiltInFormatCodecs() {
  // Each format adds its Register...Codec call here as it lands.
  RegisterJpegCodec();
  RegisterBMPCodec();
  RegisterGIFCodec();
  RegisterPNGCodec();
  RegisterPSDCodec();
  RegisterTIFFCodec();
}

// Ignores the seal, and silently ignores a type without a slot.
void SetFormatCodecForTests(int FileType, TVxFormatCodec Codec) {
  if (TVxFormatCodec* slot = Slot(FileType)) {
    *slot = std::move(Codec);
  }
}

// Every slot gets empty functions, so loads and saves of these formats become unsupported.
void ClearFormatCodecsForTests() {
  for (TVxFormatCodec& slot : Slots()) {
    slot = TVxFormatCodec{};
  }
}

}  // namespace vx
