// Content detection: every test of the order over files ImageMagick writes and headers built here, under
// their own names and misnamed, the extension's say, the JPEG search window, a 3 GiB file, the plug-in
// content tests, and hostile data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatDetection.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;
namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Detection over exactly these bytes in a heap block of their own, so a read past them shows under the
// address sanitizer.
int Detect(const Bytes& bytes) {
  Bytes exact(bytes);
  TVxMemStream stream(exact.data(), static_cast<int64_t>(exact.size()));
  const int result = DetectStreamFormat(stream);
  // Every call also checks that detection puts the stream back where it began, here at 0, whatever
  // the result.
  EXPECT_EQ(stream.Position(), 0);
  return result;
}

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

Bytes LE32Bytes(uint32_t v) {
  Bytes b(4);
  // PutLE32 stores the low byte first, so 21 becomes 15 00 00 00.
  PutLE32(b.data(), v);
  return b;
}

// A plug-in entry whose content test records its calls and claims what Claim says.
struct PluginProbe {
  // Each call logs the format number detection passes in and where the stream stood then, so a
  // test can check who was asked, how often, and from which offset.
  std::vector<std::pair<int, int64_t>> calls;  // (TryingFormat, stream position)
  // The default refuses everything, so a probe that sets no claim only records.
  std::function<bool(TStream&)> claim = [](TStream&) { return false; };
};

TVxFileFormatInfo PluginEntry(int n, const char* extensions, PluginProbe* probe) {
  TVxFileFormatInfo entry;
  // Plug-in numbers start at kPluginFileTypeBase and n keeps two entries apart, since the registry
  // refuses a number it already holds.
  entry.FileType = kPluginFileTypeBase + n;
  entry.FullName = "Camera RAW plug-in";
  entry.Extensions = extensions;
  // A reader that does nothing: the entry only needs ReadFunction set to count as readable.
  entry.ReadFunction = [](TStream&, TVxBitmap&, TIOParamsVals&, TProgressRec&, bool) {};
  // With no probe the entry gets no TryFunction, so only its extensions can pick it. The probe
  // must outlive every detection made while the entry is registered.
  if (probe != nullptr) {
    entry.TryFunction = [probe](TStream& stream, int trying) {
      probe->calls.emplace_back(trying, stream.Position());
      return probe->claim(stream);
    };
  }
  return entry;
}

class FormatDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Freeing first gives each test an empty, unsealed table. RegisterDefaultFileFormats refuses
    // to fill a table that already holds entries or is sealed.
    FreeFormatRegistry();
    ASSERT_TRUE(RegisterDefaultFileFormats());
  }
  // Leaves the table empty and unsealed for the next test.
  void TearDown() override { FreeFormatRegistry(); }

  // A 33 x 21 gradient in the format the name's extension gives, written by ImageMagick.
  fs::path Made(const std::string& name, bool bigEndian = false) {
    const fs::path path = dir_.Path() / name;
    // The extra define makes ImageMagick write a big-endian TIFF, whose first byte is 'M'. RunTool
    // gives the tool's exit code.
    const int rc = bigEndian
                       ? RunTool({"/usr/bin/convert", "-size", "33x21", "gradient:red-blue", "-define",
                                  "tiff:endian=msb", path.string()})
                       : RunTool({"/usr/bin/convert", "-size", "33x21", "gradient:red-blue", path.string()});
    // A failed convert is reported with the name, but the path is still returned for the caller to
    // use.
    EXPECT_EQ(rc, 0) << name;
    return path;
  }

  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_.Path() / name;
    WriteBytes(path, bytes);
    return path;
  }

  // Every file that Made or Write creates lives under this directory.
  TempDir dir_;
};

struct Sample {
  std::string name;  // with its natural extension
  Bytes bytes;
  // The format number detection must give, 0 meaning unknown.
  int expected;
};

