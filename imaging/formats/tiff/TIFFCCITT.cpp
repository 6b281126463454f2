// CCITT fax coding: run codes decoded by walking one prebuilt tree per colour and encoded from tables
// built from the same codes; two-dimensional modes against the row above; every position kept inside
// the row and every read inside the data.
#include "imaging/formats/tiff/TIFFCCITT.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "imaging/formats/common/StreamRoutines.h"
#include "imaging/formats/tiff/TIFFBitOrder.h"

namespace vx {

namespace {

// One code as a text of '0' and '1' characters with the run it stands for; the decoding trees and
// the encoding tables are both built from these texts.
struct TRunCode {
  const char* bits;
  int run;
};

// Terminating codes (runs 0 to 63), then make-up codes (64 to 1,728).
constexpr TRunCode kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

// Same layout as the white table: terminating codes for runs 0 to 63, then make-up codes from 64
// to 1,728 in steps of 64.
constexpr TRunCode kBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Make-up codes shared by both colours (1,792 to 2,560).
constexpr TRunCode kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// One binary tree per colour; a leaf holds its run (terminating codes are the runs below 64).
struct TCodeTree {
  // A node's children are indices into nodes, -1 where no code continues with that bit; run stays
  // -1 on inner nodes.
  struct TNode {
    int child[2] = {-1, -1};
    int run = -1;
  };
  // Node 0 is the root; a node refers to its children by index.
  std::vector<TNode> nodes;

  // Walks from the root one bit per character, adding a node wherever the path does not exist yet,
  // and stores the run on the last node; inserting "0111" (white run 2) into an empty tree adds
  // four nodes.
  void Insert(const TRunCode& Code) {
    int at = 0;
    for (const char* p = Code.bits; *p != '\0'; ++p) {
      const int bit = *p - '0';
      if (nodes[static_cast<size_t>(at)].child[bit] < 0) {
        nodes[static_cast<size_t>(at)].child[bit] = static_cast<int>(nodes.size());
        nodes.emplace_back();
      }
      at = nodes[static_cast<size_t>(at)].child[bit];
    }
    nodes[static_cast<size_t>(at)].run = Code.run;
  }

