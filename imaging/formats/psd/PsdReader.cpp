// PSD reader: header, colour mode data, image resources, layer records and the merged image, every
// length held inside its container and the stream.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/psd/PsdCodec.h"
#include "imaging/formats/psd/PsdFile.h"

namespace vx {

namespace {

using namespace psd;

// Reads inside [.., fEnd) of the stream only; a read that would pass fEnd reads nothing and fails.
class TBoundedReader {
 public:
  TBoundedReader(TStream& Stream, int64_t End) : fStream(Stream), fEnd(End) {}
  int64_t Position() { return fStream.Position(); }
  int64_t Left() { return std::max<int64_t>(fEnd - Position(), 0); }
  bool Bytes(void* Buffer, int64_t Count) {
    if (Count < 0 || Count > Left()) {
      return false;
    }
    return fStream.Read(Buffer, Count) == Count;
  }
  bool U8(uint8_t& v) { return Bytes(&v, 1); }
  bool U16(uint16_t& v) {
    uint8_t b[2];
    if (!Bytes(b, 2)) {
      return false;
    }
    v = GetBE16(b);
    return true;
  }
  bool U32(uint32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) {
      return false;
    }
    v = GetBE32(b);
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) {
      return false;
    }
    v = static_cast<int32_t>(u);
    return true;
  }
  // Moves to Pos when it lies inside the bounds.
  bool SeekTo(int64_t Pos) {
    if (Pos < 0 || Pos > fEnd) {
      return false;
    }
    fStream.SetPosition(Pos);
    return true;
  }
  bool Skip(int64_t Count) { return Count >= 0 && Count <= Left() && SeekTo(Position() + Count); }
  TStream& Stream() { return fStream; }

 private:
  TStream& fStream;
  int64_t fEnd;
};

// The buffer format of a depth and colour mode, and where each channel of the file goes in it.
struct TChannelLayout {
  TVxPixelFormat Format = vxnull;
  int Depth = 0;
  int Mode = 0;
  // Colour channels before the alpha channel (0 for indexed and bitmap images, which have none).
  int ColourChannels = 0;
};

// The depth and colour-mode pairs with a decoder; any other pair is refused before anything is allocated.
struct TLayoutRow {
  int Depth;
  int Mode;
  TVxPixelFormat Format;
  int ColourChannels;
};
constexpr TLayoutRow kLayouts[] = {
    {1, kBitmap, vx1g, 0},      {8, kGrayscale, vx8g, 1}, {8, kMultichannel, vx8g, 1}, {8, kDuotone, vx8g, 1},
    {8, kIndexed, vx8p, 0},     {8, kRGB, vx24RGB, 3},    {8, kCMYK, vxCMYK, 4},       {8, kLab, vxCIELab, 3},
    {16, kGrayscale, vx16g, 1}, {16, kDuotone, vx16g, 1}, {16, kRGB, vx48RGB, 3},      {16, kCMYK, vxCMYK, 4},
    {16, kLab, vxCIELab, 3},
};

bool LayoutFor(int Depth, int Mode, TChannelLayout& Out) {
  for (const TLayoutRow& row : kLayouts) {
    if (row.Depth == Depth && row.Mode == Mode) {
      Out = {row.Format, Depth, Mode, row.ColourChannels};
      return true;
    }
  }
  return false;
}

int64_t RowBytesOf(int64_t Width, int Depth) {
  return (Width * Depth + 7) / 8;
}

// Allocates Image for the layout with every row and (when Alpha) every alpha value cleared.
bool AllocateFor(TVxBitmap& Image, int Width, int Height, const TChannelLayout& Layout) {
  if (!ImagePixelsAllowed(Width, Height) || !Image.Allocate(Width, Height, Layout.Format)) {
    return false;
  }
  const int64_t rowLen = Image.Rowlen();
  for (int y = 0; y < Height; ++y) {
    // Bitmap-mode zeros are black ink, which the buffer stores as set bits.
    std::memset(Image.GetScanLine(y), Layout.Format == vx1g ? 0xFF : 0, static_cast<size_t>(rowLen));
  }
  return true;
}