// Headers of the formats no Debian tool writes, each as small as its test allows.
std::vector<Sample> HandBuiltSamples() {
  std::vector<Sample> samples;
  // The explicit length keeps the trailing zero byte, which a string_view built from the bare
  // literal would stop short of. With 8 more zeros the sample is 13 bytes.
  samples.push_back({"stream-header.jpg", Concat(Text(std::string_view("JFIF\0", 5)), Zeros(8)), 3});
  samples.push_back({"stream-header.pcx", Concat(Text(std::string_view("PCX2\0", 5)), Zeros(8)), 4});
  // Five bytes and no padding: the short form must still be found.
  samples.push_back({"old-header.pcx", Text(std::string_view("PCX\0\0", 5)), 4});
  samples.push_back({"stream-header.tif", Concat(Text(std::string_view("TIFF\0", 5)), Zeros(8)), 1});
  {
    // A TIFF with one IFD at offset 8, holding five entries and no next IFD.
    auto hdp = BuildTiff(
        true, 8,
        {{8,
          {{48129, 1, 4, 0}, {48256, 4, 1, 33}, {48257, 4, 1, 21}, {48320, 4, 1, 200}, {48321, 4, 1, 100}},
          0}},
        256);
    // Bytes 2 and 3 hold the TIFF version word, which a TIFF sets to 42. With them overwritten,
    // detection must give kHDPFileType, though no registry entry has that number.
    hdp[2] = 0xBC;
    hdp[3] = 0x01;
    samples.push_back({"photo.wdp", hdp, kHDPFileType});
  }
  // The signature sits after a 128-byte zero preamble, at offset 128.
  samples.push_back({"scan.dcm", Concat(Zeros(128), Concat(Text("DICM"), Zeros(64))), 28});
  // 4 + 4 + 8 + 96 = 112 bytes. Like HDP, kAVIFileType has no table entry but is still a detection
  // result.
  samples.push_back({"clip.avi",
                     Concat(Text("RIFF"), Concat(LE32Bytes(100), Concat(Text("AVI LIST"), Zeros(96)))),
                     kAVIFileType});
  {
    // A 40-byte header with only these fields set. The same bytes are reused behind a 22-byte
    // prefix for the placeable form.
    Bytes wmf(40);
    PutLE16(wmf.data(), 1);
    PutLE16(wmf.data() + 2, 9);
    PutLE16(wmf.data() + 4, 0x0300);
    PutLE32(wmf.data() + 6, 20);
    PutLE16(wmf.data() + 10, 0);
    PutLE32(wmf.data() + 12, 3);
    samples.push_back({"plain.wmf", wmf, 9});
    // 4 bytes of value plus 18 zeros make the 22-byte prefix. Both forms must come out as 9.
    Bytes placeable = Concat(LE32Bytes(0x9AC6CDD7), Zeros(18));
    samples.push_back({"placeable.wmf", Concat(placeable, wmf), 9});
  }
  {
    // Only the fields at offsets 0, 4 and 40 are set, and the value at 4 equals the 88-byte length
    // of the buffer.
    Bytes emf(88);
    PutLE32(emf.data(), 1);
    PutLE32(emf.data() + 4, 88);
    PutLE32(emf.data() + 40, 0x464D4520);
    samples.push_back({"drawing.emf", emf, 10});
  }
  // The digit after the signature is a version: the same start with 0 is refused among the hostile
  // cases.
  samples.push_back({"shapes.vxv", Concat(Text("VXV5"), Zeros(20)), 25});
  samples.push_back({"stack.lyr", Concat(Text("VXIMAGELAYERS"), Concat(LE32Bytes(3), Zeros(20))), 26});
  // The leading 21 points past the layers part: 4 bytes for itself, 13 for the signature and 4 for
  // the count, so the vector signature starts at byte 21.
  samples.push_back({"both.all",
                     Concat(LE32Bytes(21), Concat(Text("VXIMAGELAYERS"),
                                                  Concat(LE32Bytes(1), Concat(Text("VXV3"), Zeros(8))))),
                     27});
  // A DNG: TIFF-structured, so neither the TIFF test nor any other claims it without a plug-in.
  samples.push_back(
      {"raw.dng", BuildTiff(true, 8, {{8, SizeEntries(64, 48, {{50706, 1, 4, 1}}), 0}}, 200), 0});
  // The DNG must stay last, because the plug-in test takes it with back().
  return samples;
}