  // Starts with the root alone, adds the colour's own codes and then the shared extended ones, so
  // both trees decode runs up to 2,560.
  template <size_t N>
  explicit TCodeTree(const TRunCode (&Codes)[N]) : nodes(1) {
    for (const TRunCode& c : Codes) {
      Insert(c);
    }
    for (const TRunCode& c : kExtendedCodes) {
      Insert(c);
    }
  }
};

// Each tree is built once, on first use; colour 0 picks white and any other value picks black.
const TCodeTree& Tree(int Colour) {
  static const TCodeTree white(kWhiteCodes);
  static const TCodeTree black(kBlackCodes);
  return Colour == 0 ? white : black;
}

// The coded data as a bit string; bytes past the end read as zero and are never touched.
struct TBits {
  const uint8_t* data;
  int64_t length;
  bool reversed;
  int64_t total() const { return length * 8; }
  // Indices outside the data read as zero, so a read near the end sees trailing zero bits rather
  // than other memory.
  uint8_t Byte(int64_t i) const {
    if (i < 0 || i >= length) {
      return 0;
    }
    return reversed ? TIFFReverseBits(data[i]) : data[i];
  }
  // 32 bits from Pos, the first in the top bit.
  uint32_t Peek(int64_t Pos) const {
    // Gathers 40 bits from the byte holding Pos, shifts out the bits before Pos and drops the
    // lowest 8. For Pos = 13 that is byte 1 shifted by 5, so the top bit of the result is bit 13
    // of the data.
    const int64_t b = Pos >> 3;
    uint64_t w = 0;
    for (int i = 0; i < 5; ++i) {
      w = w << 8 | Byte(b + i);
    }
    return static_cast<uint32_t>((w << (Pos & 7)) >> 8);
  }
};

// Returns 32 for a word of zeros.
int LeadingZeros(uint32_t w) {
  int n = 0;
  while (n < 32 && (w & (0x80000000u >> n)) == 0) {
    ++n;
  }
  return n;
}

enum TCodeKind { ckRun, ckEndOfLine, ckSkip, ckNone };

// bits is how far the code moves the position; the default stands for "nothing matched".
struct TCode {
  TCodeKind kind = ckNone;
  int run = 0;
  int bits = 1;
};

// The run code at Pos in the colour's tree. Eleven or more zeros and a one are an end-of-line (fill
// zeros before it included); eight to ten zeros and a one are codes that carry nothing.
TCode ReadRunCode(const TBits& Bits, int64_t Pos, int Colour) {
  // Codes are found from the word's top bit down.
  const uint32_t w = Bits.Peek(Pos);
  const int zeros = LeadingZeros(w);
  // With all 32 bits zero no closing one is in sight, so nothing is returned and the caller moves
  // on one bit.
  if (zeros >= 11) {
    return zeros < 32 ? TCode{ckEndOfLine, 0, zeros + 1} : TCode{};
  }
  // None of the tables' codes starts with eight or more zeros, so such words cannot be runs.
  if (zeros >= 8) {
    return TCode{ckSkip, 0, zeros + 1};
  }
  const TCodeTree& tree = Tree(Colour);
  int at = 0;
  // A path that leaves the tree matches no code; the caller then moves on one bit to look for a
  // code again.
  for (int i = 0; i < 32; ++i) {
    const int bit = (w >> (31 - i)) & 1;
    at = tree.nodes[static_cast<size_t>(at)].child[bit];
    if (at < 0) {
      return TCode{};
    }
    if (tree.nodes[static_cast<size_t>(at)].run >= 0) {
      return TCode{ckRun, tree.nodes[static_cast<size_t>(at)].run, i + 1};
    }
  }
  return TCode{};
}

// Black pixels [From, To) of a row that starts white.
void ClearRun(uint8_t* Row, int From, int To) {
  // Clears bits one by one up to a byte boundary, then whole bytes, then the rest. For From = 5,
  // To = 21: bits 5 to 7 singly, byte 1 by memset, bits 16 to 20 singly. Nothing changes when From
  // >= To.
  while (From < To && (From & 7) != 0) {
    Row[From >> 3] &= static_cast<uint8_t>(~(0x80 >> (From & 7)));
    ++From;
  }
  if (To - From >= 8) {
    std::memset(Row + (From >> 3), 0, static_cast<size_t>((To - From) >> 3));
    From += (To - From) & ~7;
  }
  while (From < To) {
    Row[From >> 3] &= static_cast<uint8_t>(~(0x80 >> (From & 7)));
    ++From;
  }
}

// Negative widths give 0; a width of 10 gives 2 bytes.
size_t RowBytes(int Width) {
  return static_cast<size_t>((std::max(Width, 0) + 7) / 8);
}

// Decodes one row of alternating runs, starting white, from bit Pos and returns the bit after the
// row. Row bits are 1 for white here, so the row is set white first and only black runs are
// cleared.
int64_t Decode1D(uint8_t* Row, const TBits& Bits, int64_t Pos, int Width, bool* Whole) {
  std::memset(Row, 0xFF, RowBytes(Width));
  bool ended = false;
  int x = 0;
  int colour = 0;
  bool first = true;
  bool makeUp = false;
  // The loop keeps going past Width after a make-up code so that the terminating code following it
  // is consumed.
  while ((x < Width || makeUp) && Pos < Bits.total()) {
    const TCode code = ReadRunCode(Bits, Pos, colour);
    if (code.kind == ckNone) {
      ++Pos;
      continue;
    }
    if (code.kind == ckEndOfLine) {
      // An end-of-line before any run is this row's own leading code and is consumed; a later one
      // is left for the next row.
      if (first) {
        Pos += code.bits;
        first = false;
        continue;
      }
      // The end-of-line starts the next row.
      if (colour == 1) {
        ClearRun(Row, x, Width);
      }
      ended = true;
      break;
    }
    Pos += code.bits;
    if (code.kind == ckSkip) {
      continue;
    }
    first = false;
    // Runs are cut at the row's end, so x never passes Width.
    const int run = std::min(code.run, Width - x);
    if (colour == 1) {
      ClearRun(Row, x, x + run);
    }
    x += run;
    // After a make-up code the colour stays, because a terminating code of the same colour
    // follows.
    makeUp = code.run >= 64;
    if (!makeUp) {
      colour ^= 1;
    }
  }
  // A row is whole when its codes reached the row's end or an end-of-line; it is not when the data
  // ran out first.
  if (Whole != nullptr) {
    *Whole = ended || x >= Width;
  }
  return Pos;
}

// 1 for a black pixel; the pixel before the row is white.
int PixelColour(const std::vector<uint8_t>& Ref, int X) {
  if (X < 0) {
    return 0;
  }
  return ((Ref[static_cast<size_t>(X >> 3)] >> (7 - (X & 7))) & 1) ^ 1;
}

// The first changing element of the reference row right of A0 whose colour is not Colour, and the next
// changing element after it; Width when there is none.
void FindB1B2(const std::vector<uint8_t>& Ref, int A0, int Colour, int Width, int& B1, int& B2) {
  // b1 is a position where the colour changes and the new colour is not Colour. With A0 = -1 the
  // search starts at pixel 0, compared with a white pixel before it. Example: reference white 0 to
  // 4, black 5 to 9, white from 10, A0 = -1, Colour 0: B1 = 5, B2 = 10.
  int p = A0 + 1;
  while (p < Width && !(PixelColour(Ref, p) != PixelColour(Ref, p - 1) && PixelColour(Ref, p) != Colour)) {
    ++p;
  }
  B1 = p;
  if (p < Width) {
    ++p;
    while (p < Width && PixelColour(Ref, p) == PixelColour(Ref, p - 1)) {
      ++p;
    }
  }
  B2 = std::min(p, Width);
}

enum TMode { mdPass, mdHorizontal, mdVertical, mdExtension, mdEndOfLine, mdNone };

struct TModeCode {
  const char* bits;
  TMode mode;
  int shift;
};

// Checked in this order by comparing the word's top bits with each code; the first match wins.
// shift is a1 - b1 for the vertical modes.
constexpr TModeCode kModes[] = {
    {"0001", mdPass, 0},
    {"001", mdHorizontal, 0},
    {"0000010", mdVertical, -3},
    {"000010", mdVertical, -2},
    {"010", mdVertical, -1},
    {"1", mdVertical, 0},
    {"011", mdVertical, 1},
    {"000011", mdVertical, 2},
    {"0000011", mdVertical, 3},
    {"0000001111", mdExtension, 0},
    {"000000001111", mdExtension, 0},
};

struct TModeRead {
  TMode mode = mdNone;
  int shift = 0;
  int bits = 1;
};

// Eleven zeros and a one are an end-of-line; with EOLWithFill, fill zeros before the one are
// accepted too. Nothing matched gives mdNone with one bit, which the caller skips.
TModeRead ReadMode(const TBits& Bits, int64_t Pos, bool EOLWithFill) {
  const uint32_t w = Bits.Peek(Pos);
  const int zeros = LeadingZeros(w);
  if (zeros == 11 || (EOLWithFill && zeros > 11 && zeros < 32)) {
    return TModeRead{mdEndOfLine, 0, zeros + 1};
  }
  for (const TModeCode& m : kModes) {
    const int n = static_cast<int>(std::strlen(m.bits));
    uint32_t code = 0;
    for (int i = 0; i < n; ++i) {
      code = code << 1 | static_cast<uint32_t>(m.bits[i] - '0');
    }
    if ((w >> (32 - n)) == code) {
      return TModeRead{m.mode, m.shift, n};
    }
  }
  return TModeRead{};
}

// A horizontal-mode run: make-up codes summed until a terminating code; false when the row's codes end.
bool ReadRun(const TBits& Bits, int64_t& Pos, int Colour, int64_t& Run) {
  Run = 0;
  while (Pos < Bits.total()) {
    const TCode code = ReadRunCode(Bits, Pos, Colour);
    if (code.kind == ckEndOfLine) {
      return false;
    }
    if (code.kind == ckNone) {
      ++Pos;
      continue;
    }
    Pos += code.bits;
    if (code.kind == ckSkip) {
      continue;
    }
    Run += code.run;
    if (code.run < 64) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Each Modified Huffman row begins at bit 0 of Data, so rows start on byte boundaries. The result
// is the bytes used, rounded up and capped at the data: a row ending at bit 13 takes 2 bytes.
int64_t CCITTDecodeRowMH(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int FillOrder, int Width,
                         bool* Whole) {
  const TBits bits{Data, std::max<int64_t>(DataLength, 0), FillOrder == 2};
  const int64_t end = Decode1D(Row, bits, 0, Width, Whole);
  return std::min((end + 7) / 8, bits.length);
}

// Returns the bit after the row, to be passed as BitPosition for the next row.
int64_t CCITTDecodeRow1D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int FillOrder,
                         int64_t BitPosition, int Width, bool* Whole) {
  const TBits bits{Data, std::max<int64_t>(DataLength, 0), FillOrder == 2};
  return Decode1D(Row, bits, BitPosition, Width, Whole);
}

// Decodes one row against ReferenceRow and leaves the decoded row there for the next call. a0 = -1
// stands for the position before the first pixel, and start clamps it to 0 for painting.
int64_t CCITTDecodeRow2D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, bool EOLWithFill,
                         int FillOrder, int64_t BitPosition, std::vector<uint8_t>& ReferenceRow, int Width,
                         bool* Whole) {
  const TBits bits{Data, std::max<int64_t>(DataLength, 0), FillOrder == 2};
  const size_t rowBytes = RowBytes(Width);
  // A reference of the wrong size (the first row, or a new width) is replaced by an all-white row.
  if (ReferenceRow.size() != rowBytes) {
    ReferenceRow.assign(rowBytes, 0xFF);
  }
  std::memset(Row, 0xFF, rowBytes);
  int64_t pos = BitPosition;
  int a0 = -1;
  int colour = 0;
  bool first = true;
  // The row ended by its own codes, not by the data's end.
  bool ended = false;
  // Set when a horizontal-mode run was cut short; the row then stops at Width but is not whole.
  bool cut = false;
  while (a0 < Width && pos < bits.total()) {
    const TModeRead m = ReadMode(bits, pos, EOLWithFill);
    const int start = std::max(a0, 0);
    if (m.mode == mdNone) {
      ++pos;
      continue;
    }
    if (m.mode == mdEndOfLine) {
      if (!first) {
        // The end-of-line starts the next row.
        if (colour == 1) {
          ClearRun(Row, start, Width);
        }
        ended = true;
        break;
      }
      pos += m.bits;
      first = false;
      // After the row's leading end-of-line one tag bit follows: 1 codes the row
      // one-dimensionally, 0 two-dimensionally.
      if (pos < bits.total()) {
        const int tag = static_cast<int>(bits.Peek(pos) >> 31);
        ++pos;
        if (tag == 1) {
          // A one-dimensional row is decoded whole here and still becomes the reference for the
          // next row.
          pos = Decode1D(Row, bits, pos, Width, Whole);
          std::memcpy(ReferenceRow.data(), Row, rowBytes);
          return pos;
        }
      }
      continue;
    }
    first = false;
    pos += m.bits;
    int b1 = 0;
    int b2 = 0;
    switch (m.mode) {
      case mdPass:
        // Pass mode keeps the colour and fills up to b2; taking the maximum with start keeps a0
        // from moving back.
        FindB1B2(ReferenceRow, a0, colour, Width, b1, b2);
        if (colour == 1) {
          ClearRun(Row, start, b2);
        }
        a0 = std::max(b2, start);
        break;
      case mdHorizontal: {
        int64_t run1 = 0;
        int64_t run2 = 0;
        // The first run has the current colour and the second the other, so the colour at a0 is
        // unchanged afterwards. Example: start 10, white, runs 5 and 3: end1 = 15, end2 = 18, and
        // [15, 18) is painted black.
        const bool whole = ReadRun(bits, pos, colour, run1) && ReadRun(bits, pos, colour ^ 1, run2);
        const int end1 = static_cast<int>(std::min<int64_t>(start + run1, Width));
        const int end2 = static_cast<int>(std::min<int64_t>(end1 + run2, Width));
        ClearRun(Row, colour == 1 ? start : end1, colour == 1 ? end1 : end2);
        a0 = end2;
        // If either run ended early, the rest of the row is given up.
        if (!whole) {
          a0 = Width;
          cut = true;
        }
        break;
      }
      case mdVertical: {
        FindB1B2(ReferenceRow, a0, colour, Width, b1, b2);
        // Example: b1 = 20 with shift -2 gives a1 = 18; a1 never falls below start or beyond
        // Width.
        const int a1 = std::clamp(b1 + m.shift, start, Width);
        if (colour == 1) {
          ClearRun(Row, start, a1);
        }
        a0 = a1;
        colour ^= 1;
        break;
      }
      case mdExtension: {
        // Uncompressed mode: a word of n - 1 zeros and a one is n - 1 white pixels and a black one up
        // to n = 5, five white pixels for n = 6, and from n = 7 the exit with n - 7 white pixels.
        int x = start;
        while (x < Width && pos < bits.total()) {
          const int n = LeadingZeros(bits.Peek(pos)) + 1;
          // Eleven or more zeros leave uncompressed mode with no valid word; everything left of
          // the data counts as read.
          if (n > 11) {
            pos = bits.total();
            break;
          }
          pos += n;
          if (n <= 5) {
            x = std::min(x + n - 1, Width);
            if (x < Width) {
              ClearRun(Row, x, x + 1);
              ++x;
            }
          } else if (n == 6) {
            x = std::min(x + 5, Width);
          } else {
            x = std::min(x + n - 7, Width);
            if (pos < bits.total()) {
              // After the exit word one bit gives the colour of the pixels that follow: 1 black.
              colour = static_cast<int>(bits.Peek(pos) >> 31);
              ++pos;
            }
            break;
          }
        }
        a0 = x;
        break;
      }
      default:
        break;
    }
  }
  // The row becomes the reference even when it was cut short.
  std::memcpy(ReferenceRow.data(), Row, rowBytes);
  if (Whole != nullptr) {
    *Whole = ended || (a0 >= Width && !cut);
  }
  return pos;
}

}  // namespace vx

// ---- Encoders ----

namespace vx {

namespace {

// The code sits in the low bits and is written most significant bit first.
struct TCodeWord {
  uint32_t code = 0;
  int bits = 0;
};

// "011" gives code 3 in 3 bits.
TCodeWord ParseCode(const char* Bits) {
  TCodeWord w;
  for (const char* p = Bits; *p != '\0'; ++p) {
    w.code = w.code << 1 | static_cast<uint32_t>(*p - '0');
    ++w.bits;
  }
  return w;
}

// Per colour: terminating codes by run (0 to 63) and make-up codes by run / 64 (1 to 40).
struct TRunCodeTable {
  // terminating is indexed by run (0 to 63). makeUp is indexed by run / 64, from 1 for 64 to 40
  // for 2,560; index 0 is left unset.
  TCodeWord terminating[2][64];
  TCodeWord makeUp[2][41];