// Places one decoded row of channel c into row y of Image.
void PlaceRow(TVxBitmap& Image, const TChannelLayout& L, int c, int y, const uint8_t* Row, int Width) {
  const bool wide = L.Depth == 16;
  auto sample8 = [&](int x) { return wide ? Row[2 * static_cast<int64_t>(x)] : Row[x]; };
  const bool isAlpha = L.ColourChannels > 0 && (c == kAlphaChannelId || c == L.ColourChannels);
  if (isAlpha) {
    uint8_t* a = Image.AlphaChannel()->GetScanLine(y);
    for (int x = 0; x < Width; ++x) {
      a[x] = sample8(x);
    }
    return;
  }
  if (c < 0 || (c > 0 && c >= L.ColourChannels)) {
    return;
  }
  uint8_t* out = Image.GetScanLine(y);
  switch (L.Format) {
    case vx1g: {
      const int64_t n = RowBytesOf(Width, 1);
      for (int64_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(~Row[i]);
      }
      break;
    }
    case vx8g:
    case vx8p:
      std::memcpy(out, Row, static_cast<size_t>(Width));
      break;
    case vx16g:
      for (int x = 0; x < Width; ++x) {
        const uint16_t v = GetBE16(Row + 2 * static_cast<int64_t>(x));
        std::memcpy(out + 2 * static_cast<int64_t>(x), &v, 2);
      }
      break;
    case vx48RGB:
      for (int x = 0; x < Width; ++x) {
        const uint16_t v = GetBE16(Row + 2 * static_cast<int64_t>(x));
        std::memcpy(out + 6 * static_cast<int64_t>(x) + 2 * c, &v, 2);
      }
      break;
    case vx24RGB:
      for (int x = 0; x < Width; ++x) {
        out[3 * static_cast<int64_t>(x) + 2 - c] = sample8(x);
      }
      break;
    case vxCMYK:
      for (int x = 0; x < Width; ++x) {
        out[4 * static_cast<int64_t>(x) + c] = sample8(x);
      }
      break;
    case vxCIELab: {
      const uint8_t shift = c == 0 ? 0 : 128;
      for (int x = 0; x < Width; ++x) {
        out[3 * static_cast<int64_t>(x) + c] = static_cast<uint8_t>(sample8(x) - shift);
      }
      break;
    }
    default:
      break;
  }
}

// The rows of one channel, raw or RLE, with their byte counts. False when the data is cut short or the
// compression is one this reader has no decoder for.
class TChannelDecoder {
 public:
  TChannelDecoder(TBoundedReader& In, int Width, int Depth)
      : fIn(In), fRowBytes(RowBytesOf(Width, Depth)), fRow(static_cast<size_t>(fRowBytes)) {}

  // Decodes Height rows with their counts (null for raw rows), calling Put (y, row) for each.
  template <typename PutRow>
  bool Rows(uint16_t Compression, const uint16_t* Counts, int Height, PutRow&& Put) {
    for (int y = 0; y < Height; ++y) {
      if (Compression == kRaw) {
        if (!fIn.Bytes(fRow.data(), fRowBytes)) {
          return false;
        }
      } else {
        const uint16_t n = Counts[y];
        fPacked.resize(n);
        if (!fIn.Bytes(fPacked.data(), n)) {
          return false;
        }
        std::fill(fRow.begin(), fRow.end(), 0);
        UnpackBits(fPacked.data(), n, fRow.data(), fRowBytes);
      }
      Put(y, fRow.data());
    }
    return true;
  }
  int64_t RowBytes() const { return fRowBytes; }

 private:
  TBoundedReader& fIn;
  int64_t fRowBytes;
  std::vector<uint8_t> fRow;
  std::vector<uint8_t> fPacked;
};

