// The TIFF load of the I/O object over the container reader and the strip and tile decoding.
#include "imaging/formats/tiff/TIFFCodec.h"

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/tiff/TIFFLZW.h"
#include "imaging/formats/tiff/TIFFReader.h"

namespace vx {

namespace {

constexpr int kTIFFReadBuffer = 8192;

}  // namespace

void ReadTIFFStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    bool Preview) {
  TVxBufferedReadStream buffered(Stream, kTIFFReadBuffer, GetGlobalSettings().UseRelativeStreams());
  TTIFFReadOptions options;
  options.BaseFromPosition = true;
  options.ParametersOnly = Preview;
  int pages = 0;
  if (!Preview) {
    Bitmap.RemoveAlphaChannel(false, 0);
  }
  ReadTIFFImage(Bitmap, buffered, pages, options, Progress, &Params);
}

void RegisterTIFFCodec() {
  GetGlobalSettings().SetDefTIFF_LZWDECOMPFUNC(&TIFFLZWDecode);
  TVxFormatCodec codec;
  codec.Read = &ReadTIFFStream;
  RegisterFormatCodec(kTIFFFileType, std::move(codec));
}

}  // namespace vx
