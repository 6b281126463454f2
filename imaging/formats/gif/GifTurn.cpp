// Quarter turns of GIF files: the block structure walked once, each frame's indices decoded, turned and
// coded again, everything else copied as it was.
#include "imaging/formats/gif/GifTurn.h"

#include <algorithm>
#include <cstring>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/gif/GifCodec.h"

namespace vx {

namespace {

constexpr char kDamaged[] = "the file is damaged";

uint32_t U16(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8);
}

void PutU16(std::vector<uint8_t>& d, uint32_t v) {
  d.push_back(uint8_t(v & 0xFF));
  d.push_back(uint8_t(v >> 8));
}

// One piece of the file: bytes copied as they are, or a frame.
struct TPiece {
  size_t From = 0;  // copied bytes [From, To), or the frame's descriptor at From
  size_t To = 0;
  bool Frame = false;
  uint32_t Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t Flags = 0;
  size_t Table = 0, TableEnd = 0;  // local colour table
  size_t Lzw = 0;                  // code-size byte; the data run to To
};

// The end of a list of data sub-blocks starting at At (past its zero terminator); 0 when it is cut.
size_t SkipSubBlocks(const std::vector<uint8_t>& d, size_t At) {
  while (At < d.size()) {
    const size_t n = d[At];
    ++At;
    if (n == 0) {
      return At;
    }
    At += n;
  }
  return 0;
}

uint64_t PixelCount(const TPiece& p) {
  return uint64_t(p.Width) * p.Height;
}

bool Parse(const std::vector<uint8_t>& d, std::vector<TPiece>& Pieces, size_t& HeaderEnd) {
  if (d.size() < 13 || std::memcmp(d.data(), "GIF", 3) != 0) {
    return false;
  }
  size_t at = 13;
  if (d[10] & 0x80) {
    at += 3 * (size_t{1} << ((d[10] & 7) + 1));
  }
  if (at > d.size()) {
    return false;
  }
  HeaderEnd = at;
  while (at < d.size()) {
    const uint8_t b = d[at];
    if (b == 0x21) {
      if (at + 2 > d.size()) {
        return false;
      }
      const size_t end = SkipSubBlocks(d, at + 2);
      if (end == 0) {
        return false;
      }
      Pieces.push_back({at, end});
      at = end;
    } else if (b == 0x2C) {
      if (at + 10 > d.size()) {
        return false;
      }
      TPiece f;
      f.Frame = true;
      f.From = at;
      f.Left = U16(d, at + 1);
      f.Top = U16(d, at + 3);
      f.Width = U16(d, at + 5);
      f.Height = U16(d, at + 7);
      f.Flags = d[at + 9];
      f.Table = at + 10;
      f.TableEnd = f.Table + ((f.Flags & 0x80) ? 3 * (size_t{1} << ((f.Flags & 7) + 1)) : 0);
      f.Lzw = f.TableEnd;
      if (f.Lzw + 1 > d.size()) {
        return false;
      }
      f.To = SkipSubBlocks(d, f.Lzw + 1);
      if (f.To == 0) {
        return false;
      }
      Pieces.push_back(f);
      at = f.To;
    } else if (b == 0x3B) {
      // The trailer and whatever follows it stay as they are.
      Pieces.push_back({at, d.size()});
      at = d.size();
    } else {
      // A stray byte, which readers pass over.
      Pieces.push_back({at, at + 1});
      ++at;
    }
  }
  return true;
}

}  // namespace