// The row byte counts of Count RLE rows of RowBytes each. False when the table or the rows they give
// overrun the stream, or when the rows together could not fill even the image's pixels: a run of two bytes
// gives at most 128, so a file cannot ask for more than 64 times its data to be allocated.
bool ReadCounts(TBoundedReader& In, int64_t Count, int64_t RowBytes, std::vector<uint16_t>& Counts) {
  if (Count < 0 || Count * 2 > In.Left()) {
    return false;
  }
  std::vector<uint8_t> raw(static_cast<size_t>(Count * 2));
  if (!In.Bytes(raw.data(), Count * 2)) {
    return false;
  }
  Counts.resize(static_cast<size_t>(Count));
  int64_t sum = 0;
  for (int64_t i = 0; i < Count; ++i) {
    Counts[static_cast<size_t>(i)] = GetBE16(raw.data() + 2 * i);
    sum += Counts[static_cast<size_t>(i)];
  }
  uint64_t pixels = 0;
  return sum <= In.Left() && ImageBytes(RowBytes, Count, pixels) && pixels <= static_cast<uint64_t>(sum) * 64;
}

struct TReadState {
  TReadState(TStream& S, TIOParamsVals& P, TProgressRec& R, TVxBitmap& T)
      : Stream(S), Params(P), Progress(R), Target(T) {}
  TStream& Stream;
  TIOParamsVals& Params;
  TProgressRec& Progress;
  TVxBitmap& Target;
  TChannelLayout Layout;
  int Width = 0;
  int Height = 0;
  int Channels = 0;
  std::vector<TRGB> Palette;  // 256 entries when the file has one
  int TransparentIndex = -1;
  bool ICCRead = false;
  bool ThumbnailTaken = false;
};

// A Pascal string padded to an even length, as resource names are stored. False when it overruns.
bool SkipResourceName(TBoundedReader& In) {
  uint8_t n = 0;
  if (!In.U8(n)) {
    return false;
  }
  const int64_t total = 1 + int64_t{n};
  return In.Skip(n + (total & 1));
}

void ReadThumbnail(TReadState& S, const uint8_t* Data, int64_t Length) {
  if (Length < kThumbnailHeaderSize) {
    return;
  }
  TVxMemStream jpeg(Data + kThumbnailHeaderSize, Length - kThumbnailHeaderSize);
  auto thumb = std::make_unique<TVxBitmap>();
  TIOParamsVals defaults;
  std::atomic<bool> failed{false};
  TProgressRec rec;
  rec.Aborting = &failed;
  ReadJpegStream(jpeg, *thumb, defaults, rec, JpegLoadOptions(defaults));
  if (failed || thumb->IsEmpty()) {
    return;
  }
  if (S.Params.GetThumbnail()) {
    S.Target.Assign(*thumb);
    S.ThumbnailTaken = true;
  }
  S.Params.SetEXIF_Bitmap(std::move(thumb));
}

void HandleResource(TReadState& S, uint16_t Id, const std::vector<uint8_t>& Data) {
  const int64_t len = static_cast<int64_t>(Data.size());
  switch (Id) {
    case kResolutionInfo:
      if (len >= 16) {
        // Signed 16.16 fixed point, the fraction dropped.
        S.Params.SetDpiX(static_cast<int32_t>(GetBE32(Data.data())) / 65536);
        S.Params.SetDpiY(static_cast<int32_t>(GetBE32(Data.data() + 8)) / 65536);
      }
      break;
    case kIPTC:
      S.Params.IPTC_Info().LoadFromStandardBuffer(Data.data(), Data.size());
      break;
    case kThumbnail:
      ReadThumbnail(S, Data.data(), len);
      break;
    case kICCProfile:
      S.Params.InputICCProfile().LoadFromBuffer(Data.data(), Data.size());
      S.ICCRead = true;
      break;
    case kTransparencyIndex:
      if (len >= 2) {
        S.TransparentIndex = GetBE16(Data.data());
      }
      break;
    case kXMP:
      S.Params.SetXMP_Info(std::string(Data.begin(), Data.end()));
      break;
    default:
      break;
  }
}