  TRunCodeTable() {
    const TRunCode* tables[2] = {kWhiteCodes, kBlackCodes};
    const size_t sizes[2] = {std::size(kWhiteCodes), std::size(kBlackCodes)};
    for (int colour = 0; colour < 2; ++colour) {
      for (size_t i = 0; i < sizes[colour]; ++i) {
        const TRunCode& c = tables[colour][i];
        if (c.run < 64) {
          terminating[colour][c.run] = ParseCode(c.bits);
        } else {
          makeUp[colour][c.run / 64] = ParseCode(c.bits);
        }
      }
      for (const TRunCode& c : kExtendedCodes) {
        makeUp[colour][c.run / 64] = ParseCode(c.bits);
      }
    }
  }
};

// Built once on first use and shared by every writer.
const TRunCodeTable& RunCodes() {
  static const TRunCodeTable table;
  return table;
}

// Eleven zeros and a one; pass is 0001 and horizontal 001.
constexpr TCodeWord kEndOfLine{1, 12};
constexpr TCodeWord kPassCode{1, 4};
constexpr TCodeWord kHorizontalCode{1, 3};
// VL3 to VR3.
constexpr TCodeWord kVerticalCodes[7] = {{2, 7}, {2, 6}, {2, 3}, {1, 1}, {3, 3}, {3, 6}, {3, 7}};

// The codes of one call, gathered after the carried bits and written at the end.
class TBitWriter {
 public:
  // BitCount and PartialByte carry the bits the previous call left unfinished, so the rows of one
  // strip follow each other without gaps; nothing reaches the stream before Flush.
  TBitWriter(TStream& Stream, int FillOrder, bool& Failed, int BitCount, uint8_t PartialByte)
      : fStream(Stream),
        fReverse(FillOrder == 2),
        fFailed(Failed),
        fBitCount(BitCount),
        fPartial(PartialByte) {}