TEST_F(FormatDetection, WholeTableOverMadeFilesAndBuiltHeadersUnderAnyName) {
  struct MadeRow {
    const char* ext;
    int expected;
  };
  // WBMP has no content test of its own: a level-0 header is two zero bytes and the size.
  const MadeRow made[] = {{"jpg", 3},  {"gif", 2},  {"pcx", 4},  {"bmp", 5},  {"tif", 1},  {"png", 8},
                          {"ico", 6},  {"tga", 11}, {"ppm", 12}, {"pgm", 12}, {"pbm", 12}, {"wbmp", 0},
                          {"jp2", 13}, {"j2k", 14}, {"dcx", 19}, {"psd", 24}};
  std::vector<Sample> samples;
  for (const MadeRow& m : made) {
    // Each row is written by ImageMagick, read back and kept under its natural name.
    samples.push_back(
        {std::string("made.") + m.ext, ReadBytes(Made(std::string("made.") + m.ext)), m.expected});
  }
  {
    // Reuses the icon the loop just wrote, so the ico row must stay in made[]. Byte 2 is the
    // directory's type word, 1 for an icon; setting it to 2 makes the same data a cursor.
    Bytes cursor = ReadBytes(dir_.Path() / "made.ico");
    cursor[2] = 2;
    samples.push_back({"made.cur", cursor, kCURFileType});
  }
  {
    Bytes be = ReadBytes(Made("big-endian.tif", true));
    ASSERT_EQ(be[0], 'M');
    samples.push_back({"big-endian.tif", be, 1});
    // The same file with byte 8 changed must no longer be claimed by any test.
    be[8] = 0xBA;
    samples.push_back({"big-endian-ba.tif", be, 0});
  }
  for (Sample& s : HandBuiltSamples()) {
    samples.push_back(std::move(s));
  }

  // None of these is a camera-RAW extension, so the name can't outweigh the content. The bare name
  // and the upper-case TIF check that a missing or upper-case extension changes nothing.
  const std::vector<std::string> wrongNames{"misnamed.png", "misnamed.jpg", "misnamed.dat", "misnamed",
                                            "MISNAMED.TIF"};
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    // Guards against a failed convert leaving an empty file, which would pass as unknown for the
    // WBMP row.
    ASSERT_FALSE(s.bytes.empty());
    // Stream detection runs first, then the file path under its own name and under each wrong one,
    // all with verify off.
    EXPECT_EQ(Detect(s.bytes), s.expected);
    EXPECT_EQ(DetectFileFormat(Write(s.name, s.bytes), false), s.expected);
    for (const std::string& wrong : wrongNames) {
      EXPECT_EQ(DetectFileFormat(Write(wrong, s.bytes), false), s.expected) << wrong;
    }
  }
}

TEST_F(FormatDetection, JpegFoundBehindUpTo149Bytes) {
  const Bytes jpeg = ReadBytes(Made("photo.jpg"));
  ASSERT_EQ(jpeg[0], 0xFF);
  // Leading zeros of 0 to 149 bytes are skipped. 150 puts the JPEG start just out of reach.
  for (size_t pad : {size_t{0}, size_t{1}, size_t{100}, size_t{149}}) {
    EXPECT_EQ(Detect(Concat(Zeros(pad), jpeg)), 3) << pad;
  }
  EXPECT_EQ(Detect(Concat(Zeros(150), jpeg)), 0);
  // The file path keeps the same 150-byte window.
  EXPECT_EQ(DetectFileFormat(Write("behind149.jpg", Concat(Zeros(149), jpeg)), false), 3);
  EXPECT_EQ(DetectFileFormat(Write("behind150.jpg", Concat(Zeros(150), jpeg)), false), 0);
  // The shortest start that counts: FF D8 FF and nothing more.
  EXPECT_EQ(Detect({0xFF, 0xD8, 0xFF}), 3);
  // Two bytes are one short of the minimum.
  EXPECT_EQ(Detect({0xFF, 0xD8}), 0);
}

