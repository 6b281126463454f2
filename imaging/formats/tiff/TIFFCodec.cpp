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

// The TIFF data always starts at the stream's position. Framed streams (a 12-byte "TIFF" block before
// the data) are not read: the I/O object has no switch for them because nothing in the program writes or
// asks for one. Content detection still names such a stream TIFF, and the read then refuses it for its
// missing byte-order mark, so it fails as data we do not read rather than yielding a picture.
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
