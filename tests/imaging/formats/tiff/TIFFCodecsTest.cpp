// The TIFF row codecs on their own: LZW code streams built bit by bit, CCITT files from tiffcp and
// Pillow against the uncompressed picture, and a table of hostile files that must be refused or read
// cleanly within a deadline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/tiff/TIFFBitOrder.h"
#include "imaging/formats/tiff/TIFFCCITT.h"
#include "imaging/formats/tiff/TIFFCodec.h"
#include "imaging/formats/tiff/TIFFLZW.h"
#include "imaging/formats/tiff/TIFFStrips.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"

namespace vxtest {
namespace {

// Codes packed most significant bit first, each of its width.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& Codes) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0;
  for (auto [code, width] : Codes) {
    // Codes enter at the low end and whole bytes leave from the top. Example with 256 then 'a'
    // (97), both 9 bits wide: the first byte is 0x80 with one 0 bit pending. Adding 97 makes 10
    // bits, which gives byte 0x18 and leaves 2 bits.
    acc = acc << width | static_cast<uint64_t>(code);
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  // The last partial byte is padded with zero bits on the right.
  if (bits > 0) {
    out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  }
  return out;
}

// Rows of a strip through the decoder, and in Decoded how many bytes of each came from the data; the data
// sits in a heap block of exactly its size, so a read past it shows under the sanitizer.
std::vector<std::vector<uint8_t>> LzwRows(const std::vector<uint8_t>& Data, int RowLength, int Rows,
                                          int FillOrder = 1, bool* Failed = nullptr,
                                          std::vector<int>* Decoded = nullptr) {
  // The block is exactly the data's size, one byte for empty data so there is a pointer at all.
  // Any read past the data therefore falls outside the block.
  auto exact = std::make_unique<uint8_t[]>(std::max<size_t>(Data.size(), 1));
  if (!Data.empty()) {
    std::memcpy(exact.get(), Data.data(), Data.size());
  }
  std::vector<std::vector<uint8_t>> out;
  // state carries the decoder from row to row of one strip. The null-data call at the end must
  // release it and set it back to nullptr, which the two expectations check.
  void* state = nullptr;
  for (int r = 0; r < Rows; ++r) {
    // Starts at -1 so a call that never writes the count shows up in Decoded.
    int decoded = -1;
    const uint8_t* row = vx::TIFFLZWDecode(exact.get(), static_cast<int64_t>(Data.size()), RowLength, state,
                                           FillOrder, &decoded);
    if (Decoded != nullptr) {
      Decoded->push_back(decoded);
    }
    // A null row means the strip failed, so no later rows are asked for.
    if (row == nullptr) {
      if (Failed != nullptr) {
        *Failed = true;
      }
      break;
    }
    out.emplace_back(row, row + RowLength);
  }
  EXPECT_EQ(vx::TIFFLZWDecode(nullptr, 0, RowLength, state, FillOrder), nullptr);
  EXPECT_EQ(state, nullptr);
  return out;
}

TEST(TIFFLZW, LiteralsAndStringsAcrossRows) {
  // Clear, 'a', 'b', entry 258 ("ab"), then 260, the entry the code itself makes ("ab" + "a"): the string
  // "abababa" handed out in rows of three.
  const auto data = PackCodes({{256, 9}, {'a', 9}, {'b', 9}, {258, 9}, {260, 9}, {257, 9}});
  const auto rows = LzwRows(data, 3, 3);
  // The seven decoded bytes fill two rows of three and one byte of the third, so all three rows
  // come back.
  ASSERT_EQ(rows.size(), 3u);
  const std::string all(reinterpret_cast<const char*>(rows[0].data()), 3);
  EXPECT_EQ(all, "aba");
  EXPECT_EQ(std::string(rows[1].begin(), rows[1].end()), std::string("bab"));
  // The End code leaves the rest of the last row zero.
  EXPECT_EQ(rows[2], (std::vector<uint8_t>{'a', 0, 0}));
}

// Forty literal codes, i × 37 mod 256 (0, 37, 74, ...). With each byte's bits reversed and fill
// order 2, they must decode to the same rows as the plain stream with fill order 1.
TEST(TIFFLZW, FillOrderTwoEqualsItsReversedTwin) {
  std::vector<std::pair<int, int>> codes{{256, 9}};
  for (int i = 0; i < 40; ++i) {
    codes.push_back({(i * 37) & 0xFF, 9});
  }
  codes.push_back({257, 9});
  const auto data = PackCodes(codes);
  std::vector<uint8_t> reversed = data;
  for (auto& b : reversed) {
    b = vx::TIFFReverseBits(b);
  }
  // Five rows of eight take exactly the forty literals.
  EXPECT_EQ(LzwRows(data, 8, 5), LzwRows(reversed, 8, 5, 2));
}

TEST(TIFFLZW, BrokenStreamsEndRowsOrFailWithoutReadingPastTheData) {
  bool failed = false;
  // Clear, Clear, then a code beyond the fresh table: the strip fails.
  LzwRows(PackCodes({{256, 9}, {256, 9}, {258, 9}}), 4, 2, 1, &failed);
  EXPECT_TRUE(failed);
  // A first code of 300 with no string before it ends the row; nothing fails, nothing is decoded.
  failed = false;
  std::vector<int> decoded;
  auto rows = LzwRows(PackCodes({{300, 9}, {'x', 9}}), 4, 2, 1, &failed, &decoded);
  EXPECT_FALSE(failed);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::vector<uint8_t>(4, 0));
  // The first row takes nothing from the data; the second row takes one byte after the bad first
  // code.
  EXPECT_EQ(decoded, (std::vector<int>{0, 1}));
  // Ten bytes of 0xFF: codes no table holds, not one byte of any row.
  decoded.clear();
  // 64 rows of 192 bytes ask for far more than ten bytes could feed, and every row must report
  // zero decoded bytes.
  rows = LzwRows(std::vector<uint8_t>(10, 0xFF), 192, 64, 1, &failed, &decoded);
  EXPECT_EQ(decoded, std::vector<int>(64, 0));
  // A code above the next free entry ends the row.
  decoded.clear();
  rows = LzwRows(PackCodes({{256, 9}, {'a', 9}, {400, 9}, {'b', 9}}), 3, 2, 1, nullptr, &decoded);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{'a', 0, 0}));
  EXPECT_EQ(rows[1][0], 'b');
  // After the code above the next free entry, decoding goes on with 'b' in the next row: one byte
  // in each row.
  EXPECT_EQ(decoded, (std::vector<int>{1, 1}));
  // A strip cut in the middle of a code: every later row is zero.
  const auto whole = PackCodes({{256, 9}, {'q', 9}, {'r', 9}, {'s', 9}, {257, 9}});
  decoded.clear();
  // Three bytes hold Clear and 'q' (18 bits) plus six bits of 'r', so the partial code yields
  // nothing.
  rows = LzwRows(std::vector<uint8_t>(whole.begin(), whole.begin() + 3), 2, 3, 1, nullptr, &decoded);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{'q', 0}));
  EXPECT_EQ(rows[2], (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(decoded, (std::vector<int>{1, 0, 0}));
  // Empty data.
  rows = LzwRows({}, 5, 1);
  ASSERT_EQ(rows.size(), 1u);
}

TEST(TIFFLZW, ATableFilledToTwelveBitsDecodesLikeTiffcp) {
  TempDir dir;
  // Noise long enough to fill the table and make tiffcp emit Clear codes inside one strip.
  const std::vector<uint8_t> noise = Pattern(300 * 200, 11);
  WriteBytes(dir.Path() / "n.gray", noise);
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -size 300x200 -depth 8 gray:n.gray -compress none src.tif"
                  " && /usr/bin/tiffcp -c lzw -r 200 src.tif lzw.tif"),
            0);
  const CodecsRestored codecs;
  vx::RegisterTIFFCodec();
  vx::TVxBitmap bmp;
  vx::TIOParamsVals params;
  // Asked for the native pixel format, the reader must give vx8g, whose rows are then compared
  // byte for byte with the noise.
  params.SetIsNativePixelFormat(true);
  // A set abort flag after ReadTIFFStream is how these tests see a refused or failed file.
  std::atomic<bool> abort{false};
  vx::TProgressRec rec;
  rec.Aborting = &abort;
  const std::vector<uint8_t> bytes = ReadBytes(dir.Path() / "lzw.tif");
  vx::TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
  vx::ReadTIFFStream(mem, bmp, params, rec, false);
  ASSERT_FALSE(abort.load());
  ASSERT_EQ(bmp.PixelFormat(), vx::vx8g);
  for (int y = 0; y < 200; ++y) {
    ASSERT_EQ(std::memcmp(bmp.GetScanLine(y), noise.data() + y * 300, 300), 0) << y;
  }
}