// The resource section: a resource whose header or data overruns the section ends it; one without data
// is passed over.
void ReadResources(TReadState& S, TBoundedReader& In, int64_t SectionEnd) {
  TBoundedReader section(In.Stream(), SectionEnd);
  std::vector<uint8_t> data;
  while (section.Left() >= 12) {
    char sig[4];
    uint16_t id = 0;
    uint32_t len = 0;
    if (!section.Bytes(sig, 4) || std::memcmp(sig, "8BIM", 4) != 0 || !section.U16(id) ||
        !SkipResourceName(section) || !section.U32(len) || len > section.Left()) {
      return;
    }
    data.resize(len);
    if (!section.Bytes(data.data(), len)) {
      return;
    }
    if (len > 0) {
      HandleResource(S, id, data);
    }
    if ((len & 1) != 0 && !section.Skip(1)) {
      return;
    }
  }
}

struct TLayerChannel {
  int16_t Id = 0;
  int64_t Length = 0;
};

struct TLayerRecord {
  int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  std::vector<TLayerChannel> Channels;
  uint8_t Opacity = 255;
  uint8_t Clipping = 0;
  uint8_t Flags = 0;
  int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
  std::string Name;
};

// Width or height of a rectangle in 64 bits; negative when the rectangle is inverted.
int64_t Span(int32_t a, int32_t b) {
  return int64_t{b} - a;
}

bool ReadLayerRecord(TBoundedReader& In, TLayerRecord& R) {
  uint16_t channels = 0;
  if (!In.I32(R.Top) || !In.I32(R.Left) || !In.I32(R.Bottom) || !In.I32(R.Right) || !In.U16(channels) ||
      int64_t{channels} * 6 > In.Left()) {
    return false;
  }
  R.Channels.resize(channels);
  for (TLayerChannel& ch : R.Channels) {
    uint16_t id = 0;
    uint32_t len = 0;
    if (!In.U16(id) || !In.U32(len)) {
      return false;
    }
    ch.Id = static_cast<int16_t>(id);
    ch.Length = len;
  }
  uint8_t blend[8];
  uint8_t filler = 0;
  uint32_t extra = 0;
  if (!In.Bytes(blend, 8) || !In.U8(R.Opacity) || !In.U8(R.Clipping) || !In.U8(R.Flags) || !In.U8(filler) ||
      !In.U32(extra) || extra > In.Left()) {
    return false;
  }
  const int64_t extraEnd = In.Position() + extra;
  TBoundedReader ex(In.Stream(), extraEnd);
  uint32_t maskLen = 0;
  if (!ex.U32(maskLen) || maskLen > ex.Left()) {
    return false;
  }
  const int64_t maskEnd = ex.Position() + maskLen;
  if (maskLen >= 16) {
    if (!ex.I32(R.MaskTop) || !ex.I32(R.MaskLeft) || !ex.I32(R.MaskBottom) || !ex.I32(R.MaskRight)) {
      return false;
    }
  }
  uint32_t blendLen = 0;
  if (!ex.SeekTo(maskEnd) || !ex.U32(blendLen) || !ex.Skip(blendLen)) {
    return false;
  }
  uint8_t nameLen = 0;
  if (ex.U8(nameLen)) {
    R.Name.resize(nameLen);
    if (!ex.Bytes(R.Name.data(), nameLen)) {
      R.Name.clear();
    }
  }
  // The additional information blocks that follow are not needed.
  return In.SeekTo(extraEnd);
}

// Decodes one channel of a layer from its own data block into Image (allocated on first use).
bool ReadLayerChannel(TReadState& S, TBoundedReader& In, const TChannelLayout& Layout, TVxBitmap& Image,
                      int Width, int Height, int16_t Id) {
  uint16_t compression = 0;
  // A layer past the per-image limits is passed over; the merged image may still be read.
  if (!ImagePixelsAllowed(Width, Height) || !In.U16(compression) ||
      (compression != kRaw && compression != kRLE)) {
    return false;
  }
  std::vector<uint16_t> counts;
  if (compression == kRLE && !ReadCounts(In, Height, RowBytesOf(Width, Layout.Depth), counts)) {
    return false;
  }
  if (compression == kRaw) {
    uint64_t need = 0;
    if (!ImageBytes(RowBytesOf(Width, Layout.Depth), Height, need) ||
        need > static_cast<uint64_t>(In.Left())) {
      return false;
    }
  }
  if (Image.IsEmpty() && !AllocateFor(Image, Width, Height, Layout)) {
    S.Progress.SetAborting();
    return false;
  }
  TChannelDecoder dec(In, Width, Layout.Depth);
  return dec.Rows(compression, counts.data(), Height,
                  [&](int y, const uint8_t* row) { PlaceRow(Image, Layout, Id, y, row, Width); });
}

