// Fuzzes the TIFF writer through the reader: the first six bytes choose the image kind, the compression,
// the size, the strip count and the fill order, the rest are the pixels. Every lossless file must read
// back with the same pixels; every file must be readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCodecSetup.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFCodec.h"
#include "imaging/formats/tiff/TIFFWriter.h"

namespace {

const vx::TIOTIFFCompression kCompressions[] = {
    vx::ioTIFF_UNCOMPRESSED, vx::ioTIFF_CCITT1D, vx::ioTIFF_G3FAX1D,  vx::ioTIFF_G3FAX2D, vx::ioTIFF_G4FAX,
    vx::ioTIFF_LZW,          vx::ioTIFF_JPEG,    vx::ioTIFF_PACKBITS, vx::ioTIFF_ZIP,     vx::ioTIFF_DEFLATE,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = vxfuzz::SetUpCodecs();
  (void)ready;
  if (size < 7) {
    return 0;
  }
  const int kind = data[0] % 7;
  const vx::TIOTIFFCompression compression = kCompressions[data[1] % 10];
  const int w = 1 + data[2] % 48;
  const int h = 1 + data[3] % 48;
  const uint8_t* px = data + 6;
  const size_t n = size - 6;
  size_t at = 0;
  auto next = [&] { return px[at++ % n]; };

  vx::TVxBitmap bitmap;
  vx::TIOParamsVals params;
  const vx::TVxPixelFormat formats[] = {vx::vx24RGB, vx::vx24RGB, vx::vx8g,  vx::vx24RGB,
                                        vx::vx1g,    vx::vx48RGB, vx::vxCMYK};
  if (!bitmap.Allocate(w, h, formats[kind])) {
    return 0;
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int64_t i = 0; i < bitmap.Rowlen(); ++i) {
      row[i] = next();
    }
    if (kind == 3) {
      // Few colours, so the palette holds them all (8 for a palette of 16, 64 for one of 256).
      const uint8_t keep = (data[5] & 2) != 0 ? 0x80 : 0xC0;
      for (int x = 0; x < w * 3; ++x) {
        row[x] &= keep;
      }
    }
  }
  if (kind == 1) {
    vx::TVxBitmap* alpha = bitmap.AlphaChannel();
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        alpha->GetScanLine(y)[x] = next();
      }
    }
  }
  params.SetSamplesPerPixel(kind == 2 || kind == 3 || kind == 4 ? 1 : kind == 6 ? 4 : 3);
  params.SetBitsPerSample(kind == 4 ? 1 : kind == 5 ? 16 : (kind == 3 && (data[5] & 2)) ? 4 : 8);
  params.SetTIFF_PhotometInterpret(kind == 2 || kind == 4 ? vx::ioTIFF_BLACKISZERO
                                   : kind == 3            ? vx::ioTIFF_RGBPALETTE
                                   : kind == 6            ? vx::ioTIFF_CMYK
                                                          : vx::ioTIFF_RGB);
  params.SetTIFF_Compression(compression);
  params.SetTIFF_StripCount(static_cast<int8_t>(data[4]));
  params.SetTIFF_FillOrder(data[5] & 1 ? 2 : 1);
  params.SetTIFF_ZIPCompression(static_cast<int8_t>(data[5]) >> 2);

  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  vx::TMemoryStream file;
  if (vx::WriteTIFFImage(file, false, &bitmap, progress, params) != 1 || aborting.load()) {
    abort();
  }
  vx::TVxBitmap read;
  vx::TIOParamsVals readParams;
  // Native formats: CMYK and 48-bit rows come back as they were written, not converted.
  readParams.SetIsNativePixelFormat(true);
  file.Seek(0, vx::soBeginning);
  vx::ReadTIFFStream(file, read, readParams, progress, false);
  if (aborting.load() || read.Width() != w || read.Height() != h) {
    abort();
  }
  // JPEG, and grey in fewer than 8 bits, keep the pixels only approximately.
  const bool fewGreyBits =
      kind != 4 && params.TIFF_PhotometInterpret() == vx::ioTIFF_BLACKISZERO && params.BitsPerSample() < 8;
  if (readParams.TIFF_Compression() == vx::ioTIFF_JPEG || fewGreyBits) {
    return 0;
  }
  const bool alphaKept = compression == vx::ioTIFF_UNCOMPRESSED || compression == vx::ioTIFF_LZW ||
                         compression == vx::ioTIFF_PACKBITS;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!(bitmap.Pixels(x, y) == read.Pixels(x, y))) {
        abort();
      }
      if (kind == 1 && alphaKept && bitmap.Alpha(x, y) != read.Alpha(x, y)) {
        abort();
      }
    }
  }
  return 0;
}
