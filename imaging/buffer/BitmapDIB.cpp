// Packed DIBs: writing a rectangle of an image buffer and reading one back, with every size checked.
#include "imaging/buffer/BitmapDIB.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/BitmapDIBYUV.h"
#include "imaging/buffer/BitmapDither.h"
#include "imaging/buffer/Numeric.h"
#include "platform/PixelAllocator.h"

namespace vx {

TVxGlobalHandle::~TVxGlobalHandle() {
  Release();
}

// The moved-from handle is left with no data, so only this handle releases the block.
TVxGlobalHandle::TVxGlobalHandle(TVxGlobalHandle&& other) noexcept
    : data_(other.data_), size_(other.size_), locks_(other.locks_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.locks_ = 0;
}

TVxGlobalHandle& TVxGlobalHandle::operator=(TVxGlobalHandle&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    locks_ = other.locks_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.locks_ = 0;
  }
  return *this;
}

// The lock count is cleared along with the memory.
void TVxGlobalHandle::Release() {
  platform::FreePixelMemory(data_, size_);
  data_ = nullptr;
  size_ = 0;
  locks_ = 0;
}

// Zero bytes gives an empty handle. A failed allocation leaves size 0, so Size never counts memory
// that is not there.
TVxGlobalHandle TVxGlobalHandle::Allocate(uint64_t Bytes) {
  TVxGlobalHandle h;
  if (Bytes == 0) {
    return h;
  }
  h.data_ = static_cast<uint8_t*>(platform::AllocatePixelMemory(Bytes, platform::PixelMemoryKind::ZeroFilled,
                                                                platform::PixelMemoryUse::Other));
  h.size_ = h.data_ ? Bytes : 0;
  return h;
}

uint8_t* TVxGlobalHandle::Lock() {
  // An empty handle returns null without counting a lock.
  if (!data_) {
    return nullptr;
  }
  ++locks_;
  return data_;
}

void TVxGlobalHandle::Unlock() {
  // The count never goes below zero, even with unmatched Unlock calls.
  if (locks_ > 0) {
    --locks_;
  }
}

namespace {

constexpr uint32_t kBI_RGB = 0;
constexpr uint32_t kBI_BITFIELDS = 3;

inline void Put16LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32LE(uint8_t* p, uint32_t v) {
  Put16LE(p, v);
  Put16LE(p + 2, v >> 16);
}
inline uint32_t Get16LE(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
inline uint32_t Get32LE(const uint8_t* p) {
  return Get16LE(p) | (Get16LE(p + 2) << 16);
}

uint32_t PelsPerMetre(int dpi) {
  // 39.3700787 is inches per metre, so 96 dpi gives 3779.5, which truncates to 3779.
  int64_t v = Trunc(dpi * 39.3700787);
  return static_cast<uint32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One channel of a bit-field pixel scaled to 8 bits.
struct TChannelMask {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // shift is the position of the lowest mask bit, and bits is the length of the run of ones from
  // there. Mask 0x03E0 gives shift 5 and bits 5.
  explicit TChannelMask(uint32_t m) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      bits = std::countr_one(m >> shift);
    }
  }
  uint8_t Get(uint32_t pixel) const {
    if (bits == 0) {
      return 0;
    }
    uint32_t v = (pixel & mask) >> shift;
    // Mask bits above the first run are dropped.
    v &= bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Narrow channels scale up and wide ones keep their top 8 bits. The 5-bit value 31 gives 248,
    // and mask 0x00FF0000 gives its byte unchanged.
    return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
  }
};

}  // namespace

