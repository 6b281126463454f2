// PSD writer: one merged image in RLE channels with the resolution, transparency index, IPTC, ICC,
// thumbnail and XMP resources.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/psd/PsdCodec.h"
#include "imaging/formats/psd/PsdFile.h"

namespace vx {

namespace {

using namespace psd;

// Maps a pixel format to the PSD colour mode written in the header; any other format returns
// false, and WritePSD then aborts before writing a byte.
bool ModeOf(TVxPixelFormat Format, uint16_t& Mode) {
  switch (Format) {
    case vx1g:
      Mode = kBitmap;
      return true;
    case vx8g:
    case vx16g:
      Mode = kGrayscale;
      return true;
    case vx8p:
      Mode = kIndexed;
      return true;
    case vx24RGB:
    case vx48RGB:
    case vx32RGB:
      Mode = kRGB;
      return true;
    case vxCMYK:
      Mode = kCMYK;
      return true;
    case vxCIELab:
      Mode = kLab;
      return true;
    default:
      return false;
  }
}

// Big-endian, as every PSD field is stored: 0x1234 appends 0x12 then 0x34.
void Put16(std::vector<uint8_t>& Out, uint16_t v) {
  Out.push_back(static_cast<uint8_t>(v >> 8));
  Out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& Out, uint32_t v) {
  Put16(Out, static_cast<uint16_t>(v >> 16));
  Put16(Out, static_cast<uint16_t>(v));
}

// "8BIM", the id, an empty name, the length, the data and a pad byte when the length is odd.
void PutResource(std::vector<uint8_t>& Out, uint16_t Id, const uint8_t* Data, size_t Length) {
  for (char c : {'8', 'B', 'I', 'M'}) {
    Out.push_back(static_cast<uint8_t>(c));
  }
  Put16(Out, Id);
  // The empty name is a zero length byte plus one pad byte that keeps it even, hence a single
  // 16-bit zero.
  Put16(Out, 0);
  // The length keeps the unpadded size: Length 3 writes 3 here, then three data bytes and a pad
  // byte.
  Put32(Out, static_cast<uint32_t>(Length));
  Out.insert(Out.end(), Data, Data + Length);
  if ((Length & 1) != 0) {
    Out.push_back(0);
  }
}

// 16.16 fixed point of a resolution, clamped to what the signed field holds.
uint32_t FixedDpi(int32_t Dpi) {
  // Widened before multiplying so the product cannot overflow: 72 dpi gives 72 * 65536 =
  // 0x00480000, anything above 32767 becomes INT32_MAX and a negative value becomes 0.
  const int64_t v = std::clamp<int64_t>(int64_t{Dpi} * 65536, 0, INT32_MAX);
  return static_cast<uint32_t>(v);
}

// Builds the thumbnail resource body, a 28-byte header and then the JPEG stream of a 24-bit copy
// of Source; an empty result on any failure makes Resources leave the resource out.
std::vector<uint8_t> Thumbnail(TVxBitmap& Source) {
  TVxBitmap rgb;
  rgb.Assign(Source);
  if (rgb.PixelFormat() != vx24RGB && !rgb.SetPixelFormat(vx24RGB)) {
    return {};
  }
  TMemoryStream jpeg;
  TIOParamsVals defaults;
  std::atomic<bool> failed{false};
  TProgressRec rec;
  // The JPEG writer signals failure by raising this flag, which is tested right after the call.
  rec.Aborting = &failed;
  WriteJpegStream(jpeg, rgb, defaults, rec);
  if (failed || jpeg.Size() <= 0 || jpeg.Size() > INT32_MAX) {
    return {};
  }
  const uint32_t w = static_cast<uint32_t>(rgb.Width());
  const uint32_t h = static_cast<uint32_t>(rgb.Height());
  std::vector<uint8_t> out;
  // Header fields in order: format, width, height, row bytes, total bytes, JPEG size, bits per
  // pixel and planes; a 160 x 120 image gives 480 row bytes and 57600 in total.
  Put32(out, 1);
  Put32(out, w);
  Put32(out, h);
  Put32(out, w * 3);
  Put32(out, static_cast<uint32_t>(uint64_t{w} * h * 3));
  Put32(out, static_cast<uint32_t>(jpeg.Size()));
  Put16(out, 24);
  Put16(out, 1);
  out.insert(out.end(), jpeg.Memory(), jpeg.Memory() + jpeg.Size());
  return out;
}

// Only the resolution resource is written in every case; the others are added only when Params or
// the bitmap hold data for them.
std::vector<uint8_t> Resources(TVxBitmap& Bitmap, TIOParamsVals& Params) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> data;
  Put32(data, FixedDpi(Params.DpiX()));
  Put16(data, 1);
  Put16(data, 1);
  Put32(data, FixedDpi(Params.DpiY()));
  Put16(data, 1);
  Put16(data, 1);
  PutResource(out, kResolutionInfo, data.data(), data.size());
  if (Bitmap.PixelFormat() == vx8p) {
    // A big-endian 16-bit 255, naming palette entry 255 as the transparent one.
    const uint8_t index[2] = {0, 255};
    PutResource(out, kTransparencyIndex, index, 2);
  }
  data.clear();
  if (Params.IPTC_Info().Count() > 0 && Params.IPTC_Info().SaveToStandardBuffer(data, false) &&
      !data.empty()) {
    PutResource(out, kIPTC, data.data(), data.size());
  }
  TVxICC& icc = Params.InputICCProfile();
  if (icc.RawLength() > 0) {
    PutResource(out, kICCProfile, icc.Raw(), icc.RawLength());
  }
  if (TVxBitmap* thumb = Params.EXIF_Bitmap(); thumb != nullptr && !thumb->IsEmpty()) {
    data = Thumbnail(*thumb);
    if (!data.empty()) {
      PutResource(out, kThumbnail, data.data(), data.size());
    }
  }
  const std::string& xmp = Params.XMP_Info();
  if (!xmp.empty()) {
    PutResource(out, kXMP, reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size());
  }
  return out;
}

// The bytes of channel c of a scan line as the file stores them.
void GatherChannel(const uint8_t* Line, TVxPixelFormat Format, int Channels, int c, int Width,
                   std::vector<uint8_t>& Out) {
  const int64_t w = Width;
  switch (Format) {
    // Each of the (Width + 7) / 8 packed bytes is inverted; Width 10 gives 2 bytes.
    case vx1g: {
      const int64_t n = (w + 7) / 8;
      Out.resize(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        Out[static_cast<size_t>(i)] = static_cast<uint8_t>(~Line[i]);
      }
      ClearPaddingBits(Out.data(), w);
      return;
    }
    case vx16g:
    case vx48RGB:
      Out.resize(static_cast<size_t>(w * 2));
      for (int64_t x = 0; x < w; ++x) {
        uint16_t v = 0;
        // memcpy reads the sample in memory order without an unaligned load, and it is stored
        // big-endian; for vx48RGB, c = 1 and x = 2 read bytes 14 and 15.
        std::memcpy(&v, Line + (x * Channels + c) * 2, 2);
        PutBE16(Out.data() + 2 * x, v);
      }
      return;
    default:
      break;
  }
  // Blue-first pixels keep red as the file's first channel; the fourth byte of vx32RGB is its alpha.
  const bool blueFirst = Format == vx24RGB || Format == vx32RGB;
  // For vx24RGB, file channel 0 takes byte 2 and channel 2 takes byte 0; channel 3 of vx32RGB
  // keeps byte 3.
  const int byte = blueFirst && c < 3 ? 2 - c : c;
  // Lab channels after the first are shifted by 128 with 8-bit wraparound, so a stored 0xF0 is
  // written as 0x70.
  const uint8_t add = Format == vxCIELab && c > 0 ? 128 : 0;
  Out.resize(static_cast<size_t>(w));
  for (int64_t x = 0; x < w; ++x) {
    Out[static_cast<size_t>(x)] = static_cast<uint8_t>(Line[x * Channels + byte] + add);
  }
}

}  // namespace

