// GIF writer: one frame with a global colour table from the quantiser, its graphic control and comments.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceQuantizer.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FormatRoutines.h"
#include "imaging/formats/common/StreamRoutines.h"
#include "imaging/formats/gif/GifCodec.h"
#include "imaging/formats/gif/GifFile.h"

namespace vx {

namespace {

// Passes writes on and remembers a short one, so the encoder's writes are checked like the rest.
class TCheckedWrites : public TStream {
 public:
  TCheckedWrites(TStream& Target, bool& Failed) : fTarget(Target), fFailed(Failed) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fTarget.Read(Buffer, Count); }
  // Every write is handed to WriteChecked together with the shared flag and reported as complete
  // whatever happened. The writer reads the flag itself, once after the descriptor and once after
  // the trailer.
  int64_t Write(const void* Buffer, int64_t Count) override {
    WriteChecked(fTarget, fFailed, Buffer, Count);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return fTarget.Seek(Offset, Origin); }
  int64_t Size() override { return fTarget.Size(); }

 private:
  TStream& fTarget;
  bool& fFailed;
};

}  // namespace

// The pixels are turned into one index byte each, and the header, global table, graphic control
// and image descriptor are written. The indices then go to the encoder taken from Params, followed
// by one comment extension and the trailer. Failure is reported only by setting the abort flag in
// Progress.
void WriteGIFStream(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  Progress.Report(0);
  if (Progress.IsAborting()) {
    return;
  }
  // GIF stores both dimensions in 16 bits.
  if (Bitmap.IsEmpty() || Bitmap.Width() > 0xFFFF || Bitmap.Height() > 0xFFFF) {
    Progress.SetAborting();
    return;
  }
  bool failed = false;
  TCheckedWrites out(Stream, failed);
  const bool hasAlpha = Bitmap.HasAlphaChannel();
  // For example, BitsPerSample 0 gives depth 1 and BitsPerSample 12 gives depth 8.
  int depth = std::clamp<int>(Params.BitsPerSample(), 1, 8);
  // At one bit an alpha channel would take the white entry for transparency: a second bit keeps both.
  if (depth == 1 && hasAlpha) {
    depth = 2;
  }
  TVxBitmap* src = &Bitmap;
  std::unique_ptr<TVxBitmap> converted;
  // The table always has 1 << depth entries, for example 16 at depth 4.
  std::vector<TRGB> palette(size_t{1} << depth, TRGB{0, 0, 0});
  bool oneBit = false;
  // This tests the unclamped value, so 0 also takes the one-bit path. With alpha the depth may
  // already be 2 here.
  if (Params.BitsPerSample() <= 1) {
    oneBit = true;
    palette[1] = TRGB{255, 255, 255};
    if (Bitmap.PixelFormat() != vx1g) {
      TRGB c0{};
      TRGB c1{};
      // When this yields a bitmap, its two colours become entries 0 and 1. Otherwise a plain 1-bit
      // copy is used with the black and white entries set above.
      converted = TwoColorTo1Bit(Bitmap, c0, c1);
      if (converted) {
        palette[0] = c0;
        palette[1] = c1;
      } else {
        converted = CopyInPixelFormat(Bitmap, vx1g);
      }
      src = converted.get();
    }
  } else if (Bitmap.PixelFormat() != vx24RGB && Bitmap.PixelFormat() != vx8p) {
    converted = CopyInPixelFormat(Bitmap, vx24RGB);
    src = converted.get();
  }
  // Either conversion may fail and return null.
  if (src == nullptr) {
    Progress.SetAborting();
    return;
  }
  const int width = src->Width();
  const int height = src->Height();
  // With alpha, the last table entry is kept back for transparency. At depth 8, for example, 255
  // colours are quantised and index 255 marks transparent pixels. The transparency flag is also
  // forced on, so the control block announces it.
  int colors = 1 << depth;
  if (hasAlpha) {
    --colors;
    Params.SetGIF_FlagTranspColor(true);
  }
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // One index byte per pixel is needed; a failed allocation ends the save.
  std::unique_ptr<uint8_t[]> indices = TryGetMem(pixels);
  if (!indices) {
    Progress.SetAborting();
    return;
  }
  std::unique_ptr<TVxQuantizer> quantizer;
  if (!oneBit) {
    // The quantiser fills only the first colors entries of palette.
    quantizer = std::make_unique<TVxQuantizer>(*src, colors, std::span<TRGB>(palette.data(), colors));
  }
  TVxBitmap* alpha = hasAlpha ? Bitmap.AlphaChannel() : nullptr;
  const uint8_t reserved = static_cast<uint8_t>(colors);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src->GetScanLine(y);
    const uint8_t* a = alpha != nullptr ? alpha->GetScanLine(y) : nullptr;
    uint8_t* dst = indices.get() + static_cast<int64_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      // Any pixel that is not fully opaque gets the reserved index.
      if (a != nullptr && a[x] != 255) {
        dst[x] = reserved;
      } else if (oneBit) {
        dst[x] = Get1BitPixel(row, x) != 0 ? 1 : 0;
      } else if (src->PixelFormat() == vx8p) {
        // A palette index that fits below colors is kept as it is. A larger one, for example 255
        // when only 255 colours are allowed, is mapped again through the quantiser by its palette
        // colour.
        const uint8_t index = row[x];
        dst[x] =
            index < colors ? index : static_cast<uint8_t>(quantizer->GetRGBIndex(src->GetPalette(index)));
      } else {
        TRGB c;
        std::memcpy(&c, row + 3 * static_cast<int64_t>(x), 3);
        dst[x] = static_cast<uint8_t>(quantizer->GetRGBIndex(c));
      }
    }
  }
  Progress.Report(30);
  if (Progress.IsAborting()) {
    return;
  }
  const bool trueColor = src->PixelFormat() == vx24RGB;
  // Maps a colour from Params (background, transparent colour) to a table index. It uses the
  // quantiser for true-colour sources, otherwise the nearest of the first colors entries.
  auto indexOf = [&](TRGB c) {
    return static_cast<uint8_t>(trueColor && quantizer ? quantizer->GetRGBIndex(c)
                                                       : NearestPaletteIndex(palette.data(), colors, c));
  };

  // The logical screen holds the whole frame at its position; a position that would carry the frame past
  // the largest screen moves it back inside.
  const int left = std::clamp(Params.GIF_XPos(), 0, 0xFFFF - width);
  const int top = std::clamp(Params.GIF_YPos(), 0, 0xFFFF - height);
  uint8_t header[gif::kHeaderSize] = {};
  std::string version = Params.GIF_Version();
  version.resize(6, ' ');
  std::memcpy(header, version.data(), 6);
  // The screen reaches to the frame's far edge: XPos 100 with width 200 gives a screen 300 wide.
  PutLE16(header + 6, static_cast<uint16_t>(left + width));
  PutLE16(header + 8, static_cast<uint16_t>(top + height));
  // The top bit marks a global table, and the colour resolution and table size are both depth - 1.
  // Depth 8 gives 0xF7.
  header[10] = static_cast<uint8_t>(0x80 | (depth - 1) << 4 | (depth - 1));
  header[11] = indexOf(Params.GIF_Background());
  out.Write(header, sizeof header);
  // Entries from colors on, including the reserved one, stay zero.
  std::vector<uint8_t> table(palette.size() * 3, 0);
  for (int i = 0; i < colors; ++i) {
    table[3 * i] = palette[i].r;
    table[3 * i + 1] = palette[i].g;
    table[3 * i + 2] = palette[i].b;
  }
  out.Write(table.data(), static_cast<int64_t>(table.size()));

  // Block size 4, then the flags (bit 0 transparency, disposal in bits 2 to 4), the little-endian
  // delay, the transparent index and the terminator.
  const uint8_t control[8] = {gif::kExtension,
                              gif::kGraphicControl,
                              4,
                              static_cast<uint8_t>((Params.GIF_FlagTranspColor() ? 1 : 0) |
                                                   (static_cast<int>(Params.GIF_Action()) & 7) << 2),
                              static_cast<uint8_t>(Params.GIF_DelayTime()),
                              static_cast<uint8_t>(Params.GIF_DelayTime() >> 8),
                              hasAlpha ? reserved : indexOf(Params.GIF_TranspColor()),
                              0};
  out.Write(control, sizeof control);
  // Separator, position, size, and bit 6 for interlacing; no local table follows.
  uint8_t desc[10] = {gif::kImageDescriptor};
  PutLE16(desc + 1, static_cast<uint16_t>(left));
  PutLE16(desc + 3, static_cast<uint16_t>(top));
  PutLE16(desc + 5, static_cast<uint16_t>(width));
  PutLE16(desc + 7, static_cast<uint16_t>(height));
  desc[9] = Params.GIF_Interlaced() ? 0x40 : 0;
  out.Write(desc, sizeof desc);

  Progress.Report(70);
  // Short header writes stop the save before the encoder runs.
  if (failed) {
    Progress.SetAborting();
  }
  if (Progress.IsAborting()) {
    return;
  }
  // The LZW encoder comes from Params; without one the save fails.
  const TGIFLZWCompFunc encode = Params.GIF_LZWCompFunc();
  if (encode == nullptr) {
    Progress.SetAborting();
    return;
  }
  // The encoder writes through out, so its short writes also set failed.
  encode(out, height, width, Params.GIF_Interlaced(), indices.get(), depth);

  // One sub-block holds 255 bytes: longer lines go on in further sub-blocks.
  const uint8_t comment[2] = {gif::kExtension, gif::kComment};
  // The comment extension is written even when there are no comment lines.
  out.Write(comment, 2);
  for (const std::string& line : Params.GIF_Comments()) {
    for (size_t at = 0; at < line.size(); at += 255) {
      const auto n = static_cast<uint8_t>(std::min<size_t>(255, line.size() - at));
      out.Write(&n, 1);
      out.Write(line.data() + at, n);
    }
  }
  // The zero ends the comment's sub-blocks; the trailer follows.
  const uint8_t end[2] = {0, gif::kTrailer};
  out.Write(end, 2);
  // Catches short writes from the encoder and the comment.
  if (failed) {
    Progress.SetAborting();
  }
  Progress.Report(100);
}

}  // namespace vx