// The layer and mask section, from after its length to SectionEnd.
void ReadLayers(TReadState& S, TBoundedReader& In, int64_t SectionEnd, std::vector<TPsdLayer>* Layers,
                bool LoadLayers) {
  TBoundedReader section(In.Stream(), SectionEnd);
  uint32_t infoLen = 0;
  uint16_t rawCount = 0;
  if (Layers == nullptr || !section.U32(infoLen) || infoLen > section.Left()) {
    return;
  }
  const int64_t infoEnd = section.Position() + infoLen;
  TBoundedReader info(In.Stream(), infoEnd);
  if (!info.U16(rawCount)) {
    return;
  }
  const int count = std::abs(static_cast<int>(static_cast<int16_t>(rawCount)));
  if (count == 0 || (count >= 2 && !LoadLayers)) {
    return;
  }
  std::vector<TLayerRecord> records(static_cast<size_t>(count));
  for (TLayerRecord& r : records) {
    if (!ReadLayerRecord(info, r)) {
      return;
    }
  }
  // Channel data that overruns the layer info ends the section; the layers read whole before it stay.
  std::vector<TPsdLayer> read;
  bool overrun = false;
  for (int i = 0; i < count && !overrun && !S.Progress.IsAborting(); ++i) {
    const TLayerRecord& r = records[static_cast<size_t>(i)];
    TPsdLayer layer;
    layer.Bitmap = std::make_unique<TVxBitmap>();
    layer.PosX = r.Left;
    layer.PosY = r.Top;
    layer.Opacity = r.Opacity / 255.0;
    layer.Name = r.Name;
    layer.Visible = (r.Flags & 2) == 0;
    layer.Cropped = r.Clipping == 0;
    TPsdLayer mask;
    const int64_t w = Span(r.Left, r.Right);
    const int64_t h = Span(r.Top, r.Bottom);
    bool usable = true;
    for (const TLayerChannel& ch : r.Channels) {
      const int64_t start = info.Position();
      if (ch.Length > info.Left()) {
        overrun = true;
        break;
      }
      TBoundedReader data(In.Stream(), start + ch.Length);
      if (ch.Id == kUserMaskId) {
        const int64_t mw = Span(r.MaskLeft, r.MaskRight);
        const int64_t mh = Span(r.MaskTop, r.MaskBottom);
        if (ImagePixelsAllowed(mw, mh) && mw <= INT_MAX && mh <= INT_MAX) {
          TChannelLayout grey;
          LayoutFor(8, kGrayscale, grey);
          mask.Bitmap = std::make_unique<TVxBitmap>();
          mask.IsMask = true;
          mask.Visible = false;
          mask.PosX = r.MaskLeft;
          mask.PosY = r.MaskTop;
          if (!ReadLayerChannel(S, data, grey, *mask.Bitmap, static_cast<int>(mw), static_cast<int>(mh), 0)) {
            mask.Bitmap.reset();
          }
        }
      } else if (w > 0 && h > 0 && w <= INT_MAX && h <= INT_MAX && usable) {
        // A channel in a compression without a decoder leaves the layer without usable pixels.
        usable = ReadLayerChannel(S, data, S.Layout, *layer.Bitmap, static_cast<int>(w), static_cast<int>(h),
                                  ch.Id);
      }
      info.SeekTo(start + ch.Length);
    }
    if (overrun) {
      break;
    }
    if (!usable) {
      layer.Bitmap->FreeImage();
    }
    read.push_back(std::move(layer));
    if (mask.Bitmap) {
      read.push_back(std::move(mask));
    }
    S.Progress.Report(static_cast<int>(Trunc(double(i) / count * 100)));
  }
  // Layers without pixels go, each with the mask that follows it.
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i].IsMask) {
      continue;
    }
    if (read[i].Bitmap->IsEmpty()) {
      if (i + 1 < read.size() && read[i + 1].IsMask) {
        ++i;
      }
      continue;
    }
    Layers->push_back(std::move(read[i]));
    if (i + 1 < read.size() && read[i + 1].IsMask) {
      Layers->push_back(std::move(read[++i]));
    }
  }
}