// A run of 4 to 128 equal bytes becomes the header 1 - run followed by the byte; all other bytes
// gather into literal packets of up to 128 bytes with the header count - 1.
void psd::PackBitsEncode(const uint8_t* Row, int64_t Length, std::vector<uint8_t>& Out) {
  int64_t literalStart = 0;
  int64_t literals = 0;
  auto flush = [&] {
    if (literals > 0) {
      Out.push_back(static_cast<uint8_t>(literals - 1));
      Out.insert(Out.end(), Row + literalStart, Row + literalStart + literals);
      literals = 0;
    }
  };
  int64_t p = 0;
  while (p < Length) {
    int64_t run = 1;
    while (run < 128 && p + run < Length && Row[p + run] == Row[p]) {
      ++run;
    }
    // Runs of 2 or 3 are not packed: only the first byte joins the literal and the rest are
    // scanned again, so AAB becomes a single literal packet of three bytes.
    if (run >= 4) {
      flush();
      Out.push_back(static_cast<uint8_t>(1 - run));
      Out.push_back(Row[p]);
      p += run;
      continue;
    }
    if (literals == 128) {
      flush();
    }
    if (literals == 0) {
      literalStart = p;
    }
    ++literals;
    ++p;
  }
  flush();
}

// Any unsupported bitmap or short write raises the abort flag and stops, leaving what was already
// written in Stream.
void WritePSD(TStream& Stream, TIOParamsVals& Params, TProgressRec& Progress, TVxBitmap& Bitmap) {
  const TVxPixelFormat format = Bitmap.PixelFormat();
  uint16_t mode = 0;
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  if (!ModeOf(format, mode) || width < 1 || height < 1 || width > kMaxWriteSide || height > kMaxWriteSide) {
    Progress.SetAborting();
    return;
  }
  const int channels = Bitmap.ChannelCount();
  // vx24RGB gives 24 / 3 = depth 8; vx32RGB writes four channels, the fourth being alpha.
  const int depth = Bitmap.BitCount() / channels;

  std::vector<uint8_t> head;
  for (char c : {'8', 'B', 'P', 'S'}) {
    head.push_back(static_cast<uint8_t>(c));
  }
  Put16(head, 1);
  head.insert(head.end(), 6, 0);
  Put16(head, static_cast<uint16_t>(channels));
  Put32(head, static_cast<uint32_t>(height));
  Put32(head, static_cast<uint32_t>(width));
  Put16(head, static_cast<uint16_t>(depth));
  Put16(head, mode);
  if (format == vx8p) {
    Put32(head, kPaletteSize);
    // The palette is planar, all reds, then all greens, then all blues; entries past PaletteLength
    // stay zero.
    uint8_t pal[kPaletteSize] = {};
    for (int i = 0; i < 256 && i < Bitmap.PaletteLength(); ++i) {
      const TRGB c = Bitmap.GetPalette(i);
      pal[i] = c.r;
      pal[256 + i] = c.g;
      pal[512 + i] = c.b;
    }
    head.insert(head.end(), pal, pal + kPaletteSize);
  } else {
    Put32(head, 0);
  }
  const std::vector<uint8_t> resources = Resources(Bitmap, Params);
  Put32(head, static_cast<uint32_t>(resources.size()));
  head.insert(head.end(), resources.begin(), resources.end());
  Put32(head, 0);  // no layers
  Put16(head, kRLE);
  auto write = [&](const void* p, size_t n) {
    if (Stream.Write(p, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
      Progress.SetAborting();
      return false;
    }
    return true;
  };
  if (!write(head.data(), head.size())) {
    return;
  }
  // The row byte-count table, one 16-bit length per row in channel-major order, is written as
  // zeros because lengths are known only after packing; 3 channels of 100 rows reserve 600 bytes.
  const int64_t tableAt = Stream.Position();
  std::vector<uint8_t> table(static_cast<size_t>(int64_t{channels} * height * 2));
  if (!write(table.data(), table.size())) {
    return;
  }
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < height; ++y) {
      GatherChannel(Bitmap.GetScanLine(y), format, channels, c, width, plain);
      packed.clear();
      PackBitsEncode(plain.data(), static_cast<int64_t>(plain.size()), packed);
      PutBE16(table.data() + 2 * (int64_t{c} * height + y), static_cast<uint16_t>(packed.size()));
      if (!write(packed.data(), packed.size())) {
        return;
      }
    }
    if (Progress.IsAborting()) {
      return;
    }
    // Reports once per channel: 33, 66 and 100 for three channels.
    Progress.Report(static_cast<int>((c + 1) * 100 / channels));
  }
  const int64_t end = Stream.Position();
  // Needs a seekable Stream; the position returns to the end so later writes append.
  Stream.SetPosition(tableAt);
  if (!write(table.data(), table.size())) {
    return;
  }
  Stream.SetPosition(end);
}

}  // namespace vx