  void Put(TCodeWord W) {
    for (int i = W.bits - 1; i >= 0; --i) {
      // Bits fill fPartial from the top down; a finished byte is turned around for FillOrder 2.
      fPartial = static_cast<uint8_t>(fPartial | ((W.code >> i) & 1) << (7 - fBitCount));
      if (++fBitCount == 8) {
        fBytes.push_back(fReverse ? TIFFReverseBits(fPartial) : fPartial);
        fPartial = 0;
        fBitCount = 0;
      }
    }
  }

  // Runs above 2,560 take repeated 2,560 make-up codes, then at most one make-up code and one
  // terminating code. Run 2,700: make-up 2,560, leaving 140, which is make-up 128 and terminating
  // 12. Run 0 is the terminating 0 code alone.
  void PutRun(int64_t Run, int Colour) {
    const TRunCodeTable& t = RunCodes();
    while (Run > 2560) {
      Put(t.makeUp[Colour][40]);
      Run -= 2560;
    }
    if (Run >= 64) {
      Put(t.makeUp[Colour][Run / 64]);
    }
    Put(t.terminating[Colour][Run % 64]);
  }

  // Zero bits up to the byte boundary; afterwards nothing is left partial.
  void Pad() {
    if (fBitCount > 0) {
      Put(TCodeWord{0, 8 - fBitCount});
    }
  }