// The merged image at the position the image data starts.
void ReadComposite(TReadState& S, TBoundedReader& In, TVxBitmap& Image) {
  uint16_t compression = 0;
  if (!In.U16(compression) || (compression != kRaw && compression != kRLE)) {
    S.Progress.SetAborting();
    return;
  }
  const int64_t rows = int64_t{S.Channels} * S.Height;
  std::vector<uint16_t> counts;
  if (compression == kRLE) {
    if (!ReadCounts(In, rows, RowBytesOf(S.Width, S.Layout.Depth), counts)) {
      S.Progress.SetAborting();
      return;
    }
  } else {
    uint64_t need = 0;
    if (!ImageBytes(RowBytesOf(S.Width, S.Layout.Depth), rows, need) ||
        need > static_cast<uint64_t>(In.Left())) {
      S.Progress.SetAborting();
      return;
    }
  }
  Image.RemoveAlphaChannel(false, 0);
  if (!AllocateFor(Image, S.Width, S.Height, S.Layout)) {
    S.Progress.SetAborting();
    return;
  }
  if (S.Layout.Format == vx8p) {
    for (int i = 0; i < 256 && !S.Palette.empty(); ++i) {
      Image.SetPalette(i, S.Palette[static_cast<size_t>(i)]);
    }
  }
  TChannelDecoder dec(In, S.Width, S.Layout.Depth);
  for (int c = 0; c < S.Channels && !S.Progress.IsAborting(); ++c) {
    const uint16_t* channelCounts = counts.empty() ? nullptr : counts.data() + int64_t{c} * S.Height;
    if (!dec.Rows(compression, channelCounts, S.Height,
                  [&](int y, const uint8_t* row) { PlaceRow(Image, S.Layout, c, y, row, S.Width); })) {
      S.Progress.SetAborting();
      return;
    }
  }
  if (S.Layout.Format == vx8p && S.TransparentIndex >= 0) {
    TVxBitmap* alpha = Image.AlphaChannel();
    for (int y = 0; y < S.Height; ++y) {
      const uint8_t* idx = Image.GetScanLine(y);
      uint8_t* a = alpha->GetScanLine(y);
      for (int x = 0; x < S.Width; ++x) {
        a[x] = idx[x] == S.TransparentIndex ? 0 : 255;
      }
    }
  }
}

void ToRGB(TReadState& S, TVxBitmap& Image) {
  if (Image.IsEmpty() || Image.PixelFormat() == vx1g || Image.PixelFormat() == vx24RGB) {
    return;
  }
  TVxICC& input = S.Params.InputICCProfile();
  if (S.ICCRead && GetGlobalSettings().EnableCMS() && input.IsValid() && !input.IsApplied() &&
      S.Params.OutputICCProfile().IsValid() &&
      input.ConvertBitmap(Image, vx24RGB, S.Params.OutputICCProfile())) {
    return;
  }
  Image.SetPixelFormat(vx24RGB);
}

}  // namespace

int64_t psd::UnpackBits(const uint8_t* Src, int64_t SrcLen, uint8_t* Dest, int64_t DestLen) {
  int64_t in = 0;
  int64_t out = 0;
  while (in < SrcLen && out < DestLen) {
    const auto n = static_cast<int8_t>(Src[in++]);
    if (n >= 0) {
      const int64_t count = std::min<int64_t>({int64_t{n} + 1, SrcLen - in, DestLen - out});
      std::memcpy(Dest + out, Src + in, static_cast<size_t>(count));
      in += int64_t{n} + 1;
      out += count;
    } else if (n != -128) {
      if (in >= SrcLen) {
        break;
      }
      const int64_t count = std::min<int64_t>(1 - int64_t{n}, DestLen - out);
      std::memset(Dest + out, Src[in++], static_cast<size_t>(count));
      out += count;
    }
  }
  return out;
}

