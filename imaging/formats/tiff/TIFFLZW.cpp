// The LZW decoder of TIFF strips: MSB-first codes of 9 to 12 bits with TIFF's early width change.
#include "imaging/formats/tiff/TIFFLZW.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/formats/tiff/TIFFBitOrder.h"

namespace vx {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxEntries = 4096;

// Each entry is its prefix entry plus one byte; strings are written backwards from their length.
struct TLZWState {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t bitPos = 0;
  int width = 9;
  int count = kFirstFree;
  int previous = -1;
  bool reversed = false;
  // An End code or the data's end was met: every later row is zero.
  bool finished = false;
  int prefix[kMaxEntries + 1];
  uint8_t suffix[kMaxEntries + 1];
  uint8_t first[kMaxEntries + 1];
  int length[kMaxEntries + 1];
  std::vector<uint8_t> out;
  size_t used = 0;
  // Bytes of out handed out by the last call; the rest starts the next row.
  size_t returned = 0;

  TLZWState() {
    for (int i = 0; i < 256; ++i) {
      prefix[i] = -1;
      suffix[i] = first[i] = static_cast<uint8_t>(i);
      length[i] = 1;
    }
    length[kClearCode] = length[kEndCode] = 0;
  }

  void Reset() {
    count = kFirstFree;
    width = 9;
  }

  uint8_t ByteAt(int64_t i) const {
    if (i >= size) {
      return 0;
    }
    return reversed ? TIFFReverseBits(data[i]) : data[i];
  }

  // The next code, or -1 when fewer than width bits are left.
  int ReadCode() {
    if (bitPos + width > size * 8) {
      return -1;
    }
    const int64_t byte = bitPos >> 3;
    uint32_t word = 0;
    if (!reversed && byte + 4 <= size) {
      const uint8_t* p = data + byte;
      word = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
    } else {
      word = uint32_t{ByteAt(byte)} << 24 | uint32_t{ByteAt(byte + 1)} << 16 |
             uint32_t{ByteAt(byte + 2)} << 8 | uint32_t{ByteAt(byte + 3)};
    }
    const int code = static_cast<int>((word << (bitPos & 7)) >> (32 - width));
    bitPos += width;
    return code;
  }

  // out holds room for a row and one longest string past it, so strings are written without checks.
  void Append(int code) {
    uint8_t* at = out.data() + used;
    for (int c = code, i = length[code] - 1; c >= 0; c = prefix[c], --i) {
      at[i] = suffix[c];
    }
    used += static_cast<size_t>(length[code]);
  }

  // False when the table would outgrow 12-bit codes.
  bool Add(int prev, uint8_t last) {
    if (count >= kMaxEntries) {
      return false;
    }
    prefix[count] = prev;
    suffix[count] = last;
    first[count] = first[prev];
    length[count] = length[prev] + 1;
    ++count;
    if (count == 511) {
      width = 10;
    } else if (count == 1023) {
      width = 11;
    } else if (count == 2047) {
      width = 12;
    }
    return true;
  }
};

// Decodes codes until out holds RowLength bytes or the row ends; false on a broken stream.
bool FillRow(TLZWState& s, size_t rowLength) {
  while (!s.finished && s.used < rowLength) {
    int c = s.ReadCode();
    if (c < 0) {
      s.finished = true;
      break;
    }
    if (c == kClearCode) {
      // Several Clears in a row are one.
      do {
        s.Reset();
        c = s.ReadCode();
      } while (c == kClearCode);
      if (c < 0 || c == kEndCode) {
        s.finished = true;
        break;
      }
      if (c >= s.count) {
        return false;
      }
      s.Append(c);
      s.previous = c;
      continue;
    }
    if (c == kEndCode) {
      s.finished = true;
      break;
    }
    if (s.previous < 0) {
      // No string before this code: only a literal can start one.
      if (c >= 256) {
        break;
      }
      s.Append(c);
      s.previous = c;
      continue;
    }
    if (c < s.count) {
      s.Append(c);
      if (!s.Add(s.previous, s.first[c])) {
        return false;
      }
    } else if (c == s.count) {
      if (!s.Add(s.previous, s.first[s.previous])) {
        return false;
      }
      s.Append(c);
    } else {
      break;
    }
    s.previous = c;
  }
  return true;
}

}  // namespace

uint8_t* TIFFLZWDecode(const uint8_t* Data, int64_t DataSize, int RowLength, void*& State, int FillOrder) {
  if (Data == nullptr) {
    TIFFLZWFree(State);
    return nullptr;
  }
  if (RowLength <= 0) {
    return nullptr;
  }
  auto* s = static_cast<TLZWState*>(State);
  if (s == nullptr) {
    s = new TLZWState();
    s->data = Data;
    s->size = std::max<int64_t>(DataSize, 0);
    s->reversed = FillOrder == 2;
    State = s;
  } else {
    // Bytes of a string that ran past the last row start this one.
    const size_t carried = s->used - std::min(s->used, s->returned);
    std::memmove(s->out.data(), s->out.data() + s->returned, carried);
    s->used = carried;
  }
  const size_t rowLength = static_cast<size_t>(RowLength);
  if (s->out.size() < rowLength + kMaxEntries + 1) {
    s->out.resize(rowLength + kMaxEntries + 1);
  }
  if (!FillRow(*s, rowLength)) {
    s->used = 0;
    s->returned = 0;
    return nullptr;
  }
  if (s->used < rowLength) {
    std::memset(s->out.data() + s->used, 0, rowLength - s->used);
    s->used = rowLength;
  }
  s->returned = rowLength;
  // A row that grew past its end keeps the extra bytes after the returned ones.
  return s->out.data();
}

void TIFFLZWFree(void*& State) {
  delete static_cast<TLZWState*>(State);
  State = nullptr;
}

}  // namespace vx
