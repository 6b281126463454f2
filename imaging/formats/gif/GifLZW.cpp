// The LZW codec of GIF image data: a table decoder over the buffered sub-blocks and a hashing encoder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/formats/common/ByteArray.h"
#include "imaging/formats/gif/GifCodec.h"
#include "imaging/formats/gif/GifFile.h"

namespace vx {

namespace {

// Where decoded indices go: row by row, interlaced rows in their passes; nothing past the last row.
class TIndexSink {
 public:
  // A zero width sets the row to Height at once, so Done() is true from the start and Put never
  // indexes into an empty row.
  TIndexSink(uint8_t* Data, int Width, int Height, bool Interlaced)
      : fData(Data), fWidth(Width), fHeight(Height), fInterlaced(Interlaced), fRow(Width > 0 ? 0 : Height) {}
  bool Done() const { return fRow >= fHeight; }
  // Indices past the last row are dropped, so data holding more than Width x Height indices never
  // write past FData.
  void Put(uint8_t v) {
    if (Done()) {
      return;
    }
    fData[static_cast<int64_t>(fRow) * fWidth + fCol] = v;
    if (++fCol == fWidth) {
      fCol = 0;
      // Interlaced, Height 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, and then
      // Height.
      fRow = gif::NextRow(fRow, fHeight, fInterlaced, fPass);
    }
  }

 private:
  uint8_t* fData;
  int fWidth;
  int fHeight;
  bool fInterlaced;
  int fRow;
  int fCol = 0;
  int fPass = 0;
};

// Codes of Width bits, least significant bit first, from the buffered data.
class TCodeReader {
 public:
  TCodeReader(const uint8_t* Data, int64_t Size) : fData(Data), fSize(Size) {}
  // False when the data end before the code does.
  bool Read(int Width, int& Code) {
    while (fBits < Width) {
      if (fPos >= fSize) {
        return false;
      }
      fAcc |= static_cast<uint32_t>(fData[fPos++]) << fBits;
      fBits += 8;
    }
    Code = static_cast<int>(fAcc & ((1u << Width) - 1));
    fAcc >>= Width;
    fBits -= Width;
    return true;
  }
  // Lets the decoder tell an end code that arrives too early from the real end of the data.
  bool DataRemain() const { return fPos < fSize; }

