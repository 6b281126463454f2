// The LZW codec of TIFF strips: MSB-first codes of 9 to 12 bits with TIFF's early width change; the
// encoder finds strings in a hash table probed twice over.
#include "imaging/formats/tiff/TIFFLZW.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

uint8_t* TIFFLZWDecode(const uint8_t* Data, int64_t DataSize, int RowLength, void*& State, int FillOrder,
                       int* Decoded) {
  if (Decoded != nullptr) {
    *Decoded = 0;
  }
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
  if (Decoded != nullptr) {
    *Decoded = static_cast<int>(std::min(s->used, rowLength));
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

// ---- Encoder ----

namespace vx {

namespace {

constexpr int kHashSize = 5003;
// 5,003 fits below 65,536 after four doublings: bytes are shifted by 8 - 4 before they meet the code.
constexpr int kHashShift = 4;
constexpr int kLastTableCode = 4093;
constexpr int kPacketSize = 254;

struct TLZWEncoder {
  TStream* stream = nullptr;
  uint64_t bits = 0;
  int bitCount = 0;
  int width = 9;
  int largest = 511;
  int nextFree = kFirstFree;
  int current = -1;
  int32_t keys[kHashSize];
  uint16_t codes[kHashSize];
  uint8_t packet[kPacketSize];
  int packetUsed = 0;

  TLZWEncoder() { ClearTable(); }

  void ClearTable() {
    std::fill(std::begin(keys), std::end(keys), -1);
    nextFree = kFirstFree;
  }

  void FlushPacket() {
    if (packetUsed > 0) {
      stream->Write(packet, packetUsed);
      packetUsed = 0;
    }
  }

  void PutByte(uint8_t b) {
    packet[packetUsed++] = b;
    if (packetUsed == kPacketSize) {
      FlushPacket();
    }
  }

  void PutCode(int Code) {
    bits = bits << width | static_cast<uint64_t>(Code);
    bitCount += width;
    while (bitCount >= 8) {
      bitCount -= 8;
      PutByte(static_cast<uint8_t>(bits >> bitCount));
    }
    bits &= (uint64_t{1} << bitCount) - 1;
    if (Code == kClearCode) {
      width = 9;
      largest = 511;
    } else if (nextFree >= largest && width < 12) {
      // One code early, as TIFF readers expect.
      ++width;
      largest = (1 << width) - 1;
    }
  }

  void Add(uint8_t c) {
    const int32_t key = (int32_t{c} << 12) + current;
    int slot = (int{c} << kHashShift) ^ current;
    if (keys[slot] == key) {
      current = codes[slot];
      return;
    }
    if (keys[slot] >= 0) {
      const int step = slot == 0 ? 1 : kHashSize - slot;
      do {
        slot -= step;
        if (slot < 0) {
          slot += kHashSize;
        }
        if (keys[slot] == key) {
          current = codes[slot];
          return;
        }
      } while (keys[slot] >= 0);
    }
    PutCode(current);
    current = c;
    if (nextFree > kLastTableCode) {
      ClearTable();
      PutCode(kClearCode);
    } else {
      keys[slot] = key;
      codes[slot] = static_cast<uint16_t>(nextFree++);
    }
  }

  void Finish() {
    if (current >= 0) {
      PutCode(current);
    }
    PutCode(kEndCode);
    if (bitCount > 0) {
      PutByte(static_cast<uint8_t>(bits << (8 - bitCount)));
      bitCount = 0;
    }
    FlushPacket();
  }
};

}  // namespace

void TIFFLZWEncode(const uint8_t* Row, int RowLength, TStream& Stream, void*& State) {
  auto* enc = static_cast<TLZWEncoder*>(State);
  if (Row == nullptr) {
    if (enc != nullptr) {
      enc->stream = &Stream;
      enc->Finish();
      delete enc;
      State = nullptr;
    }
    return;
  }
  if (enc == nullptr) {
    enc = new TLZWEncoder;
    State = enc;
    enc->stream = &Stream;
    enc->PutCode(kClearCode);
  }
  enc->stream = &Stream;
  int i = 0;
  if (enc->current < 0 && RowLength > 0) {
    enc->current = Row[0];
    i = 1;
  }
  for (; i < RowLength; ++i) {
    enc->Add(Row[i]);
  }
}

}  // namespace vx