TVxGlobalHandle _CopyBitmaptoDIBEx(TVxBitmap& Bitmap, int x1, int y1, int x2, int y2, int dpiX, int dpiY) {
  int width = Bitmap.Width();
  int height = Bitmap.Height();
  if (Bitmap.IsEmpty()) {
    return {};
  }
  // An x2 or y2 of 0 means the full extent. Both bounds are exclusive.
  if (x2 == 0) {
    x2 = width;
  }
  if (y2 == 0) {
    y2 = height;
  }
  // A rectangle reaching outside the image is cut to it rather than read past the rows.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width);
  y2 = std::min(y2, height);
  if (x2 <= x1 || y2 <= y1) {
    return {};
  }

  TVxBitmap converted;
  TVxBitmap* src = &Bitmap;
  TVxPixelFormat format = Bitmap.PixelFormat();
  // vx1g, vx8p, vx8g and vx24RGB are written as they are. Other formats are converted in a copy,
  // so Bitmap itself keeps its format.
  if (format != vx1g && format != vx8p && format != vx8g && format != vx24RGB) {
    // A full copy, so a grey image's level stretch applies as it would on screen.
    converted.Assign(Bitmap);
    if (converted.IsEmpty()) {
      return {};
    }
    if (!converted.SetPixelFormat(vx24RGB)) {
      return {};
    }
    src = &converted;
    format = vx24RGB;
  }

  const int w = x2 - x1;
  const int h = y2 - y1;
  const int bits = format == vx1g ? 1 : (format == vx24RGB ? 24 : 8);
  // Each row is padded to a multiple of 4 bytes. w=10 at 24 bits gives (240+31)/32*4=32.
  const int64_t rowLen = ((int64_t{w} * bits + 31) / 32) * 4;
  // The colour table takes 4 bytes per entry: 2 entries for 1 bit, 256 for 8 bits, none for 24
  // bits.
  const uint64_t tableBytes = format == vx1g ? 8 : (bits == 8 ? 1024 : 0);
  uint64_t pixelBytes = 0;
  uint64_t total = 0;
  if (!CheckedMul(static_cast<uint64_t>(rowLen), static_cast<uint64_t>(h), pixelBytes) ||
      !CheckedAdd(pixelBytes, 44 + tableBytes, total)) {
    return {};
  }
  TVxGlobalHandle handle = TVxGlobalHandle::Allocate(total);
  uint8_t* p = handle.Lock();
  if (!p) {
    return {};
  }
  // The height is written positive, so the DIB is bottom-up. Fields not written here, compression
  // among them, stay 0 because the memory is allocated zero-filled.
  Put32LE(p, kDibHeaderSize);
  Put32LE(p + 4, static_cast<uint32_t>(w));
  Put32LE(p + 8, static_cast<uint32_t>(h));
  Put16LE(p + 12, 1);
  Put16LE(p + 14, static_cast<uint32_t>(bits));
  Put32LE(p + 24, PelsPerMetre(dpiX));
  Put32LE(p + 28, PelsPerMetre(dpiY));
  uint8_t* table = p + kDibHeaderSize;
  if (format == vx1g) {
    // Entry 0 stays all-zero black, and entry 1 is set to white.
    Put32LE(table + 4, 0xFFFFFFFFu);
  } else if (format == vx8p) {
    for (int i = 0; i < 256; ++i) {
      TRGB c = src->GetPalette(i);
      table[4 * i] = c.b;
      table[4 * i + 1] = c.g;
      table[4 * i + 2] = c.r;
    }
  } else if (format == vx8g) {
    for (int i = 0; i < 256; ++i) {
      table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = static_cast<uint8_t>(i);
    }
  }
  uint8_t* pixels = table + tableBytes;
  TVxDataAccess access = src->Access();
  src->SetAccess(vxdRead);
  // Row y2-1 goes first, so the DIB's first row is the bottom of the rectangle.
  for (int y = y2 - 1, i = 0; y >= y1; --y, ++i) {
    const uint8_t* row = src->GetScanLine(y);
    uint8_t* out = pixels + static_cast<int64_t>(i) * rowLen;
    if (!row) {
      continue;
    }
    if (format == vx1g) {
      CopyBitRun(out, row, 0, src->Rowlen(), w, x1);
    } else if (bits == 8) {
      std::memcpy(out, row + x1, static_cast<size_t>(w));
    } else {
      std::memcpy(out, row + int64_t{x1} * 3, static_cast<size_t>(w) * 3);
    }
  }
  src->SetAccess(access);
  handle.Unlock();
  return handle;
}

