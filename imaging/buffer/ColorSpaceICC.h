// One ICC colour profile: its raw bytes, its texts and, through the colour-management module, a transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceTypes.h"
#include "imaging/buffer/PixelFormat.h"
#include "platform/ColorManagement.h"

namespace vx {

class TVxBitmap;

// Not thread-safe: one thread at a time, except TransformShared on a profile whose transform no
// longer changes (the process-wide CMYK and sRGB profiles).
// A Transform flag: interpolate on a precalculated grid (platform::TCmsPrecision::Precalculated).
inline constexpr int32_t kVxICCPrecalculated = 1;

class TVxICC {
 public:
  // UseLCMS has no effect; there is one colour-management engine.
  explicit TVxICC(bool UseLCMS = false);
  ~TVxICC();
  TVxICC(const TVxICC&) = delete;
  TVxICC& operator=(const TVxICC&) = delete;

  const uint8_t* Raw() const { return fRaw.empty() ? nullptr : fRaw.data(); }
  uint32_t RawLength() const { return fRawLen; }
  bool IsApplied() const { return fApplied; }
  platform::TCmsTransform MSTransform() const { return fMSTransform; }
  const std::string& Copyright() const { return fCopyright; }
  const std::string& Description() const { return fDescription; }
  const std::string& InputColorSpace() const { return fInputColorSpace; }
  const std::string& OutputColorSpace() const { return fOutputColorSpace; }

  // Keeps a copy of the bytes (even when the module is missing or cannot open them) and reads the texts.
  void LoadFromBuffer(const void* buffer, size_t bufferlen);
  // Writes the raw bytes at the stream's position; any stream with Write(const void*, count) serves.
  template <typename TStreamLike>
  void SaveToStream(TStreamLike& Stream, bool StandardICC) const {
    (void)StandardICC;  // the raw bytes are always the whole profile and nothing else
    if (fRawLen > 0) {
      Stream.Write(fRaw.data(), fRawLen);
    }
  }
  void Assign(const TVxICC& source);
  void Clear();
  bool IsValid() const { return fMSProfile != nullptr; }
  // The module's sRGB profile; no raw bytes, so the texts stay empty.
  void Assign_sRGBProfile();

  // Converts one row of ImageWidth pixels towards Destination. False when no transform can be made or
  // the output layout is one the conversion does not write (BGR and CMYK are written). Flags holding
  // kVxICCPrecalculated make the transform interpolate on a precalculated grid instead of running the
  // whole pipeline for every colour.
  bool Transform(TVxICC& Destination, TVxColorSpace InputFormat, TVxColorSpace OutputFormat, int32_t Intent,
                 int32_t Flags, const void* InputBuffer, void* OutputBuffer, int32_t ImageWidth);
  // Uses the existing transform without touching this object: safe from several threads at once.
  // False when the transform is missing or was made for other layouts.
  bool TransformShared(TVxColorSpace InputFormat, TVxColorSpace OutputFormat, const void* InputBuffer,
                       void* OutputBuffer, int64_t ImageWidth) const;

  // Converts the whole bitmap towards DestProfile into DestPixelFormat; false for formats it cannot
  // convert, leaving the bitmap unchanged.
  bool ConvertBitmap(TVxBitmap& Bitmap, TVxPixelFormat DestPixelFormat, TVxICC& DestProfile);

  bool IsTransforming() const { return fMSTransform != nullptr; }
  void FreeTransform();
  bool CheckTransform(TVxColorSpace InputFormat) const;

 private:
  void OpenProfile();
  void CloseProfile();
  void ReadProfileInfo();

  std::vector<uint8_t> fRaw;
  uint32_t fRawLen = 0;
  platform::TCmsProfile fMSProfile = nullptr;
  bool fApplied = false;
  int32_t fInputFormat = -1;
  int32_t fOutputFormat = -1;
  int32_t fIntent = 0;
  int32_t fFlags = 0;
  platform::TCmsTransform fMSTransform = nullptr;
  std::string fCopyright;
  std::string fDescription;
  std::string fInputColorSpace;
  std::string fOutputColorSpace;
};

// Bytes per pixel of a row layout.
int ColorSpaceBytesPerPixel(TVxColorSpace Layout);

}  // namespace vx
