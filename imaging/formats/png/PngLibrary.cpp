// The libpng context, its stream callbacks and the guarded library calls of the PNG reader and writer.
#include <algorithm>
#include <iterator>
#include <csetjmp>
#include <cstdlib>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/png/PngPrivate.h"

namespace vx::png_detail {

// Only the read structure gets the custom allocator, with this context as its memory pointer, so
// OnAllocate's limit applies to reads alone; both kinds get this context as error and I/O pointer.
TPngContext::TPngContext(bool Writing, TStream& Stream, const TProgressRec& Progress)
    : fWriting(Writing), fStream(Stream), fProgress(Progress) {
  // The version string is the one of the headers we were built with, so the library checks them against
  // itself.
  fPng = Writing ? png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning)
                 : png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning, this, OnAllocate,
                                            OnFree);
  // A context whose library structure could not be made stays without one, and the destructor then
  // does nothing.
  if (fPng == nullptr) {
    return;
  }
  fInfo = png_create_info_struct(fPng);
  // The sides follow the per-image limit, not the library's default of a million pixels; the reader
  // checks their product too.
  const uint64_t side = std::min<uint64_t>(MaxImagePixels(), PNG_UINT_31_MAX);
  // Each side is capped at the smaller of the per-image pixel limit and the largest value PNG can
  // hold, so the cast to png_uint_32 cannot lose bits.
  png_set_user_limits(fPng, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side));
  if (Writing) {
    png_set_write_fn(fPng, this, OnWrite, OnFlush);
    return;
  }
  png_set_read_fn(fPng, this, OnRead);
  // The chunk cache and chunk allocation limits bound what a read may keep of ancillary chunks;
  // writing sets no such limits.
  png_set_chunk_cache_max(fPng, kChunkCacheMax);
  png_set_chunk_malloc_max(fPng, kChunkMallocMax);
}

TPngContext::~TPngContext() {
  if (fPng == nullptr) {
    return;
  }
  // The structure must be destroyed by the call matching how it was made.
  if (fWriting) {
    png_destroy_write_struct(&fPng, &fInfo);
  } else {
    png_destroy_read_struct(&fPng, &fInfo, nullptr);
  }
}

// The jump lands in the setjmp of whichever Guarded call is running, which then returns false or
// 0; only reads mark the progress as aborting here.
void TPngContext::OnError(png_structp Png, png_const_charp) {
  auto* ctx = static_cast<TPngContext*>(png_get_error_ptr(Png));
  if (ctx != nullptr) {
    ctx->fFailed = true;
    if (!ctx->fWriting) {
      ctx->fProgress.SetAborting();
    }
  }
  png_longjmp(Png, 1);
}

void TPngContext::OnWarning(png_structp, png_const_charp) {}

// Allows eight bytes per pixel, the size of a 16-bit RGBA pixel, plus slack; for a width of 1000
// the limit becomes at least 8000 + kAllocationSlack. The limit is only ever raised.
void TPngContext::RaiseAllocationLimitForRows(uint64_t Width) {
  const uint64_t rows = std::min<uint64_t>(Width, PNG_UINT_31_MAX) * 8 + kAllocationSlack;
  fAllocationLimit = std::max<size_t>(fAllocationLimit, static_cast<size_t>(rows));
}

png_voidp TPngContext::OnAllocate(png_structp Png, png_alloc_size_t Size) {
  const auto* ctx = static_cast<const TPngContext*>(png_get_mem_ptr(Png));
  // The library's own structure is made before the context is known to it.
  if (ctx != nullptr && Size > ctx->fAllocationLimit) {
    // The library treats a null block as a failed allocation and raises its error, which ends the
    // read through OnError.
    return nullptr;
  }
  return std::malloc(Size);
}

void TPngContext::OnFree(png_structp, png_voidp Block) {
  std::free(Block);
}

// A stream exception is kept in fPending and leaves got at 0, so it also counts as a short read.
void TPngContext::OnRead(png_structp Png, png_bytep Data, size_t Length) {
  auto* ctx = static_cast<TPngContext*>(png_get_io_ptr(Png));
  int64_t got = 0;
  try {
    got = ctx->fStream.Read(Data, static_cast<int64_t>(Length));
  } catch (...) {
    ctx->fPending = std::current_exception();
  }
  // Outside the handler: the jump must not leave a catch block.
  if (got != static_cast<int64_t>(Length)) {
    // png_error does not return; FollowChunks sees only bytes that were read in full.
    png_error(Png, "Read error");
  }
  ctx->FollowChunks(Data, Length);
}

// Follows chunk boundaries through the bytes the library reads: first the remaining signature,
// then each chunk's data and CRC. For a header giving length 100, the 8 header bytes are passed
// and 104 more are skipped before the next header is looked at.
void TPngContext::FollowChunks(png_bytep Data, size_t Length) {
  size_t at = 0;
  while (fFollowing && at < Length) {
    const uint64_t left = Length - at;
    if (fSignatureLeft > 0 || fChunkLeft > 0) {
      uint64_t& part = fSignatureLeft > 0 ? fSignatureLeft : fChunkLeft;
      const uint64_t take = std::min(part, left);
      part -= take;
      at += static_cast<size_t>(take);
      continue;
    }
    // A header split across two reads cannot be parsed, so following stops for the rest of the
    // stream.
    if (left < 8) {
      fFollowing = false;
      return;
    }
    png_bytep header = Data + at;
    const uint32_t length = png_get_uint_32(header);
    // Bit 5 of the first name byte marks an ancillary chunk; critical chunks are never renamed.
    const bool ancillary = (header[4] & 0x20) != 0;
    if (ancillary && length > kChunkMallocMax) {
      // Renaming the header in the library's buffer makes the library treat an oversized ancillary
      // chunk as the skipped name rather than allocate its data.
      std::copy(std::begin(kSkippedChunkName), std::end(kSkippedChunkName), header + 4);
    }
    fChunkLeft = uint64_t{length} + 4;
    at += 8;
  }
}