TEST_F(FormatDetection, GifAtTheStartOfA3GiBSparseFile) {
  // A small GIF is written under a new name, then truncate stretches it to 3 GiB with a hole after
  // the image.
  const fs::path path = Write("big.gif", ReadBytes(Made("small.gif")));
  ASSERT_EQ(RunTool({"/usr/bin/truncate", "-s", "3G", path.string()}), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // 3 << 30 is 3221225472, hex C0000000. Taken as a 32-bit signed int, that is -1073741824.
  ASSERT_EQ(st.st_size, int64_t{3} << 30);
  // st_blocks is counted here in 512-byte units, so less than 1 MiB of disk may be in use.
  ASSERT_LT(int64_t{st.st_blocks} * 512, int64_t{1} << 20) << "the file must stay sparse";
  // Its size's low 32 bits, read as a signed number, are negative: the size tests must not use them.
  EXPECT_EQ(DetectFileFormat(path, false), kGIFFileType);
  // With verify on, the .gif extension agrees with the content, so the answer is the same.
  EXPECT_EQ(DetectFileFormat(path, true), kGIFFileType);
  // Removed here so the 3 GiB file does not outlast this test.
  fs::remove(path);
}

TEST_F(FormatDetection, ExtensionSayAfterTheContent) {
  const Bytes tiff = ReadBytes(Made("t.tif"));
  const Bytes jpeg = ReadBytes(Made("j.jpg"));
  const Bytes png = ReadBytes(Made("p.png"));
  const Bytes ico = ReadBytes(Made("i.ico"));
  Bytes cur = ico;
  // Byte 2 set to 2 turns the icon into a cursor, as in the table test.
  cur[2] = 2;

  // The start-up table still has camera RAW: TIFF content under its extension is camera RAW.
  EXPECT_EQ(DetectFileFormat(Write("IMG_0001.NEF", tiff), false), kRAWFileType);
  // The RAW extension only changes how TIFF content is read; JPEG content under it stays JPEG.
  EXPECT_EQ(DetectFileFormat(Write("IMG_0002.NEF", jpeg), false), kJPEGFileType);

  struct Case {
    const char* name;
    const Bytes* bytes;
    bool verify;
    int expected;
  };
  // With verify off, content alone decides, as for the PNG named jpg. With verify on, an extension
  // that disagrees gives 0, and so does one that no entry lists. Icon and cursor content agree
  // with either extension, and then the extension picks 6 or 7.
  const Case cases[] = {
      {"right.JPG", &jpeg, true, 3}, {"wrong.jpg", &png, false, 8}, {"wrong.jpg", &png, true, 0},
      {"none.dat", &jpeg, true, 0},  {"none", &jpeg, true, 0},      {"icon.cur", &ico, true, 7},
      {"cursor.ico", &cur, true, 6}, {"icon.ico", &ico, true, 6},   {"cursor.cur", &cur, false, 7},
      {"icon.png", &ico, true, 0},   {"icon.jpg", &cur, true, 0},   {"tiff.tif", &tiff, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectFileFormat(Write(c.name, *c.bytes), c.verify), c.expected);
  }

  // After start-up: camera RAW goes, the plug-in's extensions win over any content.
  ASSERT_TRUE(UnregisterFileFormat(kRAWFileType));
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(0, "NEF;CR2", nullptr)));
  SealFormatRegistry();
  // The plug-in's extension wins over TIFF content, and over JPEG content even with verify on. The
  // .tif name keeps TIFF.
  EXPECT_EQ(DetectFileFormat(Write("IMG_0003.NEF", tiff), false), kPluginFileTypeBase);
  EXPECT_EQ(DetectFileFormat(Write("IMG_0004.cr2", jpeg), true), kPluginFileTypeBase);
  EXPECT_EQ(DetectFileFormat(Write("IMG_0005.tif", tiff), false), kTIFFFileType);

  // Names that are no readable file.
  EXPECT_EQ(DetectFileFormat("", false), 0);
  // An empty name, a missing file, a directory, a FIFO and an unreadable file must all give 0,
  // whatever the extension says.
  EXPECT_EQ(DetectFileFormat(dir_.Path() / "missing.jpg", false), 0);
  EXPECT_EQ(DetectFileFormat(dir_.Path() / "missing.nef", false), 0);
  fs::create_directory(dir_.Path() / "folder.jpg");
  EXPECT_EQ(DetectFileFormat(dir_.Path() / "folder.jpg", false), 0);
  const fs::path fifo = dir_.Path() / "fifo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Run through RunInChild, so a detection that blocked on a FIFO with no writer would stall that
  // child rather than this test body.
  EXPECT_EQ(RunInChild([&] { return DetectFileFormat(fifo, false); }), 0) << "a FIFO must not block";
  const fs::path locked = Write("locked.jpg", jpeg);
  fs::permissions(locked, fs::perms::none);
  // Root can still read a file with no permissions, so the check runs only where access really
  // refuses reading.
  if (access(locked.c_str(), R_OK) != 0) {
    EXPECT_EQ(DetectFileFormat(locked, false), 0);
  }
}