// 1-bit picture rows as the reader gives them (1 white) against the uncompressed source.
void ExpectSameBilevel(const std::string& File, const std::string& Source) {
  vx::TVxBitmap ours;
  vx::TVxBitmap theirs;
  // Both files go through the reader and must not abort, but only the compressed file's pixels are
  // compared.
  for (auto [path, bmp] : {std::pair{File, &ours}, std::pair{Source, &theirs}}) {
    vx::TIOParamsVals params;
    std::atomic<bool> abort{false};
    vx::TProgressRec rec;
    rec.Aborting = &abort;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    vx::TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
    vx::ReadTIFFStream(mem, *bmp, params, rec, false);
    ASSERT_FALSE(abort.load()) << path;
  }
  // tifftopnm's rendering of the uncompressed source is the reference, in which 255 is white.
  const RawImage oracle = NetpbmPixels("/usr/bin/tifftopnm " + Source);
  ASSERT_EQ(ours.Width(), oracle.width);
  ASSERT_EQ(ours.Height(), oracle.height);
  ASSERT_EQ(ours.PixelFormat(), vx::vx1g);
  for (int y = 0; y < oracle.height; ++y) {
    for (int x = 0; x < oracle.width; ++x) {
      // Pixel x sits in byte x / 8, most significant bit first; for example, x = 10 is bit 5 of
      // byte 1.
      const int bit = (ours.GetScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
      // A set bit must match a white reference pixel, whichever polarity the source file was
      // written with.
      ASSERT_EQ(bit != 0, oracle.At(x, y)[0] == 255) << File << " at " << x << "," << y;
    }
  }
}

TEST(TIFFCCITT, EveryCodingDecodesToItsSource) {
  const CodecsRestored codecs;
  vx::RegisterTIFFCodec();
  TempDir dir;
  const std::string d = dir.Path().string() + "/";
  // Shapes and noise: long white runs, short black ones, make-up codes past 64 and 1,728 pixels.
  ASSERT_EQ(
      Shell("cd " + d +
            " && /usr/bin/convert -size 1800x61 xc:white -fill black -draw 'rectangle 3,3 1790,9' "
            "-draw 'circle 900,30 930,50' -draw 'line 0,60 1799,40' \\( -seed 4 -size 300x61 xc:gray50 "
            "+noise Random -threshold 50% \\) -geometry +1400+0 -composite -type bilevel -depth 1 "
            "-define quantum:polarity=min-is-white -compress none white.tif"
            " && /usr/bin/convert white.tif -define quantum:polarity=min-is-black -type bilevel -depth 1 "
            "-compress none black.tif"),
      0);
  // Both polarities of one picture go through each coding. These are G3 1-D and 2-D with and
  // without fill, G4, reversed bit order (-f lsb2msb) and five rows per strip (-r 5).
  for (const char* source : {"white.tif", "black.tif"}) {
    for (const char* coding :
         {"-c g3", "-c g3:2d", "-c g3:fill", "-c g3:2d:fill", "-c g4", "-f lsb2msb -c g4",
          "-f lsb2msb -c g3:2d", "-c g3 -r 5", "-c g4 -r 5", "-c g3:2d -r 5"}) {
      SCOPED_TRACE(std::string(source) + " " + coding);
      ASSERT_EQ(Shell("/usr/bin/tiffcp " + std::string(coding) + " " + d + source + " " + d + "fax.tif"), 0);
      ExpectSameBilevel(d + "fax.tif", d + source);
    }
    SCOPED_TRACE(std::string(source) + " modified Huffman");
    // Pillow's tiff_ccitt compression adds a modified Huffman file, which none of the tiffcp
    // codings above produces.
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image;Image.open('" + d + source + "').save('" +
                    d + "mh.tif',compression='tiff_ccitt')\""),
              0);
    ExpectSameBilevel(d + "mh.tif", d + source);
  }
}

