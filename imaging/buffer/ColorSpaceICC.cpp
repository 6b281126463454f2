// ICC profile bytes, their texts, and row transforms through the colour-management layer.
#include "imaging/buffer/ColorSpaceICC.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vx {

namespace {

using platform::TCmsColor;
using platform::TCmsColorType;

// Rows go through the module in slices so the colour buffers stay on the stack.
constexpr int64_t kSlice = 512;

// Maps a byte layout to the colour type the platform module expects; YCbCr goes as a generic
// three-channel type, and an unknown layout fails.
bool ColorTypeOf(TVxColorSpace layout, TCmsColorType& type) {
  switch (layout) {
    case vxcmsRGB:
    case vxcmsBGR:
    case vxcmsRGB48:
    case vxcmsRGB48_SE:
      type = TCmsColorType::RGB;
      return true;
    case vxcmsCMYK:
    case vxcmsCMYK6:
      type = TCmsColorType::CMYK;
      return true;
    case vxcmsCIELab:
      type = TCmsColorType::Lab;
      return true;
    case vxcmsGray8:
      type = TCmsColorType::Gray;
      return true;
    case vxcmsYCBCR:
      type = TCmsColorType::ThreeChannel;
      return true;
  }
  return false;
}

// Narrow writes only BGR and 4-byte CMYK, so only these may be output layouts.
bool Writable(TVxColorSpace layout) {
  return layout == vxcmsBGR || layout == vxcmsCMYK;
}

// Multiplying by 257 spreads 0..255 over 0..65535 exactly: 255 gives 65535, 128 gives 0x8080.
uint16_t Wide(uint8_t v) {
  return static_cast<uint16_t>(v * 257);
}

void Widen(TVxColorSpace layout, const uint8_t* in, TCmsColor* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    uint16_t* c = out[i].Value;
    // The fourth channel is filled only for CMYK and is zeroed for the other layouts.
    c[3] = 0;
    switch (layout) {
      case vxcmsRGB:
      case vxcmsYCBCR:
        c[0] = Wide(in[0]);
        c[1] = Wide(in[1]);
        c[2] = Wide(in[2]);
        in += 3;
        break;
      case vxcmsBGR:
        c[0] = Wide(in[2]);
        c[1] = Wide(in[1]);
        c[2] = Wide(in[0]);
        in += 3;
        break;
      case vxcmsCMYK:
        for (int k = 0; k < 4; ++k) {
          // Stored CMYK is inverted, so 255 (no ink) widens to 0.
          c[k] = static_cast<uint16_t>(65535 - Wide(in[k]));
        }
        in += 4;
        break;
      case vxcmsCMYK6:
        // CMYK6 is read as four uninverted inks; the other two of its six bytes are skipped.
        for (int k = 0; k < 4; ++k) {
          c[k] = Wide(in[k]);
        }
        in += 6;
        break;
      case vxcmsCIELab:
        // a and b are signed; the module's 16-bit Lab puts 0 at 0x8080.
        c[0] = Wide(in[0]);
        // For example, a = -20 reads as 108 and widens to 27756.
        c[1] = Wide(static_cast<uint8_t>(static_cast<int8_t>(in[1]) + 128));
        c[2] = Wide(static_cast<uint8_t>(static_cast<int8_t>(in[2]) + 128));
        in += 3;
        break;
      case vxcmsGray8:
        c[0] = Wide(in[0]);
        c[1] = c[2] = 0;
        in += 1;
        break;
      case vxcmsRGB48:
        for (int k = 0; k < 3; ++k) {
          // RGB48 is little-endian per channel and RGB48_SE big-endian.
          c[k] = static_cast<uint16_t>(in[2 * k] | (in[2 * k + 1] << 8));
        }
        in += 6;
        break;
      case vxcmsRGB48_SE:
        for (int k = 0; k < 3; ++k) {
          c[k] = static_cast<uint16_t>((in[2 * k] << 8) | in[2 * k + 1]);
        }
        in += 6;
        break;
    }
  }
}

// Keeps the high byte of each 16-bit channel (0x80FF gives 0x80); any layout other than BGR is
// written as inverted 4-byte CMYK.
void Narrow(TVxColorSpace layout, const TCmsColor* in, uint8_t* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const uint16_t* c = in[i].Value;
    if (layout == vxcmsBGR) {
      out[0] = static_cast<uint8_t>(c[2] >> 8);
      out[1] = static_cast<uint8_t>(c[1] >> 8);
      out[2] = static_cast<uint8_t>(c[0] >> 8);
      out += 3;
    } else {
      for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>(255 - (c[k] >> 8));
      }
      out += 4;
    }
  }
}

