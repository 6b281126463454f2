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
// The library only warns about a chunk longer than kChunkMallocMax and then asks for its whole length
// anyway (2 GiB for a text chunk that claims it in a 44-byte file). So the read callback follows the
// chunks going past and gives every ancillary chunk over the limit a name the library does not know
// (kSkippedChunkName): it skips that one a buffer at a time, with a checksum warning, and allocates
// nothing for it. Behind that, every allocation of a read goes through the context, which refuses
// anything this much above the largest chunk; once the header is known the image's own row buffers
// raise the bound (RaiseAllocationLimitForRows).
inline constexpr size_t kAllocationSlack = 256u << 10;
// Ancillary, private, safe to copy; no library or program gives it a meaning.
inline constexpr char kSkippedChunkName[4] = {'v', 'x', 'S', 'k'};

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
  // Lets the library allocate the row buffers of an image Width pixels wide (8 bytes a pixel at most,
  // whatever the transforms).
  void RaiseAllocationLimitForRows(uint64_t Width);

 private:
  static void OnError(png_structp Png, png_const_charp Message);
  static void OnWarning(png_structp Png, png_const_charp Message);
  static void OnRead(png_structp Png, png_bytep Data, size_t Length);
  static void OnWrite(png_structp Png, png_bytep Data, size_t Length);
  static void OnFlush(png_structp Png);
  static png_voidp OnAllocate(png_structp Png, png_alloc_size_t Size);
  // Follows the signature and the chunks through the bytes just read (Data, Length), renaming the
  // ancillary chunks over kChunkMallocMax. A header split over two reads ends the following: the library
  // reads each header whole, so that only happens to data it is about to refuse.
  void FollowChunks(png_bytep Data, size_t Length);
  static void OnFree(png_structp Png, png_voidp Block);

  bool fWriting;
  TStream& fStream;
  const TProgressRec& fProgress;
  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
  bool fFailed = false;
  bool fShortWrite = false;
  size_t fAllocationLimit = kChunkMallocMax + kAllocationSlack;
  bool fFollowing = true;
  uint64_t fSignatureLeft = 8;
  // Bytes of the current chunk's data and checksum not read yet.
  uint64_t fChunkLeft = 0;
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