TEST_F(FormatDetection, PluginContentTestsAskedLastInListOrder) {
  // The hand-built DNG, which is the last of the samples.
  const Bytes dng = HandBuiltSamples().back().bytes;
  PluginProbe first;
  PluginProbe second;
  // The second plug-in claims a stream whose next two bytes are "II", and the built DNG starts
  // that way.
  second.claim = [](TStream& stream) {
    uint8_t id[2] = {};
    return stream.Read(id, 2) == 2 && id[0] == 'I' && id[1] == 'I';
  };
  ASSERT_TRUE(UnregisterFileFormat(kRAWFileType));
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(0, "CRW", &first)));
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(1, "DNG", &second)));
  SealFormatRegistry();

  // The DNG sits 7 bytes into the stream: the plug-ins see the stream at that position.
  Bytes shifted = Concat(Text("prefix!"), dng);
  TVxMemStream stream(shifted.data(), static_cast<int64_t>(shifted.size()));
  stream.SetPosition(7);
  EXPECT_EQ(DetectStreamFormat(stream), kPluginFileTypeBase + 1);
  EXPECT_EQ(stream.Position(), 7);
  // Each plug-in is asked once, with its own number and at position 7. The first refuses by
  // default and the second claims, and each sees the stream back at the starting position.
  const std::vector<std::pair<int, int64_t>> firstCalls{{kPluginFileTypeBase, 7}};
  const std::vector<std::pair<int, int64_t>> secondCalls{{kPluginFileTypeBase + 1, 7}};
  EXPECT_EQ(first.calls, firstCalls);
  EXPECT_EQ(second.calls, secondCalls);

  // A plain TIFF never reaches them.
  first.calls.clear();
  // Built-in tests run first, so the TIFF is claimed before any plug-in is asked.
  EXPECT_EQ(Detect(ReadBytes(Made("plain.tif"))), kTIFFFileType);
  EXPECT_TRUE(first.calls.empty());

  // Nothing claims it: unknown.
  EXPECT_EQ(Detect(Text("nothing known here, just text")), 0);
}