bool TranslateRow(platform::TCmsTransform transform, TVxColorSpace inFormat, TVxColorSpace outFormat,
                  const void* input, void* output, int64_t width) {
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  int inBytes = ColorSpaceBytesPerPixel(inFormat);
  int outBytes = ColorSpaceBytesPerPixel(outFormat);
  // Two 512-colour arrays sit on the stack for each call; the row is widened, translated and
  // narrowed slice by slice.
  TCmsColor src[kSlice];
  TCmsColor dst[kSlice];
  for (int64_t x = 0; x < width; x += kSlice) {
    int64_t n = std::min(kSlice, width - x);
    Widen(inFormat, in + x * inBytes, src, n);
    if (!platform::TranslateColors(transform, src, dst, static_cast<size_t>(n))) {
      // A failing slice stops the row, and the slices before it are already written.
      return false;
    }
    Narrow(outFormat, dst, out + x * outBytes, n);
  }
  return true;
}

// Big-endian 32-bit value at Pos; the caller has checked that four bytes are there.
int64_t BigEndian32(const std::vector<uint8_t>& raw, size_t pos) {
  uint32_t v = (uint32_t{raw[pos]} << 24) | (uint32_t{raw[pos + 1]} << 16) | (uint32_t{raw[pos + 2]} << 8) |
               uint32_t{raw[pos + 3]};
  // Going through int32_t turns values of 2^31 and above negative (0xFFFFFFFF gives -1), and the
  // callers' sign checks reject them.
  return static_cast<int32_t>(v);
}