// A short write does not jump: the library goes on, and the caller sees fShortWrite and the
// aborting flag.
void TPngContext::OnWrite(png_structp Png, png_bytep Data, size_t Length) {
  auto* ctx = static_cast<TPngContext*>(png_get_io_ptr(Png));
  int64_t put = 0;
  bool threw = false;
  try {
    put = ctx->fStream.Write(Data, static_cast<int64_t>(Length));
  } catch (...) {
    ctx->fPending = std::current_exception();
    threw = true;
  }
  // As in OnRead, the jump must not leave the catch block.
  if (threw) {
    png_error(Png, "Write error");
  }
  if (put != static_cast<int64_t>(Length)) {
    ctx->fShortWrite = true;
    ctx->fProgress.SetAborting();
  }
}

// Nothing is buffered here, so there is nothing to flush.
void TPngContext::OnFlush(png_structp) {}

// The guarded calls: nothing but the library between setjmp and the return.

bool GuardedReadInfo(png_structp Png, png_infop Info) {
  if (setjmp(png_jmpbuf(Png))) {
    return false;
  }
  png_read_info(Png, Info);
  return true;
}

// Returns the number of interlace passes, which is at least 1, so 0 can stand for failure.
// png_read_update_info makes the info structure describe rows after the transforms chosen above.
int GuardedStartRead(png_structp Png, png_infop Info, const TPngTransforms* Transforms) {
  if (setjmp(png_jmpbuf(Png))) {
    return 0;
  }
  if (Transforms->SwapBytes) {
    png_set_swap(Png);
  }
  if (Transforms->PaletteToRGB) {
    png_set_palette_to_rgb(Png);
  }
  if (Transforms->GrayTo8) {
    png_set_expand_gray_1_2_4_to_8(Png);
  }
  if (Transforms->Strip16) {
    png_set_strip_16(Png);
  }
  if (Transforms->Packing) {
    png_set_packing(Png);
  }
  if (Transforms->GrayToRGB) {
    png_set_gray_to_rgb(Png);
  }
  if (Transforms->BGR) {
    png_set_bgr(Png);
  }
  if (Transforms->TRNSToAlpha) {
    png_set_tRNS_to_alpha(Png);
  }
  int passes = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  return passes;
}

bool GuardedReadRow(png_structp Png, png_bytep Row) {
  if (setjmp(png_jmpbuf(Png))) {
    return false;
  }
  png_read_row(Png, Row, nullptr);
  return true;
}

bool GuardedReadEnd(png_structp Png, png_infop Info) {
  if (setjmp(png_jmpbuf(Png))) {
    return false;
  }
  png_read_end(Png, Info);
  return true;
}

bool GuardedSetICC(png_structp Png, png_infop Info, const TPngWriteHeader* Header, png_const_bytep Profile,
                   png_uint_32 Length) {
  if (setjmp(png_jmpbuf(Png))) {
    return false;
  }
  // The library checks the profile against the colour type the header holds.
  png_set_IHDR(Png, Info, Header->Width, Header->Height, Header->BitDepth, Header->ColorType,
               Header->Interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The library refuses some widely used sRGB profiles (the 1998 sRGB IEC61966-2.1 one among them) as
  // "known incorrect"; the photo's profile is carried as it came, like any other.
  png_set_option(Png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  // Setting IHDR first lets the library check the profile against the header's colour type.
  png_set_iCCP(Png, Info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, Profile, Length);
  return true;
}

int GuardedWriteHeader(png_structp Png, png_infop Info, const TPngWriteHeader* Header) {
  if (setjmp(png_jmpbuf(Png))) {
    return 0;
  }
  png_set_IHDR(Png, Info, Header->Width, Header->Height, Header->BitDepth, Header->ColorType,
               Header->Interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (Header->Palette != nullptr) {
    png_set_PLTE(Png, Info, Header->Palette, Header->PaletteCount);
  }
  if (Header->HasTransparentEntry0) {
    png_byte zero = 0;
    // A single tRNS entry of 0 makes palette index 0 fully transparent.
    png_set_tRNS(Png, Info, &zero, 1, nullptr);
  }
  // Resolution is written in pixels per metre.
  png_set_pHYs(Png, Info, Header->ResX, Header->ResY, PNG_RESOLUTION_METER);
  png_set_filter(Png, PNG_FILTER_TYPE_BASE, Header->Filters);
  if (Header->HasBackground) {
    png_set_bKGD(Png, Info, &Header->Background);
  }
  png_set_compression_level(Png, Header->Compression);
  // Rows are handed over in BGR order, and the library swaps them to RGB.
  png_set_bgr(Png);
  if (Header->TextCount > 0) {
    png_set_text(Png, Info, Header->Texts, Header->TextCount);
  }
  png_write_info(Png, Info);
  // Like GuardedStartRead, returns the pass count, or 0 after a library error.
  return png_set_interlace_handling(Png);
}

bool GuardedWriteRow(png_structp Png, png_const_bytep Row) {
  if (setjmp(png_jmpbuf(Png))) {
    return false;
  }
  png_write_row(Png, Row);
  return true;
}

bool GuardedWriteEnd(png_structp Png, png_infop Info) {
  if (setjmp(png_jmpbuf(Png))) {
    return false;
  }
  png_write_end(Png, Info);
  return true;
}

}  // namespace vx::png_detail