TEST_F(FormatDetection, RaisingPluginOrStreamGivesUnknownAndKeepsThePosition) {
  PluginProbe raising;
  // The content test throws instead of answering.
  raising.claim = [](TStream&) -> bool { throw std::runtime_error("plug-in failed"); };
  // Registered into the unsealed start-up table, after every built-in entry.
  ASSERT_TRUE(RegisterFileFormat(PluginEntry(0, "XYZ", &raising)));
  // Ten zeros and some text: no built-in test claims them, so detection reaches the throwing
  // plug-in. It must still return 0 with the position back at 3.
  Bytes data = Concat(Zeros(10), Text("no format"));
  TVxMemStream stream(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(3);
  EXPECT_EQ(DetectStreamFormat(stream), 0);
  EXPECT_EQ(stream.Position(), 3);

  // A stream that fails on its second read.
  class FailingStream : public TVxMemStream {
   public:
    using TVxMemStream::TVxMemStream;
    // The first Read is served; every later one throws.
    int64_t Read(void* Buffer, int64_t Count) override {
      if (++reads_ > 1) {
        throw EReadError("device gone");
      }
      return TVxMemStream::Read(Buffer, Count);
    }

   private:
    int reads_ = 0;
  };
  // An anymap header spread past the first buffer load, so the test must read again.
  const Bytes anymap = Text("P6" + std::string(10000, ' ') + "1 1\n");
  // The header is 2 + 10000 + 4 = 10006 bytes, so the dimensions lie past the first read. Over a
  // sound stream these bytes are an anymap, so the 0 below comes from the failing read alone.
  TVxMemStream whole(anymap.data(), static_cast<int64_t>(anymap.size()));
  EXPECT_EQ(DetectStreamFormat(whole), kPXMFileType);
  FailingStream failing(anymap.data(), static_cast<int64_t>(anymap.size()));
  EXPECT_EQ(DetectStreamFormat(failing), 0);
  // Even after the throw, the stream is back at 0.
  EXPECT_EQ(failing.Position(), 0);
}

TEST_F(FormatDetection, DetectsFromTheStreamPositionWithOffsetsCountedFromThere) {
  const Bytes png = ReadBytes(Made("p.png"));
  const Bytes ico = ReadBytes(Made("i.ico"));
  for (const Bytes* inner : {&png, &ico}) {
    // Ten bytes sit ahead of the image and detection starts at 10, so offsets inside the image,
    // such as an icon's data offsets, must count from there.
    Bytes data = Concat(Text("0123456789"), *inner);
    TVxMemStream stream(data.data(), static_cast<int64_t>(data.size()));
    stream.SetPosition(10);
    EXPECT_EQ(DetectStreamFormat(stream), inner == &png ? kPNGFileType : kICOFileType);
    EXPECT_EQ(stream.Position(), 10);
  }
}

TEST_F(FormatDetection, AnymapHeaderReadWithinItsLineBounds) {
  // Builds n comment lines of length + 2 bytes each; 500 lines of 10 c's are 6000 bytes.
  auto comments = [](int n, size_t length) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += "#" + std::string(length, 'c') + "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    int expected;
  };
  // Up to 500 comment lines may come before the magic, and the 501st is refused. A comment twice
  // kPXMProbeLineLength long still passes. Sizes must be nonzero and all digits: 16 digits pass,
  // 25 fail. A run of 600 × kPXMProbeLineLength spaces is refused.
  const Case cases[] = {
      {"plain", "P6\n33 21\n255\n", 12},
      {"one line", "P3 1 1 255 0 0 0", 12},
      {"CR LF", "P2\r\n4\r\n4\r\n15\r\n", 12},
      {"comments between", "P5\n# made here\n33\n# width above\n21\n255\n", 12},
      {"500 comment lines first", comments(500, 10) + "P6 1 1\n", 12},
      {"501 comment lines first", comments(501, 10) + "P6 1 1\n", 0},
      {"a comment longer than one piece", comments(1, 2 * kPXMProbeLineLength) + "P4 8 8\n", 12},
      {"zero width", "P6\n0 21\n255\n", 0},
      {"no height", "P6\n33\n", 0},
      {"letters in the height", "P6 33 2x1 255", 0},
      {"P7", "P7\n33 21\n", 0},
      {"P0", "P0\n33 21\n", 0},
      {"lower case", "p6\n33 21\n", 0},
      {"overlong number", "P6 1000000000000000000000000 1\n", 0},
      {"width of 16 digits", "P6 9999999999999999 1\n", 12},
      {"endless blank line", "P6 " + std::string(600 * kPXMProbeLineLength, ' ') + "1 1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Detect(Text(c.text)), c.expected);
  }
}

TEST_F(FormatDetection, HostileHeadersAreRefusedOrBounded) {
  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
  };
  std::vector<Case> cases;
  // Icon directories: the count decides how many entries are read, never past the end.
  {
    // Reserved word 0, type 1 and a count of 65535 (low byte first), with only 20 bytes following.
    Bytes dir = {0, 0, 1, 0, 0xFF, 0xFF};
    cases.push_back({"icon count 65535, no entries", Concat(dir, Zeros(20)), 0});
    Bytes full = dir;
    // 6 + 16 × 65535 = 1048566 bytes. Every entry's data offset is that same number, the end of
    // the directory and of the bytes, and this is accepted.
    full.resize(6 + 16 * 65535);
    for (uint32_t i = 0; i < 65535; ++i) {
      uint8_t* entry = full.data() + 6 + 16 * i;
      entry[0] = 16;
      PutLE32(entry + 8, 40);
      PutLE32(entry + 12, 6 + 16 * 65535);
    }
    cases.push_back({"icon count 65535, all entries present", full, 6});
    // One entry whose data offset 21 lies before its entry's end at 6 + 16 = 22, so it is refused.
    Bytes early = Concat(Bytes{0, 0, 1, 0, 1, 0}, Zeros(16));
    early[6 + 8] = 1;
    PutLE32(early.data() + 6 + 12, 21);
    cases.push_back({"icon data before the end of its entry", Concat(early, Zeros(4)), 0});
    // Offset 22 is in place, but the size field stays 0, so it is refused.
    Bytes noSize = Concat(Bytes{0, 0, 1, 0, 1, 0}, Zeros(16));
    PutLE32(noSize.data() + 6 + 12, 22);
    cases.push_back({"icon data of size 0", Concat(noSize, Zeros(4)), 0});
  }
  // DCX page tables.
  {
    Bytes table = LE32Bytes(0x3ADE68B1);
    // 1024 page offsets of 8000 with no zero to close the table. The buffer is 4 + 4096 + 4000 =
    // 8100 bytes, so every page lies inside and the table is still accepted.
    table.resize(4 + 4 * 1024);
    for (int i = 0; i < 1024; ++i) {
      PutLE32(table.data() + 4 + 4 * i, 8000);
    }
    cases.push_back({"DCX table without its closing zero", Concat(table, Zeros(4000)), 19});
    // One page at 5000 and the closing zero, in 112 bytes, so the page lies beyond the end.
    Bytes beyond = Concat(LE32Bytes(0x3ADE68B1), Concat(LE32Bytes(5000), LE32Bytes(0)));
    cases.push_back({"DCX page beyond the end", Concat(beyond, Zeros(100)), 0});
  }
  // Vector and layer files pointing anywhere.
  cases.push_back({"layers pointer past the end",
                   Concat(LE32Bytes(0xFFFFFFFF), Concat(Text("VXIMAGELAYERS"), LE32Bytes(1))), 0});
  // 21 is the length of these bytes (4 + 13 + 4), so the pointer leads to nothing.
  cases.push_back(
      {"layers pointer at the end", Concat(LE32Bytes(21), Concat(Text("VXIMAGELAYERS"), LE32Bytes(1))), 0});
  // 0x80000000 read as a signed 32-bit count is negative.
  cases.push_back({"layers with a negative count", Concat(Text("VXIMAGELAYERS"), LE32Bytes(0x80000000)), 0});
  cases.push_back({"vector version 0", Text("VXV0 and more"), 0});
  // Headers cut right after their signature.
  cases.push_back({"GIF of 13 bytes", Concat(Text("GIF89a"), Zeros(7)), 0});
  // 13 bytes are refused and 14 accepted.
  cases.push_back({"GIF of 14 bytes", Concat(Text("GIF89a"), Zeros(8)), 2});
  cases.push_back({"BM of 14 bytes", Concat(Text("BM"), Zeros(12)), 0});
  cases.push_back({"PCX run of 128 bytes", Concat(Bytes{0x0A, 5}, Zeros(126)), 0});
  // The PNG signature alone is refused; one byte more is enough.
  cases.push_back({"PNG signature alone", Bytes{137, 'P', 'N', 'G', 13, 10, 26, 10}, 0});
  cases.push_back({"PNG signature and one byte", Bytes{137, 'P', 'N', 'G', 13, 10, 26, 10, 0}, 8});
  cases.push_back({"JPEG 2000 box cut", Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10}, 0});
  cases.push_back({"TGA header cut", Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 0, 21, 0, 24}, 0});
  // TIFF chains that loop: the first IFD is all detection needs, the loop is never walked.
  cases.push_back({"TIFF whose IFD points at itself", BuildTiff(true, 8, {{8, SizeEntries(4, 4), 8}}), 1});
  // An IFD at offset 8 announces 65535 entries in a 10-byte buffer.
  cases.push_back(
      {"TIFF with an entry count of 65535 at the end", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}, 0});
  cases.push_back({"empty", {}, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Detect(c.bytes), c.expected);
  }
}