void ReadPSD(TStream& Stream, TVxBitmap& Bitmap, TIOParamsVals& Params, std::vector<TPsdLayer>* Layers,
             bool LoadLayers, TProgressRec& Progress, bool ParamsOnly) {
  Progress.Report(0);
  TBoundedReader in(Stream, Stream.Size());
  uint8_t head[kHeaderSize];
  if (!in.Bytes(head, kHeaderSize) || std::memcmp(head, "8BPS", 4) != 0) {
    Progress.SetAborting();
    return;
  }
  const uint16_t version = GetBE16(head + 4);
  const uint16_t channels = GetBE16(head + 12);
  const uint32_t height = GetBE32(head + 14);
  const uint32_t width = GetBE32(head + 18);
  const uint16_t depth = GetBE16(head + 22);
  const uint16_t mode = GetBE16(head + 24);
  TChannelLayout layout;
  if (version != 1 || channels < 1 || channels > kMaxChannels || !LayoutFor(depth, mode, layout) ||
      width > INT_MAX || height > INT_MAX || !ImagePixelsAllowed(width, height)) {
    Progress.SetAborting();
    return;
  }

  // A platform bitmap takes the decoded image at the end, in one copy.
  TVxBitmap temporary;
  TVxBitmap& image = Bitmap.Location() == vxTBitmap ? temporary : Bitmap;
  TReadState S(Stream, Params, Progress, image);
  S.Layout = layout;
  S.Width = static_cast<int>(width);
  S.Height = static_cast<int>(height);
  S.Channels = channels;

  Params.SetImageCount(1);
  Params.SetWidth(S.Width);
  Params.SetOriginalWidth(S.Width);
  Params.SetHeight(S.Height);
  Params.SetOriginalHeight(S.Height);
  Params.SetBitsPerSample(depth);
  Params.SetSamplesPerPixel(channels);
  Params.SetDpiX(96);
  Params.SetDpiY(96);

  uint32_t modeLen = 0;
  if (!in.U32(modeLen) || modeLen > in.Left()) {
    Progress.SetAborting();
    return;
  }
  if (modeLen == kPaletteSize) {
    uint8_t pal[kPaletteSize];
    in.Bytes(pal, kPaletteSize);
    S.Palette.resize(256);
    for (int i = 0; i < 256; ++i) {
      S.Palette[static_cast<size_t>(i)] = TRGB{pal[512 + i], pal[256 + i], pal[i]};
    }
  } else {
    in.Skip(modeLen);
  }

  uint32_t resLen = 0;
  if (!in.U32(resLen) || resLen > in.Left()) {
    Progress.SetAborting();
    return;
  }
  const int64_t resEnd = in.Position() + resLen;
  ReadResources(S, in, resEnd);
  in.SeekTo(resEnd);
  if (ParamsOnly) {
    return;
  }

  uint32_t layerLen = 0;
  if (!in.U32(layerLen) || layerLen > in.Left()) {
    Progress.SetAborting();
    return;
  }
  const int64_t layerEnd = in.Position() + layerLen;
  if (layerLen > 0 && !S.ThumbnailTaken) {
    ReadLayers(S, in, layerEnd, Layers, LoadLayers);
  }
  in.SeekTo(layerEnd);

  const bool haveLayers = LoadLayers && Layers != nullptr && !Layers->empty();
  if (!haveLayers && !S.ThumbnailTaken && !Progress.IsAborting()) {
    ReadComposite(S, in, image);
  }

  if (!Params.IsNativePixelFormat() && !S.ThumbnailTaken) {
    if (Layers != nullptr) {
      for (TPsdLayer& layer : *Layers) {
        if (!layer.IsMask) {
          ToRGB(S, *layer.Bitmap);
        }
      }
    }
    ToRGB(S, image);
  }
  if (&image == &temporary && !temporary.IsEmpty()) {
    Bitmap.Assign(temporary);
  }
}

}  // namespace vx
