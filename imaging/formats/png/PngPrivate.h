// Shared by the PNG reader and writer: the libpng context with its stream callbacks, and the calls into
// the library that may end in its error path.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"

namespace vx::png_detail {

// Ancillary chunks the reader keeps at most, and the largest one it allocates or inflates: together they
// bound what a file of many compressed texts can take (128 MiB at worst), far below the photo itself.
// Photos carry a handful of small texts; larger chunks (big ICC profiles, which the reader does not use)
// are skipped with a warning.
inline constexpr uint32_t kChunkCacheMax = 128;
inline constexpr size_t kChunkMallocMax = 1u << 20;

// One read or write structure of the library with its info structure, freed together. The library's
// error function jumps back to the guarded call that entered it (below); an exception thrown by the
// stream inside a callback is kept in Pending and never crosses the library's frames.
class TPngContext {
 public:
  TPngContext(bool Writing, TStream& Stream, const TProgressRec& Progress);
  ~TPngContext();
  TPngContext(const TPngContext&) = delete;
  TPngContext& operator=(const TPngContext&) = delete;

  // False when the library could not make its structures.
  bool Valid() const { return fPng != nullptr && fInfo != nullptr; }
  png_structp Png() const { return fPng; }
  png_infop Info() const { return fInfo; }

  // Set when the library's error function ran.
  bool Failed() const { return fFailed; }
  // The stream took fewer bytes than it was given.
  bool ShortWrite() const { return fShortWrite; }
  // The stream's exception caught in a callback, or null.
  std::exception_ptr Pending() const { return fPending; }

 private:
  static void OnError(png_structp Png, png_const_charp Message);
  static void OnWarning(png_structp Png, png_const_charp Message);
  static void OnRead(png_structp Png, png_bytep Data, size_t Length);
  static void OnWrite(png_structp Png, png_bytep Data, size_t Length);
  static void OnFlush(png_structp Png);

  bool fWriting;
  TStream& fStream;
  const TProgressRec& fProgress;
  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
  bool fFailed = false;
  bool fShortWrite = false;
  std::exception_ptr fPending;
};

// The library leaves a failing call by a long jump. Each call that may fail runs inside one of these,
// whose frame holds nothing with a destructor, so the jump skips no C++ clean-up; false when the
// library failed. The callers keep every C++ object in their own frames, outside the jump.
bool GuardedReadInfo(png_structp Png, png_infop Info);
// The library transforms the reader asks for, in the order they are requested.
struct TPngTransforms {
  bool SwapBytes;  // 16-bit samples least significant byte first
  bool PaletteToRGB;
  bool GrayTo8;  // 2- and 4-bit grey expanded to 8 bits
  bool Strip16;
  bool Packing;  // one sample per byte below 8 bits
  bool GrayToRGB;
  bool BGR;
  bool TRNSToAlpha;
};
// Requests the transforms and the interlace handling and returns the number of passes, 0 when the
// library failed.
int GuardedStartRead(png_structp Png, png_infop Info, const TPngTransforms* Transforms);
bool GuardedReadRow(png_structp Png, png_bytep Row);
bool GuardedReadEnd(png_structp Png, png_infop Info);

// What the writer puts before the image data, in plain arrays the guarded call can take.
struct TPngWriteHeader {
  png_uint_32 Width;
  png_uint_32 Height;
  int BitDepth;
  int ColorType;
  int Interlace;
  const png_color* Palette;  // null for none
  int PaletteCount;
  bool HasTransparentEntry0;
  bool HasBackground;
  png_color_16 Background;
  png_uint_32 ResX;
  png_uint_32 ResY;
  int Filters;
  int Compression;
  png_text* Texts;
  int TextCount;
};
// Hands the library the ICC profile for the iCCP chunk; false when it refused the profile, which leaves
// the context unusable.
bool GuardedSetICC(png_structp Png, png_infop Info, const TPngWriteHeader* Header, png_const_bytep Profile,
                   png_uint_32 Length);
// Writes the header chunks and returns the number of passes, 0 when the library failed.
int GuardedWriteHeader(png_structp Png, png_infop Info, const TPngWriteHeader* Header);
bool GuardedWriteRow(png_structp Png, png_const_bytep Row);
bool GuardedWriteEnd(png_structp Png, png_infop Info);

}  // namespace vx::png_detail