 private:
  const uint8_t* fData;
  int64_t fSize;
  int64_t fPos = 0;
  uint32_t fAcc = 0;
  int fBits = 0;
};

}  // namespace

// Every failure puts the stream back at its start, so an unchanged position is how a caller
// detects a frame that could not be decoded.
void GIFLZWDecode(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* FData) {
  const int64_t start = Stream.Position();
  uint8_t codeSize = 0;
  if (Stream.Read(&codeSize, 1) != 1 || codeSize < 2 || codeSize > 9) {
    Stream.SetPosition(start);
    return;
  }
  // Every sub-block first: the codes never read past the frame's own data.
  TVxByteArray data(4096);
  // A zero length ends the list. A read that comes up short also ends gathering, and the blocks
  // before it are still decoded.
  for (;;) {
    uint8_t length = 0;
    if (Stream.Read(&length, 1) != 1 || length == 0) {
      break;
    }
    if (data.AppendFromStream(Stream, length) < length) {
      break;
    }
  }

  // Example: code size 2 gives clear code 4, end code 5, first free code 6 and a first code width
  // of 3 bits.
  const int clearCode = 1 << codeSize;
  const int endCode = clearCode + 1;
  // Entries from the clear code upward start with length 0; only roots below the clear code are
  // filled in here.
  std::vector<uint16_t> prefix(gif::kTableSize);
  std::vector<uint8_t> suffix(gif::kTableSize);
  std::vector<uint8_t> first(gif::kTableSize);
  std::vector<uint16_t> length(gif::kTableSize);
  std::vector<uint8_t> string(gif::kTableSize);
  for (int i = 0; i < clearCode && i < gif::kTableSize; ++i) {
    suffix[i] = static_cast<uint8_t>(i);
    first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  TIndexSink sink(FData, Width, Height, Interlaced);
  TCodeReader codes(data.Data(), data.Size());
  int width = codeSize + 1;
  int next = clearCode + 2;
  int prev = -1;
  // Writes the string of a table code (roots included).
  auto emit = [&](int code) {
    int n = length[code];
    for (int i = n - 1, c = code; i >= 0; --i) {
      string[i] = suffix[c];
      c = prefix[c];
    }
    for (int i = 0; i < n; ++i) {
      sink.Put(string[i]);
    }
  };
  // Once the table holds 4,096 codes, nothing more is added and the width stays at 12 until a
  // clear code. The width grows when next reaches 1 << width: at width 3, adding code 7 moves it
  // to 4.
  auto add = [&](int pre, uint8_t ch) {
    if (next >= gif::kTableSize) {
      return;
    }
    prefix[next] = static_cast<uint16_t>(pre);
    suffix[next] = ch;
    first[next] = first[pre];
    length[next] = static_cast<uint16_t>(length[pre] + 1);
    ++next;
    if (next == (1 << width) && width < gif::kMaxCodeBits) {
      ++width;
    }
  };
  int code = 0;
  // Filling the last row ends decoding without an end code, and this still counts as success.
  while (!sink.Done() && codes.Read(width, code)) {
    if (code == clearCode) {
      width = codeSize + 1;
      next = clearCode + 2;
      prev = -1;
      continue;
    }
    if (code == endCode) {
      // An end code before any index since the last clear (or the start), with data still after
      // it, counts as broken data.
      if (prev == -1 && codes.DataRemain()) {
        Stream.SetPosition(start);
      }
      return;
    }
    if (prev == -1) {
      // The first code after a clear is a root; anything else reads as index 0.
      if (code >= clearCode) {
        code = 0;
      }
      sink.Put(static_cast<uint8_t>(code));
      prev = code;
      continue;
    }
    // A known code: its string goes out, and the table learns the previous string plus this
    // string's first index.
    if (code < next && code != clearCode && code != endCode) {
      emit(code);
      add(prev, first[code]);
    } else if (code == next && next < gif::kTableSize) {
      add(prev, first[prev]);
      emit(code);
    } else {
      // A code the table cannot hold yet: the data are broken.
      Stream.SetPosition(start);
      return;
    }
    prev = code;
  }
}

namespace {

// Packs codes least significant bit first into sub-blocks of 254 bytes.
class TCodeWriter {
 public:
  explicit TCodeWriter(TStream& Stream) : fStream(Stream) {}
  // Whole bytes leave at once, so fewer than 8 bits stay pending between calls.
  void Put(int Code, int Width) {
    fAcc |= static_cast<uint32_t>(Code) << fBits;
    fBits += Width;
    while (fBits >= 8) {
      Byte(static_cast<uint8_t>(fAcc));
      fAcc >>= 8;
      fBits -= 8;
    }
  }
  // The remaining bits, the last sub-block and the terminator.
  void Finish() {
    if (fBits > 0) {
      Byte(static_cast<uint8_t>(fAcc));
      fAcc = 0;
      fBits = 0;
    }
    FlushBlock();
    const uint8_t zero = 0;
    fStream.Write(&zero, 1);
  }

 private:
  void Byte(uint8_t b) {
    fBlock[fCount++] = b;
    if (fCount == gif::kSubBlockSize) {
      FlushBlock();
    }
  }
  // An empty block is never written, because its zero length byte would read as the terminator.
  void FlushBlock() {
    if (fCount == 0) {
      return;
    }
    const uint8_t n = static_cast<uint8_t>(fCount);
    fStream.Write(&n, 1);
    fStream.Write(fBlock, fCount);
    fCount = 0;
  }
  TStream& fStream;
  uint32_t fAcc = 0;
  int fBits = 0;
  uint8_t fBlock[gif::kSubBlockSize] = {};
  int fCount = 0;
};

}  // namespace

void GIFLZWEncode(TStream& Stream, int Height, int Width, bool Interlaced, const uint8_t* FData,
                  int BitsPerPixel) {
  // A depth of 1 still codes with code size 2. The mask below keeps every index among the roots:
  // at depth 4, index 20 is coded as 4.
  const int codeSize = std::clamp(BitsPerPixel, 2, 8);
  const uint8_t sizeByte = static_cast<uint8_t>(codeSize);
  Stream.Write(&sizeByte, 1);
  const int clearCode = 1 << codeSize;
  const int endCode = clearCode + 1;
  TCodeWriter out(Stream);
  // Key (pixel << 12) + prefix and its code, open addressing; -1 is an empty slot.
  std::vector<int32_t> keys(gif::kHashSize, -1);
  std::vector<uint16_t> values(gif::kHashSize);
  int width = codeSize + 1;
  int maxCode = (1 << width) - 1;
  int next = clearCode + 2;
  auto put = [&](int code) {
    out.Put(code, width);
    if (next > maxCode && width < gif::kMaxCodeBits) {
      ++width;
      maxCode = width == gif::kMaxCodeBits ? gif::kTableSize : (1 << width) - 1;
    }
  };
  put(clearCode);
  // An empty frame codes only a clear code and an end code.
  if (Width <= 0 || Height <= 0) {
    put(endCode);
    out.Finish();
    return;
  }
  int pass = 0;
  int row = 0;
  int col = 0;
  const int pixelMask = (1 << codeSize) - 1;
  auto pixel = [&]() {
    uint8_t v = static_cast<uint8_t>(FData[static_cast<int64_t>(row) * Width + col] & pixelMask);
    if (++col == Width) {
      col = 0;
      row = gif::NextRow(row, Height, Interlaced, pass);
    }
    return v;
  };
  int prefix = pixel();
  while (row < Height) {
    const int c = pixel();
    // Prefixes stay below 4,096, so the key is unique for each pair. The first slot is below 4,096
    // and so inside the 5,003 slots.
    const int32_t key = (c << gif::kMaxCodeBits) + prefix;
    int i = (c << 4) ^ prefix;
    bool found = false;
    if (keys[i] == key) {
      found = true;
    } else if (keys[i] >= 0) {
      // A collision steps back by 5003 - i, wrapping around. From i = 100 the next slot is 200.
      // The table never holds more than 4,096 entries, so an empty slot always ends the probe.
      const int step = i == 0 ? 1 : gif::kHashSize - i;
      do {
        i -= step;
        if (i < 0) {
          i += gif::kHashSize;
        }
        if (keys[i] == key) {
          found = true;
          break;
        }
      } while (keys[i] >= 0);
    }
    if (found) {
      prefix = values[i];
      continue;
    }
    put(prefix);
    prefix = c;
    // The probe stopped on an empty slot, and the new pair goes there. When the table is full, the
    // pair is dropped and coding restarts after a clear code.
    if (next < gif::kTableSize) {
      values[i] = static_cast<uint16_t>(next++);
      keys[i] = key;
    } else {
      std::fill(keys.begin(), keys.end(), -1);
      put(clearCode);
      next = clearCode + 2;
      width = codeSize + 1;
      maxCode = (1 << width) - 1;
    }
  }
  // The last string, then the end code; Finish writes the pending bits, the last block and the
  // zero terminator.
  put(prefix);
  put(endCode);
  out.Finish();
}

}  // namespace vx