TEST_F(FormatDetection, EveryPrefixOfEverySampleIsReadCleanly) {
  std::vector<Bytes> files;
  for (const char* ext :
       {"jpg", "gif", "pcx", "bmp", "tif", "png", "ico", "tga", "ppm", "jp2", "dcx", "psd"}) {
    files.push_back(ReadBytes(Made(std::string("p.") + ext)));
  }
  for (const Sample& s : HandBuiltSamples()) {
    files.push_back(s.bytes);
  }
  for (const Bytes& file : files) {
    // Every length from 0 up to 300 bytes, or up to the whole file if it is shorter.
    for (size_t n = 0; n <= std::min<size_t>(file.size(), 300); ++n) {
      const int result = Detect(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
      // Besides 0 and registered numbers, HDP and AVI are the only results here with no table
      // entry.
      EXPECT_TRUE(result == 0 || FindFormatByType(result) != nullptr || result == kHDPFileType ||
                  result == kAVIFileType)
          << result;
    }
    // A stream that claims more bytes than it holds, as a file shrinking under the reader.
    ClaimingStream claiming(file.data(), static_cast<int64_t>(file.size()), int64_t{1} << 40);
    EXPECT_NO_THROW(DetectStreamFormat(claiming));
  }
}

}  // namespace
}  // namespace vxtest
