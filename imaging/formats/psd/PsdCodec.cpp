// The PSD codec of the I/O object: the transparency of a one-layer file becomes the image's alpha channel.
#include "imaging/formats/psd/PsdCodec.h"

#include <utility>

#include "imaging/formats/io/ImageIO.h"

namespace vx {

namespace {

// The layer's alpha values placed at the layer's position on an image-sized channel, transparent
// wherever the layer does not reach.
void TakeLayerAlpha(TVxBitmap& Bitmap, TPsdLayer& Layer) {
  TVxBitmap& layer = *Layer.Bitmap;
  if (!layer.HasAlphaChannel() || Bitmap.IsEmpty()) {
    return;
  }
  auto alpha = std::make_unique<TVxBitmap>();
  if (!alpha->Allocate(Bitmap.Width(), Bitmap.Height(), vx8g)) {
    return;
  }
  alpha->Fill(0);
  layer.AlphaChannel()->CopyRectTo(*alpha, 0, 0, Layer.PosX, Layer.PosY, layer.Width(), layer.Height());
  Bitmap.SetAlphaChannel(std::move(alpha));
}

void ReadPSDCodec(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                  bool Preview) {
  std::vector<TPsdLayer> layers;
  ReadPSD(Stream, Bitmap, Params, &layers, Params.PSD_LoadLayers(), Progress, Preview);
  if (!Preview && !Progress.IsAborting() && layers.size() == 1 && !Params.GetThumbnail()) {
    TakeLayerAlpha(Bitmap, layers.front());
  }
}

void BeforePSDRead(TImageIO& IO, bool) {
  if (TVxBitmap* bitmap = IO.VxBitmap()) {
    bitmap->RemoveAlphaChannel(false, 0);
  }
}

void WritePSDCodec(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  WritePSD(Stream, Params, Progress, Bitmap);
}

}  // namespace

void RegisterPSDCodec() {
  TVxFormatCodec codec;
  codec.Read = ReadPSDCodec;
  codec.Write = WritePSDCodec;
  codec.BeforeRead = BeforePSDRead;
  RegisterFormatCodec(kPSDFileType, std::move(codec));
}

}  // namespace vx