  // Writes the whole bytes; the partial one goes back to the caller.
  void Flush(int& BitCount, uint8_t& PartialByte) {
    if (!fBytes.empty()) {
      WriteChecked(fStream, fFailed, fBytes.data(), static_cast<int64_t>(fBytes.size()));
      fBytes.clear();
    }
    BitCount = fBitCount;
    PartialByte = fPartial;
  }

 private:
  TStream& fStream;
  bool fReverse;
  bool& fFailed;
  int fBitCount;
  uint8_t fPartial;
  std::vector<uint8_t> fBytes;
};

// Pixels of an encoder row: 1 is black. An empty row is all white.
int EncodedPixel(const uint8_t* Row, int X) {
  return Row != nullptr && (Row[X >> 3] & (0x80 >> (X & 7))) != 0 ? 1 : 0;
}

// The first X >= From whose pixel is not Colour; Width when there is none.
int NextChange(const uint8_t* Row, int From, int Width, int Colour) {
  if (Row == nullptr) {
    return Colour == 0 ? Width : std::min(From, Width);
  }
  int x = std::max(From, 0);
  const uint8_t same = Colour == 0 ? 0x00 : 0xFF;
  while (x < Width) {
    if ((x & 7) == 0 && Row[x >> 3] == same) {
      x += 8;
      continue;
    }
    if (EncodedPixel(Row, x) != Colour) {
      return x;
    }
    ++x;
  }
  return Width;
}

// Runs alternate starting with white, so a row that begins black opens with a white run of 0.
// Width 8, black 0 to 2: white 0, black 3, white 5.
void EncodeRuns(const uint8_t* Row, int Width, TBitWriter& Out) {
  int x = 0;
  int colour = 0;
  while (x < Width) {
    const int end = NextChange(Row, x, Width, colour);
    Out.PutRun(end - x, colour);
    x = end;
    colour ^= 1;
  }
}

// Two-dimensional coding of Row against Ref (null: all white).
void Encode2D(const uint8_t* Row, const uint8_t* Ref, int Width, TBitWriter& Out) {
  int a0 = -1;
  int colour = 0;
  while (a0 < Width) {
    const int start = std::max(a0, 0);
    // Every mode moves a0 on by at least one pixel.
    const int a1 = NextChange(Row, a0 + 1, Width, colour);
    // b1: the next changing element of the reference row past a0 whose colour is the opposite of a0's.
    int b1 = a0 + 1;
    // If the reference pixel before a0 + 1 already differs from colour, that run is skipped first,
    // so b1 is the start of a new run and not the middle of one.
    if (b1 > 0 && EncodedPixel(Ref, b1 - 1) != colour) {
      b1 = NextChange(Ref, b1, Width, colour ^ 1);
    }
    b1 = NextChange(Ref, b1, Width, colour);
    const int b2 = b1 < Width ? NextChange(Ref, b1, Width, colour ^ 1) : Width;
    // Pass when the reference run ends before a1: a0 jumps to b2 with the colour kept. Otherwise
    // vertical within three pixels. Example: a0 = -1, white, row black from 10, reference black
    // from 8: a1 - b1 = 2, the VR2 code.
    if (b2 < a1) {
      Out.Put(kPassCode);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      Out.Put(kVerticalCodes[a1 - b1 + 3]);
      a0 = a1;
      colour ^= 1;
    } else {
      // Horizontal mode writes a0..a1 in the current colour and a1..a2 in the other, leaving the
      // colour as it was.
      const int a2 = a1 < Width ? NextChange(Row, a1, Width, colour ^ 1) : Width;
      Out.Put(kHorizontalCode);
      Out.PutRun(a1 - start, colour);
      Out.PutRun(a2 - a1, colour ^ 1);
      a0 = a2;
    }
  }
}

}  // namespace

// Each row begins and ends on a byte boundary with no end-of-line, so nothing is carried between
// rows.
void CCITTEncodeRowMH(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed) {
  TBitWriter out(Stream, FillOrder, Failed, 0, 0);
  EncodeRuns(Row, Width, out);
  out.Pad();
  int bitCount = 0;
  uint8_t partial = 0;
  out.Flush(bitCount, partial);
}

// A null Row ends the strip: the carried bits are padded out and written.
void CCITTEncodeRow1D(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed,
                      int& BitCount, uint8_t& PartialByte) {
  TBitWriter out(Stream, FillOrder, Failed, BitCount, PartialByte);
  if (Row == nullptr) {
    out.Pad();
  } else {
    // Readers find the rows of a one-dimensional strip by their end-of-line codes.
    out.Put(kEndOfLine);
    EncodeRuns(Row, Width, out);
  }
  out.Flush(BitCount, PartialByte);
}

// Each row starts with an end-of-line and a tag bit: 1 when no reference of this width exists,
// then runs; 0 for coding against the previous row. As long as the caller keeps ReferenceRow
// between calls, only a strip's first row is one-dimensional. A null Row writes a last
// end-of-line, pads and clears the reference so the next strip starts afresh.
void CCITTEncodeRowT4_2D(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed,
                         std::vector<uint8_t>& ReferenceRow, int& BitCount, uint8_t& PartialByte) {
  TBitWriter out(Stream, FillOrder, Failed, BitCount, PartialByte);
  out.Put(kEndOfLine);
  if (Row == nullptr) {
    out.Pad();
    ReferenceRow.clear();
  } else {
    const size_t rowBytes = RowBytes(Width);
    if (ReferenceRow.size() != rowBytes) {
      out.Put(TCodeWord{1, 1});
      EncodeRuns(Row, Width, out);
    } else {
      out.Put(TCodeWord{0, 1});
      Encode2D(Row, ReferenceRow.data(), Width, out);
    }
    ReferenceRow.assign(Row, Row + rowBytes);
  }
  out.Flush(BitCount, PartialByte);
}

// Rows carry no end-of-lines; the first row of a strip is coded against an all-white row. A null
// Row writes two end-of-lines, pads and clears the reference.
void CCITTEncodeRowT6(const uint8_t* Row, int Width, TStream& Stream, int FillOrder, bool& Failed,
                      std::vector<uint8_t>& ReferenceRow, int& BitCount, uint8_t& PartialByte) {
  TBitWriter out(Stream, FillOrder, Failed, BitCount, PartialByte);
  if (Row == nullptr) {
    out.Put(kEndOfLine);
    out.Put(kEndOfLine);
    out.Pad();
    ReferenceRow.clear();
  } else {
    const size_t rowBytes = RowBytes(Width);
    Encode2D(Row, ReferenceRow.size() == rowBytes ? ReferenceRow.data() : nullptr, Width, out);
    ReferenceRow.assign(Row, Row + rowBytes);
  }
  out.Flush(BitCount, PartialByte);
}

}  // namespace vx