// Random bytes into every row decoder at every width: rows stay white or black, nothing reads past the
// data (heap blocks of exactly the data's size) and every call ends.
TEST(TIFFCCITT, NoiseAndEndOfLineOnlyDataStayInsideRowAndData) {
  for (int width : {1, 7, 64, 1729, 2561}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{300}}) {
      for (uint32_t seed = 1; seed < 6; ++seed) {
        const std::vector<uint8_t> noise = Pattern(n, seed);
        auto data = std::make_unique<uint8_t[]>(std::max<size_t>(n, 1));
        if (n > 0) {
          std::memcpy(data.get(), noise.data(), n);
        }
        std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8));
        std::vector<uint8_t> reference;
        int64_t pos = 0;
        int64_t bytePos = 0;
        for (int r = 0; r < 4; ++r) {
          // MH rows start on byte boundaries, so the byte offset advances by what each call
          // returns and must never pass n.
          bytePos += vx::CCITTDecodeRowMH(row.data(), data.get() + bytePos, static_cast<int64_t>(n) - bytePos,
                                          1, width);
          ASSERT_LE(bytePos, static_cast<int64_t>(n));
          // The 1-D and 2-D decoders work in bits and return the next bit position. The check lets
          // it exceed the data's 8n bits by up to 64; for example, n = 5 allows 104.
          pos = vx::CCITTDecodeRow1D(row.data(), data.get(), static_cast<int64_t>(n), 2, pos, width);
          // The fourth argument flips every row, and reference carries the previous row from one
          // 2-D call to the next.
          pos = vx::CCITTDecodeRow2D(row.data(), data.get(), static_cast<int64_t>(n), r % 2 == 0, 1, pos,
                                     reference, width);
          ASSERT_LE(pos, static_cast<int64_t>(n) * 8 + 64);
        }
      }
    }
  }
  // Only end-of-line codes (with fill): every row is white and the calls come back.
  std::vector<uint8_t> eols;
  for (int i = 0; i < 100; ++i) {
    eols.insert(eols.end(), {0x00, 0x01});
  }
  std::vector<uint8_t> row(8);
  std::vector<uint8_t> reference;
  int64_t pos = 0;
  // 300 rows, each decoded by a 2-D call and then a 1-D call, far outnumber the 100 codes. Once
  // the codes are used up, pos must stay at the end of the data: 200 bytes, or 1,600 bits.
  for (int r = 0; r < 300; ++r) {
    pos = vx::CCITTDecodeRow2D(row.data(), eols.data(), static_cast<int64_t>(eols.size()), true, 1, pos,
                               reference, 60);
    // Eight bytes cover the 60 pixels, and every bit, padding included, comes back set.
    EXPECT_EQ(row, std::vector<uint8_t>(8, 0xFF));
    pos = vx::CCITTDecodeRow1D(row.data(), eols.data(), static_cast<int64_t>(eols.size()), 1, pos, 60);
  }
  EXPECT_EQ(pos, static_cast<int64_t>(eols.size()) * 8);
}

