// Content detection: the ordered format tests over a stream, and the file form with the extension's say.
#include "imaging/formats/io/FormatDetection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/NameRoutines.h"
#include "imaging/formats/common/StreamPosition.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"
#include "imaging/formats/png/PngSignature.h"
#include "imaging/formats/psd/PsdProbe.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFProbe.h"

namespace vx {

namespace {

// Every fixed-offset test looks inside this first block.
constexpr int64_t kHeadSize = 256;
// The size of the buffer wrapped around the caller's stream while the tests run.
constexpr int kDetectBufferSize = 4096;

// A DCX page table has room for 1,023 pages and its closing zero.
constexpr int kDCXTableEntries = 1024;
constexpr int kIconEntrySize = 16;
constexpr int kIconHeaderSize = 6;
constexpr int kTargaHeaderSize = 18;
constexpr size_t kPXMTokenLength = 16;

// The first bytes of the data and its size, both from the start position.
struct THead {
  // Length is how many bytes were actually read (at most 256), and Size is the stream's whole
  // size. The readers below do not check bounds, so callers test Has first.
  uint8_t Bytes[kHeadSize] = {};
  int64_t Length = 0;
  int64_t Size = 0;

  bool Has(int64_t Offset, int64_t Count) const { return Offset >= 0 && Offset + Count <= Length; }
  bool Text(int64_t Offset, std::string_view Expected) const {
    return Has(Offset, static_cast<int64_t>(Expected.size())) &&
           std::memcmp(Bytes + Offset, Expected.data(), Expected.size()) == 0;
  }
  uint8_t Byte(int64_t Offset) const { return Bytes[Offset]; }
  uint16_t LE16(int64_t Offset) const { return GetLE16(Bytes + Offset); }
  uint32_t LE32(int64_t Offset) const { return GetLE32(Bytes + Offset); }
  uint16_t BE16(int64_t Offset) const { return GetBE16(Bytes + Offset); }
  uint32_t BE32(int64_t Offset) const { return GetBE32(Bytes + Offset); }
};

// True only when the seek lands exactly on Offset and the read returns all Count bytes.
bool ReadAt(TStream& Stream, int64_t Offset, void* Buffer, int64_t Count) {
  return Stream.Seek(Offset, soBeginning) == Offset && Stream.Read(Buffer, Count) == Count;
}

// True for a little-endian TIFF-style file whose first IFD carries all five tags.
bool IsHDPhoto(TStream& Stream) {
  static constexpr uint16_t kTags[] = {48256, 48257, 48129, 48320, 48321};
  TTIFFEnv env;
  if (!ReadTIFFFirstIFD(Stream, env) || !env.Intel) {
    return false;
  }
  for (uint16_t tag : kTags) {
    if (env.FindTag(tag) == nullptr) {
      return false;
    }
  }
  return true;
}

// Kind 1 is an icon directory, 2 a cursor directory.
bool IsIconDirectory(TStream& Stream, const THead& Head, uint16_t Kind) {
  // The reserved word must be 0, the type must equal Kind and the count must be nonzero; files
  // under 23 bytes are rejected.
  if (Head.Size < 23 || !Head.Has(0, kIconHeaderSize) || Head.LE16(0) != 0 || Head.LE16(2) != Kind ||
      Head.LE16(4) == 0) {
    return false;
  }
  const int count = Head.LE16(4);
  // The count can reach 65535, so the entries are read 64 at a time into a 1024-byte buffer.
  constexpr int kChunk = 64;
  uint8_t entries[kChunk * kIconEntrySize];
  for (int first = 0; first < count; first += kChunk) {
    const int n = std::min(kChunk, count - first);
    if (!ReadAt(Stream, kIconHeaderSize + int64_t{first} * kIconEntrySize, entries,
                int64_t{n} * kIconEntrySize)) {
      return false;
    }
    for (int i = 0; i < n; ++i) {
      const uint8_t* entry = entries + i * kIconEntrySize;
      const int64_t entryEnd = kIconHeaderSize + int64_t{first + i + 1} * kIconEntrySize;
      // Byte 3 must be 0, the field at 8 nonzero, and the offset at 12 must not point inside the
      // directory. Entry 0 ends at 6 + 16 = 22, so its offset must be at least 22.
      if (entry[3] != 0 || GetLE32(entry + 8) == 0 || int64_t{GetLE32(entry + 12)} < entryEnd) {
        return false;
      }
    }
  }
  return true;
}

bool IsTarga(const THead& Head) {
  if (!Head.Has(0, kTargaHeaderSize)) {
    return false;
  }
  const uint8_t type = Head.Byte(2);
  const uint8_t depth = Head.Byte(16);
  const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  // Data starting like "P2" to "P6" followed by a byte that is not a space, "#" or newline is
  // refused as Targa.
  const bool anymapStart = Head.Byte(0) == 'P' && Head.Byte(1) >= '2' && Head.Byte(1) <= '6' &&
                           Head.Byte(2) != ' ' && Head.Byte(2) != '#' && Head.Byte(2) != '\n';
  return typeOk && Head.Byte(1) <= 1 && Head.LE16(12) != 0 && Head.LE16(14) != 0 && depthOk && !anymapStart;
}

bool IsAsciiSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// False for an empty token or one of only zeros; "007" passes.
bool IsPositiveNumber(const std::string& Token) {
  bool nonZero = false;
  for (char c : Token) {
    if (c < '0' || c > '9') {
      return false;
    }
    nonZero = nonZero || c != '0';
  }
  return !Token.empty() && nonZero;
}

bool IsAnymapMagic(const std::string& Token) {
  return Token.size() == 2 && Token[0] == 'P' && Token[1] >= '1' && Token[1] <= '6';
}

// "P1" to "P6", then a width and a height above 0, over text lines where those starting with "#" are
// comments. The read is bounded by the line count and length, so binary data or one endless line
// costs little.
bool IsPortableAnymap(TStream& Stream) {
  Stream.SetPosition(0);
  std::string tokens[3];
  int tokenCount = 0;
  std::string token;
  auto endToken = [&]() {
    if (!token.empty()) {
      tokens[tokenCount++] = token;
      token.clear();
    }
  };
  int lines = 0;
  int lineLength = 0;
  bool atLineStart = true;
  bool inComment = false;
  uint8_t c = 0;
  // Stops at three tokens, at the line limit, or at the end of data.
  while (tokenCount < 3 && lines < kPXMProbeLines && Stream.Read(&c, 1) == 1) {
    if (atLineStart) {
      // Whether a line is a comment is decided by its first byte, and the comment lasts to the
      // line's end.
      inComment = c == '#';
      atLineStart = false;
    }
    if (!inComment) {
      if (IsAsciiSpace(c)) {
        endToken();
        // The magic is checked as soon as the first token ends, so "PX 1 1" fails without reading
        // further.
        if (tokenCount == 1 && !IsAnymapMagic(tokens[0])) {
          return false;
        }
      } else if (token.size() == kPXMTokenLength) {
        return false;
      } else {
        token.push_back(static_cast<char>(c));
      }
    }
    ++lineLength;
    // A 4096-byte piece with no newline counts as a line. Only a real newline starts a new line,
    // so a piece's continuation never begins a comment.
    if (c == '\n' || lineLength == kPXMProbeLineLength) {
      ++lines;
      lineLength = 0;
      atLineStart = c == '\n';
    }
  }
  // A last token ended by end of data instead of whitespace, as in "P5 10 20", is still counted.
  if (tokenCount < 3) {
    endToken();
  }
  return tokenCount == 3 && IsAnymapMagic(tokens[0]) && IsPositiveNumber(tokens[1]) &&
         IsPositiveNumber(tokens[2]);
}

bool IsDCX(TStream& Stream, const THead& Head) {
  if (!Head.Has(0, 4) || Head.LE32(0) != 0x3ADE68B1) {
    return false;
  }
  uint8_t table[kDCXTableEntries * 4];
  Stream.SetPosition(4);
  // Up to 1024 entries are read; a shorter file gives fewer whole entries.
  const int64_t entries = Stream.Read(table, sizeof table) / 4;
  for (int64_t i = 0; i < entries; ++i) {
    const uint32_t offset = GetLE32(table + i * 4);
    // A zero ends the page table, and every offset before it must lie inside the data.
    if (offset == 0) {
      break;
    }
    if (int64_t{offset} >= Head.Size) {
      return false;
    }
  }
  return true;
}

bool IsWindowsMetafile(const THead& Head) {
  // An optional 22-byte header may come first, and the standard header is then checked after it.
  const int64_t base = Head.Has(0, 4) && Head.LE32(0) == 0x9AC6CDD7 ? 22 : 0;
  return Head.Has(base, 18) && Head.LE16(base) == 1 && Head.LE16(base + 2) == 9 && Head.LE16(base + 16) == 0;
}

bool IsVectorFile(TStream& Stream, int64_t Offset) {
  uint8_t head[4];
  // The version byte must be a digit from '1' to kVXVCurrentVersion.
  return ReadAt(Stream, Offset, head, 4) && std::memcmp(head, "VXV", 3) == 0 && head[3] >= '1' &&
         head[3] <= kVXVCurrentVersion;
}

bool IsLayersFile(TStream& Stream, int64_t Offset) {
  uint8_t head[17];
  // A 13-byte tag followed by a positive 32-bit count.
  return ReadAt(Stream, Offset, head, 17) && std::memcmp(head, "VXIMAGELAYERS", 13) == 0 &&
         static_cast<int32_t>(GetLE32(head + 13)) > 0;
}

// Stream counts from the start position; Original is the caller's stream, for the registry's own tests.
int DetectInOrder(TStream& Stream, TStream& Original, int64_t Start) {
  THead head;
  head.Size = Stream.Size();
  head.Length = Stream.Read(head.Bytes, kHeadSize);

  // Tests run in a fixed order and the first match wins, so the cheap signature tests come first.
  if (head.Size > 12 && head.Text(0, std::string_view("JFIF\0", 5))) {
    return kJPEGFileType;
  }
  if (head.Size > 13 && head.Text(0, "GIF")) {
    return kGIFFileType;
  }
  if (head.Size > 12 && head.Text(0, std::string_view("PCX2\0", 5))) {
    return kPCXFileType;
  }
  if (head.Size > 4 && head.Text(0, std::string_view("PCX\0", 4))) {
    return kPCXFileType;
  }
  if (head.Size > 14 && head.Text(0, "BM")) {
    return kBMPFileType;
  }
  if (head.Size > 128 && head.Has(0, 2) && head.Byte(0) == 0x0A && head.Byte(1) <= 5) {
    return kPCXFileType;
  }
  if (head.Size > 12 && head.Text(0, std::string_view("TIFF\0", 5))) {
    return kTIFFFileType;
  }
  // This runs before the generic TIFF probe, so a file passing both is reported as HD Photo.
  if (IsHDPhoto(Stream)) {
    return kHDPFileType;
  }
  // Earlier tests moved the position, and the probes expect to start at 0.
  Stream.SetPosition(0);
  // TIFF-shaped data that the raw probe also accepts is left for later tests.
  if (ProbeTIFF(Stream) && !ProbeRawTIFF(Stream)) {
    return kTIFFFileType;
  }
  if (head.Size > 8 && IsPNGStream(Stream)) {
    return kPNGFileType;
  }
  if (head.Text(128, "DICM")) {
    return kDICOMFileType;
  }
  if (IsIconDirectory(Stream, head, 1)) {
    return kICOFileType;
  }
  if (IsIconDirectory(Stream, head, 2)) {
    return kCURFileType;
  }
  if (IsTarga(head)) {
    return kTGAFileType;
  }
  if (IsPortableAnymap(Stream)) {
    return kPXMFileType;
  }
  if (head.Has(0, 12) && head.BE32(0) == 12 && head.BE32(4) == 0x6A502020 && head.BE32(8) == 0x0D0A870A) {
    return kJP2FileType;
  }
  if (head.Has(0, 4) && head.BE16(0) == 0xFF4F && head.BE16(2) == 0xFF51) {
    return kJ2KFileType;
  }
  if (head.Text(0, "RIFF") && head.Text(8, "AVI ")) {
    return kAVIFileType;
  }
  if (IsDCX(Stream, head)) {
    return kDCXFileType;
  }
  if (IsWindowsMetafile(head)) {
    return kWMFFileType;
  }
  if (head.Has(0, 44) && head.LE32(0) == 1 && head.LE32(40) == 0x464D4520) {
    return kEMFFileType;
  }
  Stream.SetPosition(0);
  if (ProbePSD(Stream)) {
    return kPSDFileType;
  }
  if (IsVectorFile(Stream, 0)) {
    return kVXVFileType;
  }
  if (IsLayersFile(Stream, 0)) {
    return kLYRFileType;
  }
  // The first word is an offset within the data, with a layers file at 4 and a vector file at that
  // offset.
  if (head.Has(0, 4) && int64_t{head.LE32(0)} <= head.Size && IsLayersFile(Stream, 4) &&
      IsVectorFile(Stream, head.LE32(0))) {
    return kALLFileType;
  }
  Stream.SetPosition(0);
  // A search for a JPEG start marker anywhere, tried after all fixed signatures.
  if (FindJpegSOI(Stream) >= 0) {
    return kJPEGFileType;
  }
  // Plug-in tests get the caller's stream, moved back to Start before each one because a test may
  // move it.
  for (const TVxFileFormatInfo* entry : FileFormatList()) {
    if (entry->TryFunction) {
      Original.Seek(Start, soBeginning);
      if (entry->TryFunction(Original, entry->FileType)) {
        return entry->FileType;
      }
    }
  }
  return 0;
}

}  // namespace

int DetectStreamFormat(TStream& Stream) {
  try {
    // The caller's position is restored however detection ends.
    TStreamPositionKeeper keep(Stream);
    // The tests read many small pieces, often the same ones again.
    TVxBufferedReadStream buffered(Stream, kDetectBufferSize, true);
    return DetectInOrder(buffered, Stream, keep.Position());
  } catch (...) {
    // A failing stream or a plug-in's test that raised: the content is unknown.
    return 0;
  }
}

int DetectFileFormat(const std::filesystem::path& FileName, bool VerifyExtension) {
  const std::string name = FileName.string();
  // An empty name or a missing file returns 0 without consulting the extension.
  if (name.empty() || !ImageFileExists(name)) {
    return 0;
  }
  int result = 0;
  try {
    TVxWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    // A file that cannot be opened leaves result 0, but the extension rules below still apply.
    result = DetectStreamFormat(file);
  } catch (const std::exception&) {
    result = 0;
  }
  const TVxFileFormatInfo* entry = FindFormatByExtension(ExtractLowerExt(name, false));
  // A camera-RAW extension turns TIFF content into camera RAW.
  if (entry != nullptr && entry->FileType == kRAWFileType && result == kTIFFFileType) {
    return kRAWFileType;
  }
  // A plug-in's extension wins over any content, even when the file could not be read.
  if (entry != nullptr && !entry->InternalFormat) {
    return entry->FileType;
  }
  // With verification, an unknown extension gives 0, icon and cursor content defer to the
  // extension, and any other mismatch gives 0.
  if (VerifyExtension && result != 0) {
    if (entry == nullptr) {
      return 0;
    }
    const bool iconContent = result == kICOFileType || result == kCURFileType;
    const bool iconName = entry->FileType == kICOFileType || entry->FileType == kCURFileType;
    if (iconContent && iconName) {
      return entry->FileType;
    }
    if (result != entry->FileType) {
      return 0;
    }
  }
  return result;
}

}  // namespace vx
