// The blocks of a PSD file and the PackBits row coder the reader and writer share.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::psd {

inline constexpr int kHeaderSize = 26;
inline constexpr int kMaxChannels = 24;
inline constexpr int kPaletteSize = 768;
// Above this side an RLE row of 16-bit samples could outgrow its 16-bit count.
inline constexpr int kMaxWriteSide = 30000;

enum TColorMode : uint16_t {
  kBitmap = 0,
  kGrayscale = 1,
  kIndexed = 2,
  kRGB = 3,
  kCMYK = 4,
  kMultichannel = 7,
  kDuotone = 8,
  kLab = 9,
};

enum TCompression : uint16_t { kRaw = 0, kRLE = 1 };

enum TResourceId : uint16_t {
  kResolutionInfo = 1005,
  kIPTC = 1028,
  kThumbnail = 1036,
  kICCProfile = 1039,
  kTransparencyIndex = 1047,
  kXMP = 1060,
};

inline constexpr int kThumbnailHeaderSize = 28;
inline constexpr int16_t kAlphaChannelId = -1;
inline constexpr int16_t kUserMaskId = -2;

// Decodes one PackBits row from Src into Dest. A control byte of -128 does nothing; runs and literals are
// cut at the row's end and at the source's end. Returns the bytes written.
int64_t UnpackBits(const uint8_t* Src, int64_t SrcLen, uint8_t* Dest, int64_t DestLen);

// Appends the PackBits coding of Row to Out: runs of four or more equal bytes (at most 128) as runs,
// everything else as literals of at most 128 bytes.
void PackBitsEncode(const uint8_t* Row, int64_t Length, std::vector<uint8_t>& Out);

}  // namespace vx::psd