TEST(TIFFRowHelpers, PackBitsAndPredictor) {
  // Literal 3, run of 4, skip byte, run reaching past the row's end.
  const std::vector<uint8_t> packed{2, 'a', 'b', 'c', 0xFD, 'd', 0x80, 0xF0, 'e'};
  std::vector<uint8_t> row(10, 0);
  int64_t pos = 0;
  EXPECT_TRUE(
      vx::TIFFUnpackBits(packed.data(), static_cast<int64_t>(packed.size()), pos, row.data(), 10, false));
  EXPECT_EQ(std::string(row.begin(), row.end()), "abcddddeee");
  EXPECT_EQ(pos, static_cast<int64_t>(packed.size()));
  pos = 0;
  // The three bytes end inside a literal that needs three bytes after its count, so the call
  // fails.
  EXPECT_FALSE(vx::TIFFUnpackBits(packed.data(), 3, pos, row.data(), 10, false));
  // 16-bit differences in each byte order.
  for (bool intel : {true, false}) {
    std::vector<uint8_t> r(8);
    const uint16_t values[] = {0x01FF, 0x0001, 0xFFFF, 0x0100};
    for (int i = 0; i < 4; ++i) {
      r[i * 2 + (intel ? 0 : 1)] = static_cast<uint8_t>(values[i]);
      r[i * 2 + (intel ? 1 : 0)] = static_cast<uint8_t>(values[i] >> 8);
    }
    // Each 16-bit sample adds the one before it modulo 65536: 0x01FF + 0x0001 = 0x0200, + 0xFFFF
    // wraps to 0x01FF, and + 0x0100 = 0x02FF, in either byte order.
    vx::TIFFUndoPredictor(r.data(), 4, 1, 16, intel);
    const uint16_t expect[] = {0x01FF, 0x0200, 0x01FF, 0x02FF};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(intel ? vx::GetLE16(r.data() + i * 2) : static_cast<uint16_t>(r[i * 2] << 8 | r[i * 2 + 1]),
                expect[i]);
    }
  }
}