void DecodeDIBRow(const TDIBRowLayout& Layout, const uint8_t* Src, int Width, bool Indices, uint8_t* Dst) {
  static const TRGB kBlackTable[256] = {};
  // Without a table, every index decodes to black.
  const TRGB* table = Layout.Table ? Layout.Table : kBlackTable;
  switch (Layout.BitCount) {
    // 1-bit rows are copied as they stand, and 24-bit rows likewise. A BitCount not listed here
    // leaves Dst untouched.
    case 1:
      std::memcpy(Dst, Src, static_cast<size_t>((int64_t{Width} + 7) / 8));
      break;
    case 4:
      for (int x = 0; x < Width; ++x) {
        uint8_t b = Src[x >> 1];
        // The first pixel of each byte is the high nibble.
        uint8_t index = (x & 1) == 0 ? b >> 4 : b & 15;
        if (Indices) {
          Dst[x] = index;
        } else {
          std::memcpy(Dst + 3 * x, &table[index], 3);
        }
      }
      break;
    case 8:
      if (Indices) {
        std::memcpy(Dst, Src, static_cast<size_t>(Width));
        break;
      }
      for (int x = 0; x < Width; ++x) {
        std::memcpy(Dst + 3 * x, &table[Src[x]], 3);
      }
      break;
    case 16:
    case 32: {
      // Bit-field pixels: each channel cut out of the little-endian word by its mask, whatever the mask.
      const TChannelMask red(Layout.Masks[0]);
      const TChannelMask green(Layout.Masks[1]);
      const TChannelMask blue(Layout.Masks[2]);
      for (int x = 0; x < Width; ++x) {
        uint32_t v = Layout.BitCount == 16 ? Get16LE(Src + 2 * x) : Get32LE(Src + 4 * x);
        // The output is written in blue, green, red order.
        Dst[3 * x] = blue.Get(v);
        Dst[3 * x + 1] = green.Get(v);
        Dst[3 * x + 2] = red.Get(v);
      }
      break;
    }
    case 24:
      std::memcpy(Dst, Src, static_cast<size_t>(Width) * 3);
      break;
    default:
      break;
  }
}

int CopyDIBToBitmap(TVxGlobalHandle& dib, TVxBitmap& Bitmap) {
  uint8_t* p = dib.Lock();
  if (!p) {
    return 0;
  }
  // The lock is held only while the bytes are read.
  int bits = CopyDIBToBitmap(std::span<const uint8_t>(p, static_cast<size_t>(dib.Size())), Bitmap);
  dib.Unlock();
  return bits;
}

namespace {

int ReadDIB(std::span<const uint8_t> header, std::span<const uint8_t> pixels, bool packed,
            TVxBitmap& Bitmap) {
  if (header.size() < kDibHeaderSize) {
    return 0;
  }
  const uint8_t* h = header.data();
  uint64_t headerSize = Get32LE(h);
  auto width = static_cast<int32_t>(Get32LE(h + 4));
  auto rawHeight = static_cast<int32_t>(Get32LE(h + 8));
  int bitCount = static_cast<int>(Get16LE(h + 14));
  uint32_t compression = Get32LE(h + 16);
  uint64_t colorsUsed = Get32LE(h + 32);
  // INT32_MIN is refused because its negation in the next line would overflow.
  if (headerSize < kDibHeaderSize || headerSize > header.size() || width <= 0 || rawHeight == 0 ||
      rawHeight == INT32_MIN) {
    return 0;
  }
  const int height = rawHeight < 0 ? -rawHeight : rawHeight;
  if (!ImagePixelsAllowed(width, height)) {
    return 0;
  }
  const bool yuv = IsYUVCompression(compression);
  if (!yuv && compression != kBI_RGB && compression != kBI_BITFIELDS) {
    // Run-length and other codes cannot be read as plain rows.
    return 0;
  }
  if (compression == kBI_BITFIELDS && bitCount != 16 && bitCount != 32) {
    return 0;
  }
  uint64_t offset = headerSize;
  // Without BI_BITFIELDS, 16-bit pixels use 5 bits per channel and 32-bit pixels use one byte
  // each.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (compression == kBI_BITFIELDS) {
    // If the header is at least 12 bytes longer than the basic size, the masks sit inside it.
    // Otherwise they follow the header and the offset skips them.
    uint64_t at = headerSize >= kDibHeaderSize + 12 ? kDibHeaderSize : headerSize;
    if (at + 12 > header.size()) {
      return 0;
    }
    for (int i = 0; i < 3; ++i) {
      masks[i] = Get32LE(h + at + 4 * i);
    }
    if (at == headerSize) {
      offset += 12;
    }
  } else if (bitCount == 32) {
    masks[0] = 0x00FF0000;
    masks[1] = 0x0000FF00;
    masks[2] = 0x000000FF;
  }
  uint64_t entries = colorsUsed;
  if (!yuv && bitCount <= 8 && entries == 0) {
    // An 8-bit image with no count in the header has 256 entries.
    entries = uint64_t{1} << bitCount;
  }
  if (entries > 65536 || offset + entries * 4 > header.size()) {
    return 0;
  }
  std::vector<TRGB> table(256, TRGB{0, 0, 0});
  // Only the first 256 entries are kept. Further entries up to 65536 are skipped over but still
  // taken into account for the offset.
  for (uint64_t i = 0; i < std::min<uint64_t>(entries, 256); ++i) {
    const uint8_t* e = h + offset + 4 * i;
    table[i] = {e[0], e[1], e[2]};
  }
  offset += entries * 4;
  if (packed) {
    pixels = header.subspan(offset);
  }

