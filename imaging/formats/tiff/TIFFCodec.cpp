// The TIFF load and save of the I/O object over the reader and the writer.
#include "imaging/formats/tiff/TIFFCodec.h"

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/tiff/TIFFLZW.h"
#include "imaging/formats/tiff/TIFFReader.h"
#include "imaging/formats/tiff/TIFFWriter.h"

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
  GetGlobalSettings().SetDefTIFF_LZWCOMPFUNC(&TIFFLZWEncode);
  TVxFormatCodec codec;
  codec.Read = &ReadTIFFStream;
  codec.Write = &WriteTIFFStream;
  RegisterFormatCodec(kTIFFFileType, std::move(codec));
}

}  // namespace vx
