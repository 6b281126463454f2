// The PNG codec of the I/O object: the background colour around a load, the alpha mask of a save.
#include "imaging/formats/png/PngCodec.h"

#include <memory>

#include "imaging/buffer/SystemColors.h"
#include "imaging/formats/io/ImageIO.h"

namespace vx {

namespace {

TColor RGBToColor(TRGB c) {
  return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
}

}  // namespace

bool RegisterPNGCodec() {
  TVxFormatCodec codec;
  codec.Read = [](TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                  bool Preview) { ReadPNGStream(Stream, Bitmap, Params, Preview, Progress); };
  codec.Write = [](TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
    std::unique_ptr<TVxMask> mask;
    if (Bitmap.HasAlphaChannel()) {
      mask = std::make_unique<TVxMask>();
      Bitmap.AlphaChannel()->CopyToTVxMask(*mask);
    }
    WritePNGStream(Stream, Bitmap, Params, mask.get(), Progress);
  };
  codec.BeforeRead = [](TImageIO& IO, bool FromFile) {
    // A file load starts from the view's background, so a PNG without bKGD keeps it.
    if (FromFile) {
      IO.Params().SetPNG_Background(ColorToTRGB(IO.Background()));
    }
    // The previous image's transparency must not outlive it; the new file brings its own.
    if (TVxBitmap* bitmap = IO.VxBitmap()) {
      bitmap->RemoveAlphaChannel(false, 0);
    }
  };
  codec.AfterRead = [](TImageIO& IO, bool) { IO.SetBackground(RGBToColor(IO.Params().PNG_Background())); };
  return RegisterFormatCodec(kPNGFileType, std::move(codec));
}

}  // namespace vx