// A one-IFD file: the entries given, and Data placed at offset 512 (what StripOffsets 512 points at).
std::vector<uint8_t> HostileFile(std::vector<TiffEntry> Entries, const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> out = BuildTiff(true, 8, {{8, std::move(Entries), 0}}, 512);
  out.insert(out.end(), Data.begin(), Data.end());
  return out;
}

// Zeros zero bytes compressed by zlib at level 9, written to stdout by Python and captured as the
// stream's bytes.
std::vector<uint8_t> Deflated(size_t Zeros) {
  TempDir dir;
  std::string out;
  Shell("/usr/bin/python3 -c \"import sys,zlib;sys.stdout.buffer.write(zlib.compress(bytes(" +
            std::to_string(Zeros) + "),9))\"",
        &out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(TIFFPixelsHostile, EveryFileRefusedOrReadCleanlyInTime) {
  const std::vector<uint8_t> eolOnly(4000, 0);
  std::vector<uint8_t> eols;
  for (int i = 0; i < 2000; ++i) {
    eols.insert(eols.end(), {0x00, 0x10, 0x01});
  }
  const auto clearClear = PackCodes({{256, 9}, {256, 9}, {258, 9}});
  const auto shortLzw = PackCodes({{256, 9}, {'a', 9}, {'b', 9}});
  // 1 GiB of zeros behind a 1 MiB stream, in a strip of one 64 x 64 grey image.
  const std::vector<uint8_t> bomb = Deflated(size_t{1} << 30);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"tiles 65535 x 65535", HostileFile(SizeEntries(300, 300,
                                                      {{258, 3, 1, 8},
                                                       {262, 3, 1, 1},
                                                       {322, 4, 1, 65535},
                                                       {323, 4, 1, 65535},
                                                       {324, 4, 1, 512},
                                                       {325, 4, 1, 100}}),
                                          Pattern(100))},
      {"tile width 0",
       HostileFile(
           SizeEntries(30, 30,
                       {{258, 3, 1, 8}, {262, 3, 1, 1}, {322, 4, 1, 0}, {323, 4, 1, 16}, {324, 4, 1, 512}}),
           Pattern(100))},
      {"0 bits per sample",
       HostileFile(SizeEntries(30, 30, {{258, 3, 1, 0}, {262, 3, 1, 1}, {273, 4, 1, 512}}), Pattern(900))},
      {"32 bits per sample",
       HostileFile(SizeEntries(30, 30, {{258, 3, 1, 32}, {262, 3, 1, 1}, {273, 4, 1, 512}}), Pattern(900))},
      {"11 planes", HostileFile(SizeEntries(30, 30,
                                            {{258, 3, 1, 8},
                                             {262, 3, 1, 2},
                                             {277, 3, 1, 11},
                                             {284, 3, 1, 2},
                                             {338, 3, 1, 2},
                                             {273, 4, 1, 512}}),
                                Pattern(9000))},
      {"65535 samples",
       HostileFile(
           SizeEntries(30000, 30000, {{258, 3, 1, 8}, {262, 3, 1, 2}, {277, 3, 1, 65535}, {273, 4, 1, 512}}),
           Pattern(900))},
      {"60000 samples of LZW", HostileFile(SizeEntries(1000, 1000,
                                                       {{258, 3, 1, 4},
                                                        {262, 3, 1, 2},
                                                        {277, 3, 1, 60000},
                                                        {259, 3, 1, 5},
                                                        {273, 4, 1, 512},
                                                        {279, 4, 1, 8}}),
                                           shortLzw)},
      {"inflate bomb", HostileFile(SizeEntries(64, 64,
                                               {{258, 3, 1, 8},
                                                {262, 3, 1, 1},
                                                {259, 3, 1, 8},
                                                {273, 4, 1, 512},
                                                {279, 4, 1, static_cast<uint32_t>(bomb.size())}}),
                                   bomb)},
      {"short LZW strip", HostileFile(SizeEntries(50, 50,
                                                  {{258, 3, 1, 8},
                                                   {262, 3, 1, 1},
                                                   {259, 3, 1, 5},
                                                   {273, 4, 1, 512},
                                                   {279, 4, 1, static_cast<uint32_t>(shortLzw.size())}}),
                                      shortLzw)},
      {"Clear Clear 258", HostileFile(SizeEntries(50, 50,
                                                  {{258, 3, 1, 8},
                                                   {262, 3, 1, 1},
                                                   {259, 3, 1, 5},
                                                   {273, 4, 1, 512},
                                                   {279, 4, 1, static_cast<uint32_t>(clearClear.size())}}),
                                      clearClear)},
      {"CCITT zeros only",
       HostileFile(SizeEntries(2000, 2000, {{259, 3, 1, 4}, {273, 4, 1, 512}, {279, 4, 1, 4000}}), eolOnly)},
      {"CCITT end-of-line codes only",
       HostileFile(
           SizeEntries(2000, 2000, {{259, 3, 1, 3}, {292, 4, 1, 5}, {273, 4, 1, 512}, {279, 4, 1, 6000}}),
           eols)},
      {"strip counts 0", HostileFile(SizeEntries(40, 40,
                                                 {{258, 3, 1, 8},
                                                  {262, 3, 1, 1},
                                                  {259, 3, 1, 32773},
                                                  {278, 3, 1, 4},
                                                  {273, 4, 1, 512},
                                                  {279, 4, 1, 0}}),
                                     Pattern(50))},
      {"strip past the end",
       HostileFile(SizeEntries(40, 40, {{258, 3, 1, 8}, {262, 3, 1, 1}, {273, 4, 1, 0x7FFFFFF0}}), {})},
      {"huge image, tiny file",
       HostileFile(
           SizeEntries(65000, 65000,
                       {{258, 3, 1, 8}, {262, 3, 1, 2}, {277, 3, 1, 3}, {259, 3, 1, 8}, {273, 4, 1, 512}}),
           Pattern(10))},
  };
  // The limit is set before any case runs. The last case alone would need 65000 × 65000 × 3, about
  // 12.7 GB, far above the 2^30 bytes allowed.
  vx::SetMaxImageBytes(uint64_t{1} << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file is read in a child process with a 30-second limit. Only a return of 0 (read) or 1
    // (aborted) passes; any other code fails the case.
    const int rc = RunInChild(
        [&] {
          // The codec is registered inside the child, which reads the file through the same calls
          // as the other tests.
          vx::RegisterTIFFCodec();
          vx::TVxBitmap bmp;
          vx::TIOParamsVals params;
          std::atomic<bool> abort{false};
          vx::TProgressRec rec;
          rec.Aborting = &abort;
          vx::TVxMemStream mem(c.file.data(), static_cast<int64_t>(c.file.size()));
          vx::ReadTIFFStream(mem, bmp, params, rec, false);
          return abort.load() ? 1 : 0;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  }
}

}  // namespace
}  // namespace vxtest