// The zero-terminated text at Pos, when it is shorter than 1000 characters and ends inside the profile.
bool ProfileText(const std::vector<uint8_t>& raw, int64_t pos, std::string& text) {
  if (pos < 0 || static_cast<uint64_t>(pos) >= raw.size()) {
    return false;
  }
  const uint8_t* begin = raw.data() + pos;
  // The terminator is searched for within 1000 bytes or up to the profile's end, whichever comes
  // first.
  size_t room = std::min<size_t>(raw.size() - static_cast<size_t>(pos), 1000);
  const void* end = std::memchr(begin, 0, room);
  if (end == nullptr) {
    return false;
  }
  text.assign(reinterpret_cast<const char*>(begin), static_cast<const uint8_t*>(end) - begin);
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Standard UTF-8 in one to four bytes: 0xE9 becomes C3 A9; a surrogate pair yields at most
  // 0x10FFFF.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Version 4 profiles keep their texts as multi-language records of UTF-16 text; reading them at the
// fixed offsets of the version 2 types would give an empty text. Takes the en-US record, else the
// first. Everything is checked against the tag's and the profile's length.
bool MultiLanguageText(const std::vector<uint8_t>& raw, int64_t offset, int64_t length, std::string& text) {
  const auto size = static_cast<int64_t>(raw.size());
  // The tag holds 'mluc', four reserved bytes, the record count at +8 and the record size at +12,
  // with records from +16.
  if (length < 16 || offset + length > size || std::memcmp(raw.data() + offset, "mluc", 4) != 0) {
    return false;
  }
  int64_t count = BigEndian32(raw, static_cast<size_t>(offset + 8));
  int64_t recordSize = BigEndian32(raw, static_cast<size_t>(offset + 12));
  // Returning true with the text untouched marks a multi-language tag that cannot be used, so the
  // caller does not read it as an older text type.
  if (count <= 0 || recordSize < 12 || 16 + count * recordSize > length) {
    return true;
  }
  int64_t chosen = 0;
  for (int64_t r = 0; r < count; ++r) {
    const uint8_t* rec = raw.data() + offset + 16 + r * recordSize;
    // Records start with language and country codes; without an enUS record, the first record
    // (chosen 0) is used.
    if (std::memcmp(rec, "enUS", 4) == 0) {
      chosen = r;
      break;
    }
  }
  auto rec = static_cast<size_t>(offset + 16 + chosen * recordSize);
  // Record length and offset are in bytes, with the offset counted from the tag's start; a
  // recordSize of at least 12 keeps both reads inside the record.
  int64_t textLength = BigEndian32(raw, rec + 4);
  int64_t textOffset = BigEndian32(raw, rec + 8);
  // At most 999 UTF-16 units are read, and the text must end inside the tag.
  if (textLength < 0 || textOffset < 0 || textOffset + textLength > length || textLength / 2 >= 1000) {
    return true;
  }
  std::string utf8;
  const uint8_t* p = raw.data() + offset + textOffset;
  int64_t units = textLength / 2;
  for (int64_t i = 0; i < units; ++i) {
    // Units are big-endian, and a zero unit ends the text early.
    uint32_t u = (uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
    if (u == 0) {
      break;
    }
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = (uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
      if (lo >= 0xDC00 && lo < 0xE000) {
        // A high and a low surrogate combine: D83D DE00 gives 0x1F600; a lone surrogate becomes
        // U+FFFD.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(utf8, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  text = utf8;
  return true;
}

}  // namespace

// Bytes per pixel of each layout, as Widen and Narrow step through them; 0 for an unknown layout.
int ColorSpaceBytesPerPixel(TVxColorSpace Layout) {
  switch (Layout) {
    case vxcmsRGB:
    case vxcmsBGR:
    case vxcmsCIELab:
    case vxcmsYCBCR:
      return 3;
    case vxcmsCMYK:
      return 4;
    case vxcmsCMYK6:
    case vxcmsRGB48:
    case vxcmsRGB48_SE:
      return 6;
    case vxcmsGray8:
      return 1;
  }
  return 0;
}

TVxICC::TVxICC(bool UseLCMS) {
  (void)UseLCMS;
}

TVxICC::~TVxICC() {
  Clear();
}

void TVxICC::LoadFromBuffer(const void* buffer, size_t bufferlen) {
  Clear();
  // Clear runs first, so a null or empty buffer, or one longer than 4294967295 bytes, leaves an
  // empty profile rather than the old one.
  if (buffer == nullptr || bufferlen == 0 || bufferlen > std::numeric_limits<uint32_t>::max()) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  fRaw.assign(bytes, bytes + bufferlen);
  fRawLen = static_cast<uint32_t>(bufferlen);
  OpenProfile();
}

// Copies the bytes and opens them again; a profile without bytes, such as one set by
// Assign_sRGBProfile, copies as an empty profile with no module profile.
void TVxICC::Assign(const TVxICC& source) {
  if (&source == this) {
    return;
  }
  Clear();
  fRaw = source.fRaw;
  fRawLen = source.fRawLen;
  OpenProfile();
}

// The module handles are closed before the bytes are dropped.
void TVxICC::Clear() {
  CloseProfile();
  fRaw.clear();
  fRaw.shrink_to_fit();
  fRawLen = 0;
  fApplied = false;
  fCopyright.clear();
  fDescription.clear();
  fInputColorSpace.clear();
  fOutputColorSpace.clear();
}

void TVxICC::Assign_sRGBProfile() {
  Clear();
  // No bytes are kept, so the texts and colour-space fields stay empty and CheckTransform accepts
  // any input layout.
  fMSProfile = platform::OpenSRGBColorProfile();
}

void TVxICC::OpenProfile() {
  if (fRawLen > 0) {
    fMSProfile = platform::OpenColorProfileFromMemory(fRaw.data(), fRawLen);
  }
  // Runs even when the module refused the bytes, so texts may be read from a profile that cannot
  // transform.
  ReadProfileInfo();
}

void TVxICC::CloseProfile() {
  // The transform is deleted before the profile it was built from; the formats are reset to -1, so
  // TransformShared refuses until Transform runs again.
  FreeTransform();
  platform::CloseColorProfile(fMSProfile);
  fMSProfile = nullptr;
  fInputFormat = -1;
  fOutputFormat = -1;
  fIntent = 0;
  fFlags = 0;
}

void TVxICC::ReadProfileInfo() {
  fCopyright.clear();
  fDescription.clear();
  fInputColorSpace.clear();
  fOutputColorSpace.clear();
  // A profile of 128 bytes or less is only a header and yields no texts.
  if (fRaw.size() <= 128) {
    return;
  }
  // Bytes 16 to 19 of the header hold the data colour-space signature and bytes 20 to 23 the
  // connection-space signature.
  fInputColorSpace.assign(reinterpret_cast<const char*>(fRaw.data() + 16), 4);
  fOutputColorSpace.assign(reinterpret_cast<const char*>(fRaw.data() + 20), 4);
  // 129 to 131 bytes cannot hold the tag count.
  if (fRaw.size() < 132) {
    return;
  }
  // The tag count sits right after the 128-byte header; with a negative count or one above 1000,
  // the table is not read.
  int64_t count = BigEndian32(fRaw, 128);
  if (count < 0 || count > 1000) {
    return;
  }
  const auto size = static_cast<int64_t>(fRaw.size());
  for (int64_t i = 0; i < count; ++i) {
    // Each table entry is 12 bytes: signature, offset and length, big-endian.
    auto entry = static_cast<size_t>(132 + 12 * i);
    // A count larger than the table that follows ends the reading at the profile's end.
    if (entry + 12 > fRaw.size()) {
      return;
    }
    int64_t offset = BigEndian32(fRaw, entry + 4);
    int64_t length = BigEndian32(fRaw, entry + 8);
    // One bad entry ends the whole reading, not just that tag.
    if (offset < 0 || length < 0 || offset > size || length > size) {
      return;
    }
    const char* sig = reinterpret_cast<const char*>(fRaw.data() + entry);
    bool cprt = std::memcmp(sig, "cprt", 4) == 0;
    bool desc = std::memcmp(sig, "desc", 4) == 0;
    if ((cprt || desc) && MultiLanguageText(fRaw, offset, length, cprt ? fCopyright : fDescription)) {
      continue;
    }
    if (cprt && length <= 999) {
      ProfileText(fRaw, offset + 8, fCopyright);
    } else if (desc && length < 1000) {
      ProfileText(fRaw, offset + 12, fDescription);
    }
  }
}

// fApplied becomes true only when a transform existed and was deleted.
void TVxICC::FreeTransform() {
  if (fMSTransform != nullptr) {
    platform::DeleteColorTransform(fMSTransform);
    fMSTransform = nullptr;
    fApplied = true;
  }
}

bool TVxICC::Transform(TVxICC& Destination, TVxColorSpace InputFormat, TVxColorSpace OutputFormat,
                       int32_t Intent, int32_t Flags, const void* InputBuffer, void* OutputBuffer,
                       int32_t ImageWidth) {
  TCmsColorType inType;
  TCmsColorType outType;
  // Any known layout may be the input, but the output must be BGR or CMYK.
  if (!ColorTypeOf(InputFormat, inType) || !ColorTypeOf(OutputFormat, outType) || !Writable(OutputFormat)) {
    return false;
  }
  // The kept transform is reused only for the same two layouts, intent and flags; any change
  // rebuilds it.
  if (fMSTransform != nullptr && (fInputFormat != InputFormat || fOutputFormat != OutputFormat ||
                                  fIntent != Intent || fFlags != Flags)) {
    FreeTransform();
  }
  fIntent = Intent;
  fFlags = Flags;
  if (fMSTransform == nullptr) {
    // kVxICCPrecalculated in Flags asks the module for a precalculated transform instead of exact
    // evaluation.
    const auto precision = (Flags & kVxICCPrecalculated) != 0 ? platform::TCmsPrecision::Precalculated
                                                              : platform::TCmsPrecision::Exact;
    fMSTransform =
        platform::CreateMultiProfileTransform(fMSProfile, Destination.fMSProfile, inType, outType, precision);
    if (fMSTransform == nullptr) {
      return false;
    }
    fInputFormat = InputFormat;
    fOutputFormat = OutputFormat;
  }
  // A width of 0 or less only prepares the transform.
  if (ImageWidth <= 0) {
    return true;
  }
  return TranslateRow(fMSTransform, InputFormat, OutputFormat, InputBuffer, OutputBuffer, ImageWidth);
}

bool TVxICC::TransformShared(TVxColorSpace InputFormat, TVxColorSpace OutputFormat, const void* InputBuffer,
                             void* OutputBuffer, int64_t ImageWidth) const {
  // Never builds or replaces the transform, which is what lets it be const; it works only after
  // Transform has left one for these two layouts, and it ignores intent and flags.
  if (fMSTransform == nullptr || fInputFormat != InputFormat || fOutputFormat != OutputFormat) {
    return false;
  }
  if (ImageWidth <= 0) {
    return true;
  }
  return TranslateRow(fMSTransform, InputFormat, OutputFormat, InputBuffer, OutputBuffer, ImageWidth);
}

bool TVxICC::CheckTransform(TVxColorSpace InputFormat) const {
  // A profile without header bytes has no colour space to check, so every layout passes.
  if (fInputColorSpace.empty()) {
    return true;
  }
  // Compares against the four-character header signature, trailing spaces included; YCbCr profiles
  // are written 'YCbr'.
  switch (InputFormat) {
    case vxcmsCMYK:
    case vxcmsCMYK6:
      return fInputColorSpace == "CMYK";
    case vxcmsCIELab:
      return fInputColorSpace == "Lab ";
    case vxcmsGray8:
      return fInputColorSpace == "GRAY";
    case vxcmsYCBCR:
      return fInputColorSpace == "YCbr";
    case vxcmsRGB:
    case vxcmsBGR:
    case vxcmsRGB48:
    case vxcmsRGB48_SE:
      return fInputColorSpace == "RGB ";
  }
  return false;
}

}  // namespace vx