bool TurnGIFData(const std::vector<uint8_t>& Data, bool Clockwise, std::vector<uint8_t>& Out,
                 std::string& Reason) {
  Out.clear();
  std::vector<TPiece> pieces;
  size_t headerEnd = 0;
  if (!Parse(Data, pieces, headerEnd)) {
    Reason = kDamaged;
    return false;
  }
  // The screen the turned frames are placed on: frames that reach past the declared screen widen it,
  // so that no frame gets a place left of or above the turned screen's corner.
  uint32_t sw = U16(Data, 6);
  uint32_t sh = U16(Data, 8);
  for (const TPiece& p : pieces) {
    if (p.Frame) {
      sw = std::max(sw, p.Left + p.Width);
      sh = std::max(sh, p.Top + p.Height);
    }
  }
  if (sw > 0xFFFF || sh > 0xFFFF) {
    Reason = "its frames reach past what a GIF screen can hold";
    return false;
  }
  try {
    Out.reserve(Data.size() + Data.size() / 8);
    Out.insert(Out.end(), Data.begin(), Data.begin() + 6);
    PutU16(Out, sh);
    PutU16(Out, sw);
    Out.insert(Out.end(), Data.begin() + 10, Data.begin() + static_cast<ptrdiff_t>(headerEnd));
    std::vector<uint8_t> indices;
    std::vector<uint8_t> turned;
    for (const TPiece& p : pieces) {
      if (!p.Frame) {
        Out.insert(Out.end(), Data.begin() + static_cast<ptrdiff_t>(p.From),
                   Data.begin() + static_cast<ptrdiff_t>(p.To));
        continue;
      }
      const int w = static_cast<int>(p.Width);
      const int h = static_cast<int>(p.Height);
      const int codeSize = Data[p.Lzw];
      // One code yields at most 4,096 pixels, so data shorter than that allows cannot hold the frame:
      // it is cut off or forged, and its pixels would be made up.
      const uint64_t reachable = uint64_t(p.To - p.Lzw) * 8 / 3 * 4096;
      if (codeSize < 2 || codeSize > 8 ||
          (PixelCount(p) > 0 && (!ImagePixelsAllowed(w, h) || PixelCount(p) > reachable))) {
        Reason = kDamaged;
        Out.clear();
        return false;
      }
      const size_t count = size_t(p.Width) * p.Height;
      const bool interlaced = (p.Flags & 0x40) != 0;
      indices.assign(count, 0);
      if (count > 0) {
        TVxMemStream in(Data.data() + p.Lzw, static_cast<int64_t>(p.To - p.Lzw));
        GIFLZWDecode(in, h, w, interlaced, indices.data());
        if (in.Position() == 0) {
          Reason = kDamaged;
          Out.clear();
          return false;
        }
      }
      // The turned frame is h wide and w high.
      turned.assign(count, 0);
      for (size_t y = 0; y < p.Height; ++y) {
        const uint8_t* row = indices.data() + y * p.Width;
        for (size_t x = 0; x < p.Width; ++x) {
          const size_t tx = Clockwise ? p.Height - 1 - y : y;
          const size_t ty = Clockwise ? x : p.Width - 1 - x;
          turned[ty * p.Height + tx] = row[x];
        }
      }
      const uint32_t left = Clockwise ? sh - p.Top - p.Height : p.Top;
      const uint32_t top = Clockwise ? p.Left : sw - p.Left - p.Width;
      Out.push_back(0x2C);
      PutU16(Out, left);
      PutU16(Out, top);
      PutU16(Out, p.Height);
      PutU16(Out, p.Width);
      Out.push_back(p.Flags);
      Out.insert(Out.end(), Data.begin() + static_cast<ptrdiff_t>(p.Table),
                 Data.begin() + static_cast<ptrdiff_t>(p.TableEnd));
      TMemoryStream coded;
      if (count > 0) {
        GIFLZWEncode(coded, w, h, interlaced, turned.data(), codeSize);
      } else {
        // An empty frame keeps its (empty) data as it was.
        coded.Write(Data.data() + p.Lzw, static_cast<int64_t>(p.To - p.Lzw));
      }
      Out.insert(Out.end(), coded.Memory(), coded.Memory() + coded.Size());
    }
  } catch (const std::bad_alloc&) {
    Out.clear();
    Reason = "there is not enough memory";
    return false;
  }
  return true;
}

}  // namespace vx