  if (yuv) {
    uint64_t need = 0;
    if (!YUVImageBytes(compression, width, height, need) || need > pixels.size()) {
      return 0;
    }
    if (!Bitmap.Allocate(width, height, vx24RGB)) {
      return bitCount;
    }
    DecodeYUV(compression, pixels, rawHeight > 0, Bitmap);
    return bitCount;
  }

  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) {
    return 0;
  }
  const int64_t rowLen = ((int64_t{width} * bitCount + 31) / 32) * 4;
  uint64_t need = 0;
  if (!CheckedMul(static_cast<uint64_t>(rowLen), static_cast<uint64_t>(height), need) ||
      need > pixels.size()) {
    return 0;
  }
  // Only 1-bit DIBs stay vx1g. Every other depth becomes vx24RGB.
  if (!Bitmap.Allocate(width, height, bitCount == 1 ? vx1g : vx24RGB)) {
    return bitCount;
  }
  // A colour table that puts white first stores the picture with its bits turned over.
  TGreyCoefs coefs = CurrentGreyCoefs();
  const bool invert = bitCount == 1 && entries >= 2 && coefs.Grey(table[0]) > coefs.Grey(table[1]);
  TDIBRowLayout layout;
  layout.BitCount = bitCount;
  layout.Table = table.data();
  std::copy(std::begin(masks), std::end(masks), std::begin(layout.Masks));
  // Inverting whole bytes also flips the padding bits beyond the width in the last byte.
  const int64_t bitBytes = (int64_t{width} + 7) / 8;
  TVxDataAccess access = Bitmap.Access();
  Bitmap.SetAccess(vxdWrite);
  for (int i = 0; i < height; ++i) {
    const uint8_t* src = pixels.data() + static_cast<int64_t>(i) * rowLen;
    // Bottom-up unless the height says top-down.
    uint8_t* dst = Bitmap.GetScanLine(rawHeight > 0 ? height - 1 - i : i);
    if (!dst) {
      continue;
    }
    DecodeDIBRow(layout, src, width, false, dst);
    if (invert) {
      for (int64_t k = 0; k < bitBytes; ++k) {
        dst[k] = static_cast<uint8_t>(~dst[k]);
      }
    }
  }
  Bitmap.SetAccess(access);
  return bitCount;
}

}  // namespace

int CopyDIBToBitmap(std::span<const uint8_t> dib, TVxBitmap& Bitmap) {
  // For a packed DIB the pixels are found after the colour table, so no separate span is passed.
  return ReadDIB(dib, {}, true, Bitmap);
}

int CopyDIBToBitmap(std::span<const uint8_t> header, std::span<const uint8_t> pixels, TVxBitmap& Bitmap) {
  return ReadDIB(header, pixels, false, Bitmap);
}

}  // namespace vx
