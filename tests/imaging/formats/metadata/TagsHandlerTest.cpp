// Tag store: maker notes of both byte orders normalised and written back so exiftool sees the same
// values, every known maker's layout round-tripped, hostile notes refused, oversized notes left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/metadata/TagsHandler.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

using namespace vx;

std::filesystem::path Fixture(const std::string& name) {
  return SourceDir() / "tests/fixtures/metadata" / name;
}

std::vector<uint8_t> DataBytes(const TVxTagsHandler& t) {
  return std::vector<uint8_t>(t.Data().Memory(), t.Data().Memory() + t.Data().Size());
}

struct NoteLocation {
  int64_t offset = -1;
  uint32_t size = 0;
  bool littleEndian = true;
};

// Finds tag 37500 in the EXIF directory of a TIFF structure starting at Base.
NoteLocation FindMakerNote(const std::vector<uint8_t>& f, size_t base = 0) {
  NoteLocation loc;
  const uint8_t* t = f.data() + base;
  loc.littleEndian = t[0] == 'I';
  const bool le = loc.littleEndian;
  auto findTag = [&](uint32_t ifd, uint16_t tag, uint32_t& count) -> uint32_t {
    uint16_t n = Get16(t + ifd, le);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* e = t + ifd + 2 + 12 * i;
      if (Get16(e, le) == tag) {
        count = Get32(e + 4, le);
        return Get32(e + 8, le);
      }
    }
    return 0;
  };
  uint32_t count = 0;
  uint32_t exif = findTag(Get32(t + 4, le), 34665, count);
  uint32_t at = findTag(exif, 37500, count);
  loc.offset = static_cast<int64_t>(base + at);
  loc.size = count;
  return loc;
}

void ReadNote(TVxTagsHandler& t, const std::vector<uint8_t>& file, size_t tiffStart = 0) {
  NoteLocation loc = FindMakerNote(file, tiffStart);
  TVxMemStream s(file.data(), static_cast<int64_t>(file.size()));
  s.SetPosition(loc.offset);
  t.ReadFromStream(s, loc.size, loc.littleEndian, static_cast<int64_t>(tiffStart));
}

// A little-endian 1 x 1 grey TIFF whose EXIF directory holds the store's note, written by the store.
std::vector<uint8_t> WrapInTiff(const TVxTagsHandler& t, const std::string& make) {
  TMemoryStream m;
  auto put16 = [&](uint16_t v) {
    uint8_t b[2];
    PutLE16(b, v);
    m.WriteBuffer(b, 2);
  };
  auto put32 = [&](uint32_t v) {
    uint8_t b[4];
    PutLE32(b, v);
    m.WriteBuffer(b, 4);
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);
  };
  const uint32_t ifd0 = 8;
  const uint32_t exif = ifd0 + 2 + 9 * 12 + 4;
  const uint32_t makeAt = exif + 2 + 12 + 4;
  const uint32_t makeLen = static_cast<uint32_t>(make.size() + 1);
  const uint32_t pixel = makeAt + makeLen + makeLen % 2;
  const uint32_t noteAt = pixel + 2;
  m.WriteBuffer("II*\0", 4);
  put32(ifd0);
  put16(9);
  entry(256, 3, 1, 1);
  entry(257, 3, 1, 1);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 1);
  entry(271, 2, makeLen, makeAt);
  entry(273, 4, 1, pixel);
  entry(279, 4, 1, 1);
  entry(34665, 4, 1, exif);
  put32(0);
  put16(1);
  const int64_t countAt = m.Position() + 4;
  entry(37500, 7, 0, noteAt);
  put32(0);
  m.WriteBuffer(make.c_str(), makeLen);
  m.SetPosition(pixel);
  m.WriteBuffer("\x80\0", 2);
  uint32_t written = t.WriteToStream(m);
  EXPECT_GT(written, 0u);
  PutLE32(m.Memory() + countAt, written);
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// exiftool's view of the maker-note tags, the line naming the file left out.
std::string ExiftoolMakerNotes(const std::filesystem::path& file) {
  std::string out;
  EXPECT_EQ(RunTool({"exiftool", "-U", "-n", "-j", "-MakerNotes:all", file.string()}, &out), 0);
  size_t line = out.find("\"SourceFile\"");
  if (line != std::string::npos) {
    out.erase(line, out.find('\n', line) - line + 1);
  }
  return out;
}

// The Data every fixture normalises to: the six entries, values little-endian, in note order.
std::vector<uint8_t> ReferenceData() {
  TVxTagsHandler t;
  ReadNote(t, ReadBytes(Fixture("makernote-unknown-ii.tif")));
  return DataBytes(t);
}

TEST(TagsHandler, NormalisesBothByteOrdersToTheSameLittleEndianData) {
  const auto reference = ReferenceData();
  ASSERT_EQ(reference.size(), 2 + 6 * 12 + 12 + 6 + 8u);
  const uint8_t expectedInline[6][4] = {{0x34, 0x12, 0, 0},      {0x78, 0x56, 0x34, 0x12}, {}, {}, {},
                                        {0xFE, 0xFF, 0x2C, 0x01}};
  for (int i : {0, 1, 5}) {
    EXPECT_EQ(std::memcmp(reference.data() + 2 + 12 * i + 8, expectedInline[i], 4), 0) << i;
  }
  EXPECT_EQ(std::string(reference.begin() + 74, reference.begin() + 86), std::string("Hello maker\0", 12));
  EXPECT_EQ(std::vector<uint8_t>(reference.begin() + 86, reference.end()),
            (std::vector<uint8_t>{1, 0, 2, 0, 4, 3, 0x63, 1, 0, 0, 0x71, 0, 0, 0}));  // SHORT[3], 355/113
  for (const char* name : {"makernote-unknown-mm.tif", "makernote-nikon-ii.tif", "makernote-fuji-mm.tif"}) {
    TVxTagsHandler t;
    ReadNote(t, ReadBytes(Fixture(name)));
    EXPECT_EQ(DataBytes(t), reference) << name;
    EXPECT_EQ(t.EntryCount(), 6) << name;
  }
}

// Read in one byte order and written back in the other (or, for Nikon's note with its own header, in its
// own order inside a little-endian file): exiftool reads the same values from both files.
TEST(TagsHandler, ExiftoolSeesTheSameValuesAfterTheRoundTrip) {
  TempDir dir;
  struct Case {
    const char* fixture;
    const char* make;
    bool writtenLittleEndian;
  };
  const Case cases[] = {
      {"makernote-unknown-mm.tif", "Vantorix Test", true},
      {"makernote-unknown-ii.tif", "Vantorix Test", true},
      {"makernote-nikon-ii.tif", "NIKON CORPORATION", false},
      {"makernote-fuji-mm.tif", "FUJIFILM", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto original = Fixture(c.fixture);
    TVxTagsHandler t;
    ReadNote(t, ReadBytes(original));
    ASSERT_EQ(t.EntryCount(), 6);
    const auto file = WrapInTiff(t, c.make);
    const auto ours = dir.Path() / c.fixture;
    WriteBytes(ours, file);

    NoteLocation loc = FindMakerNote(file);
    const uint8_t* note = file.data() + loc.offset + t.MakerInfo().signature.size();
    if (t.MakerInfo().headerType == 1) {
      EXPECT_EQ(std::string(note, note + 2), "MM");
      note += 8;
    } else if (t.MakerInfo().headerType == 2) {
      note += 4;
    }
    EXPECT_EQ(Get16(note, c.writtenLittleEndian), 6);

    const std::string expected = ExiftoolMakerNotes(original);
    EXPECT_NE(expected.find("3.14159292"), std::string::npos) << expected;
    EXPECT_EQ(ExiftoolMakerNotes(ours), expected);

    TVxTagsHandler again;
    ReadNote(again, file);
    EXPECT_EQ(DataBytes(again), DataBytes(t));
  }
}

// Offsets of base-0 notes count from the enclosing TIFF header, wherever it lies in the stream.
TEST(TagsHandler, TiffHeaderNeedNotStartTheStream) {
  auto file = ReadBytes(Fixture("makernote-unknown-mm.tif"));
  file.insert(file.begin(), {'E', 'x', 'i', 'f', 0, 0});
  TVxTagsHandler t;
  ReadNote(t, file, 6);
  EXPECT_EQ(DataBytes(t), ReferenceData());
}

// Every known maker's layout reads to the same Data, and what the store writes (at another position)
// reads back to it again.
TEST(TagsHandler, EveryKnownMakerRoundTrips) {
  const auto reference = ReferenceData();
  struct Case {
    const char* maker;
    size_t signatureLength;
    uint8_t base;
    uint8_t headerType;
  };
  const Case cases[] = {{"sony-cam", 12, 0, 0},  {"sony-dsc", 12, 0, 0}, {"nikon3", 10, 1, 1},
                        {"qvc", 6, 0, 0},        {"epson", 8, 0, 0},     {"nikon1", 8, 0, 0},
                        {"panasonic", 12, 0, 0}, {"fuji", 8, 1, 2},      {"leica", 8, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maker);
    const auto bytes = ReadBytes(Fixture(std::string("note-") + c.maker + ".bin"));
    TVxMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TVxTagsHandler t;
    t.ReadFromStream(s, static_cast<uint32_t>(bytes.size()), false);
    EXPECT_EQ(t.MakerInfo().signature.size(), c.signatureLength);
    EXPECT_EQ(t.MakerInfo().base, c.base);
    EXPECT_EQ(t.MakerInfo().headerType, c.headerType);
    EXPECT_EQ(DataBytes(t), reference);
    EXPECT_EQ(t.UnparsedData(), bytes);

    TMemoryStream out;
    out.SetSize(250);
    out.SetPosition(250);
    uint32_t written = t.WriteToStream(out);
    ASSERT_GT(written, 0u);
    ASSERT_EQ(out.Size(), 250 + int64_t{written});
    TVxTagsHandler back;
    out.SetPosition(250);
    back.ReadFromStream(out, written, true);
    EXPECT_EQ(DataBytes(back), reference);
    EXPECT_EQ(back.MakerInfo().signature, t.MakerInfo().signature);
  }
}

// One entry SHORT 0x1234 and one ASCII value of 12 bytes after the directory, offsets counting from
// ValueBase (the position the offsets count from, relative to the directory's start).
std::vector<uint8_t> SmallDirectory(bool le, int64_t valueBase, uint16_t extraType = 0) {
  const uint16_t n = extraType != 0 ? 3 : 2;
  std::vector<uint8_t> d(2 + 12 * n + 4 + 12);
  Put16(d.data(), n, le);
  auto entry = [&](int i, uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool inlineShort) {
    uint8_t* e = d.data() + 2 + 12 * i;
    Put16(e, tag, le);
    Put16(e + 2, type, le);
    Put32(e + 4, count, le);
    if (inlineShort) {
      Put16(e + 8, static_cast<uint16_t>(value), le);
    } else {
      Put32(e + 8, value, le);
    }
  };
  const uint32_t valueAt = static_cast<uint32_t>(2 + 12 * n + 4 - valueBase);
  entry(0, 1, 3, 1, 0x1234, true);
  entry(1, 2, 2, 12, valueAt, false);
  if (extraType != 0) {
    entry(2, 3, extraType, 1, valueAt, false);  // a sub-directory pointer into the note
  }
  std::memcpy(d.data() + 2 + 12 * n + 4, "Hello maker", 12);
  return d;
}

// The kinds added to the known makers: each recognised with its layout, read to the same two entries,
// and written where it can be kept whole. Notes whose offsets count from themselves come back byte for
// byte; base-0 notes are rebuilt for their new place; a block that is no directory goes back as it was,
// unless it follows big-endian EXIF data it cannot leave.
TEST(TagsHandler, FurtherMakersKeepTheirLayoutWhenWrittenElsewhere) {
  struct Case {
    const char* what;
    std::string signature;
    bool enclosingLE;
    bool noteLE;
    int base;           // the offsets' rule: 0 from the TIFF header, 1 from the note
    size_t headerSize;  // TIFF header bytes after the signature (Nikon)
    bool sameBytes;     // written back byte for byte
  };
  const std::vector<Case> cases = {
      {"Nikon 2.00, big-endian header", std::string("Nikon\0\x02\0\0\0", 10), true, false, 1, 8, true},
      {"Nikon 2.11, little-endian header", std::string("Nikon\0\x02\x11\0\0", 10), false, true, 1, 8, true},
      {"Olympus II", std::string("OLYMPUS\0II\x03\0", 12), false, true, 1, 0, true},
      {"Olympus MM", std::string("OLYMPUS\0MM\0\x03", 12), true, false, 1, 0, true},
      {"Apple", std::string("Apple iOS\0\0\x01MM", 14), true, false, 1, 0, true},
      {"old Olympus", std::string("OLYMP\0\x01\0", 8), false, false, 0, 0, false},
      {"Sanyo", std::string("SANYO\0\x01\0", 8), true, true, 0, 0, false},
      {"Ricoh", std::string("Ricoh\0\0\0", 8), false, false, 0, 0, false},
  };
  const int64_t noteAt = 100;  // in the source stream, whose TIFF header is at 0
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> note(c.signature.begin(), c.signature.end());
    if (c.headerSize != 0) {
      const uint8_t header[8] = {static_cast<uint8_t>(c.noteLE ? 'I' : 'M'),
                                 static_cast<uint8_t>(c.noteLE ? 'I' : 'M'),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
      note.insert(note.end(), header, header + 8);
      Put16(note.data() + c.signature.size() + 2, 42, c.noteLE);
      Put32(note.data() + c.signature.size() + 4, 8, c.noteLE);
    }
    const int64_t dirAt = static_cast<int64_t>(note.size());
    const int64_t valueBase = c.base == 0 ? -(noteAt + dirAt) : (c.headerSize != 0 ? -8 : -dirAt);
    const auto dir = SmallDirectory(c.noteLE, valueBase);
    note.insert(note.end(), dir.begin(), dir.end());
    std::vector<uint8_t> stream(static_cast<size_t>(noteAt) + note.size());
    std::memcpy(stream.data() + noteAt, note.data(), note.size());
    TVxMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
    s.SetPosition(noteAt);
    TVxTagsHandler t;
    t.ReadFromStream(s, static_cast<uint32_t>(note.size()), c.enclosingLE);
    EXPECT_EQ(t.MakerInfo().signature, c.signature);
    EXPECT_EQ(t.MakerInfo().base, c.base);
    ASSERT_EQ(t.EntryCount(), 2);
    EXPECT_EQ(t.Entry(0).valueOrOffset & 0xFFFF, 0x1234u);
    const auto data = DataBytes(t);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + t.Entry(1).valueOrOffset)),
              "Hello maker");

    TMemoryStream out;
    out.SetSize(333);
    out.SetPosition(333);
    const uint32_t written = t.WriteToStream(out);
    ASSERT_GT(written, 0u);
    if (c.sameBytes) {
      EXPECT_EQ(std::vector<uint8_t>(out.Memory() + 333, out.Memory() + 333 + written), note);
    }
    TVxTagsHandler back;
    out.SetPosition(333);
    back.ReadFromStream(out, written, true);
    EXPECT_EQ(DataBytes(back), data);
  }

  // A rebuilt note leaves out a pointer to a sub-directory: it would point at the wrong bytes.
  {
    const auto dir = SmallDirectory(true, 0, 13);
    TVxMemStream s(dir.data(), static_cast<int64_t>(dir.size()));
    TVxTagsHandler t;
    t.ReadFromStream(s, static_cast<uint32_t>(dir.size()), true);
    ASSERT_EQ(t.EntryCount(), 2);
    EXPECT_EQ(t.Entry(1).tag, 2);
  }

  // A block of the maker's own layout: kept whole from little-endian data, left out from big-endian.
  for (const bool le : {true, false}) {
    SCOPED_TRACE(le ? "KDK in II" : "KDK in MM");
    std::vector<uint8_t> block(64, 0x42);
    std::memcpy(block.data(), "KDK INFO", 8);
    TVxMemStream s(block.data(), static_cast<int64_t>(block.size()));
    TVxTagsHandler t;
    t.ReadFromStream(s, static_cast<uint32_t>(block.size()), le);
    EXPECT_EQ(t.EntryCount(), 0);
    TVxTagsHandler copy;
    copy.Assign(t);
    TMemoryStream out;
    const uint32_t written = copy.WriteToStream(out);
    if (le) {
      ASSERT_EQ(written, block.size());
      EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), block);
    } else {
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(out.Size(), 0);
    }
  }
}

// A note of Size bytes (at least 2) starting with a little-endian entry count.
std::vector<uint8_t> LittleEndianNote(uint16_t count, size_t size) {
  std::vector<uint8_t> n(std::max<size_t>(size, 2));
  PutLE16(n.data(), count);
  return n;
}

void PutEntry(std::vector<uint8_t>& n, size_t at, uint16_t tag, uint16_t type, uint32_t count,
              uint32_t value) {
  PutLE16(n.data() + at, tag);
  PutLE16(n.data() + at + 2, type);
  PutLE32(n.data() + at + 4, count);
  PutLE32(n.data() + at + 8, value);
}

// Hostile notes leave the store empty, or leave out the offending entry: never an entry with count 0 or a
// pointer to nothing. A value outside the note but inside the stream is carried.
TEST(TagsHandler, HostileNotes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> note;
    int64_t notePos;  // where the note sits in the stream (the TIFF header is at 0)
    uint32_t size;    // 0: the note's length
    int entries;      // -1: the store stays empty
    int64_t dataSize;
  };
  std::vector<Case> cases;
  cases.push_back({"count of 256 in a short note", LittleEndianNote(256, 40), 0, 0, -1, 0});
  cases.push_back({"count of 257", LittleEndianNote(257, 2 + 12 * 257 + 4), 0, 0, -1, 0});
  cases.push_back({"entries past the end", LittleEndianNote(3, 2 + 12 * 2 + 4), 0, 0, -1, 0});
  {
    auto n = LittleEndianNote(2, 40);
    PutEntry(n, 2, 7, 4, 4, 1000);  // LONG[4] far past the end of the stream
    PutEntry(n, 14, 8, 3, 1, 0x55);
    cases.push_back({"offset past the stream's end", n, 0, 0, 1, 2 + 12});
  }
  {
    auto n = LittleEndianNote(2, 40);
    PutEntry(n, 2, 7, 5, 0x20000001, 14);  // 8 x count wraps to 8 in 32 bits
    PutEntry(n, 14, 8, 3, 1, 0x55);
    cases.push_back({"count x 8 overflowing 32 bits", n, 0, 0, 1, 2 + 12});
  }
  {
    auto n = LittleEndianNote(1, 40);
    PutEntry(n, 2, 7, 4, 2, 50);  // an absolute offset before the note's start at 100, inside the stream
    cases.push_back({"value before the note", n, 100, 0, 1, 2 + 12 + 8});
  }
  {
    auto n = LittleEndianNote(1, 14);
    PutEntry(n, 2, 7, 4, 2, 0xFFFFFFF0u);  // wraps to before the stream's start
    cases.push_back({"offset wrapping before the stream", n, 100, 0, 0, 2});
  }
  {
    std::vector<uint8_t> n = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 0x88, 0x13, 0, 0, 0, 0};
    cases.push_back({"directory offset past the end", n, 0, 0, -1, 0});
  }
  {
    std::vector<uint8_t> n = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0};
    cases.push_back({"cut Nikon header", n, 0, 0, -1, 0});
  }
  cases.push_back({"size beyond the stream", LittleEndianNote(0, 100), 0, 1000, -1, 0});
  cases.push_back({"one byte", std::vector<uint8_t>{1}, 0, 0, -1, 0});
  {
    // Every entry asks for the same 60,000 bytes: only the first fits under the cap.
    auto n = LittleEndianNote(256, 62000);
    for (int i = 0; i < 256; ++i) {
      PutEntry(n, 2 + 12 * i, static_cast<uint16_t>(i), 7, 60000, 0);
    }
    cases.push_back({"values past the cap", n, 0, 0, 1, 2 + 12 + 60000});
  }
  {
    // Moved by an editor, but the footer's place puts the value outside the note, and so does the
    // note's own place: which base is right cannot be told.
    auto n = LittleEndianNote(1, 2 + 12 + 4 + 8 + 8);
    PutEntry(n, 2, 7, 4, 2, 5000);
    std::memcpy(n.data() + n.size() - 8, "II*\0", 4);
    PutLE32(n.data() + n.size() - 4, 9000);
    cases.push_back({"footer that fits no value", n, 0, 0, -1, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stream(static_cast<size_t>(c.notePos) + c.note.size());
    std::memcpy(stream.data() + c.notePos, c.note.data(), c.note.size());
    TVxMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
    s.SetPosition(c.notePos);
    TVxTagsHandler t;
    t.ReadFromStream(s, c.size ? c.size : static_cast<uint32_t>(c.note.size()), true);
    TMemoryStream out;
    if (c.entries < 0) {
      EXPECT_EQ(t.EntryCount(), 0);
      EXPECT_EQ(t.Data().Size(), 0);
      EXPECT_EQ(t.UnparsedDataLength(), 0u);
      EXPECT_EQ(t.WriteToStream(out), 0u);
      continue;
    }
    EXPECT_EQ(t.EntryCount(), c.entries);
    EXPECT_EQ(t.Data().Size(), c.dataSize);
    for (int i = 0; i < t.EntryCount(); ++i) {
      EXPECT_GT(t.Entry(i).count, 0u);
    }
    // A directory left without entries is not written.
    EXPECT_EQ(t.WriteToStream(out) > 0, c.entries > 0);
  }
}

// A default-kind note (offsets from the TIFF header at 0) lying at NoteAt: a SHORT inline and
// "Hello maker" after the directory.
std::vector<uint8_t> StreamWithNote(int64_t noteAt, std::vector<uint8_t>& note) {
  note = SmallDirectory(true, -noteAt);
  std::vector<uint8_t> stream(static_cast<size_t>(noteAt) + note.size());
  std::memcpy(stream.data() + noteAt, note.data(), note.size());
  return stream;
}

// The read-back check fed notes laid out wrongly on purpose: a note read as lying elsewhere, a changed
// value byte, a cut note; and a layout spoilt between laying out and writing loses just the spoilt entry,
// or the whole note when every entry is spoilt or the note goes back byte for byte.
TEST(TagsHandler, ReadBackCatchesANoteLaidOutWrongly) {
  std::vector<uint8_t> note;
  const auto source = StreamWithNote(100, note);
  TVxMemStream s(source.data(), static_cast<int64_t>(source.size()));
  s.SetPosition(100);
  TVxTagsHandler t;
  t.ReadFromStream(s, static_cast<uint32_t>(note.size()), true);
  ASSERT_EQ(t.EntryCount(), 2);

  TMemoryStream out;
  out.SetSize(200);
  out.SetPosition(200);
  const uint32_t written = t.WriteToStream(out);
  ASSERT_GT(written, 0u);
  std::vector<uint8_t> laid(out.Memory() + 200, out.Memory() + 200 + written);
  std::vector<int> differing;
  EXPECT_TRUE(t.LaidOutMatches(laid.data(), written, 200, &differing));
  EXPECT_TRUE(differing.empty());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t position;
    std::vector<int> differing;
  };
  std::vector<Case> cases;
  cases.push_back({"read as lying 40 bytes further on", laid, 240, {1}});
  {
    auto b = laid;
    b[GetLE32(b.data() + 2 + 12 + 8) - 200 + 4] ^= 0x20;  // "Hello maker" -> "HellO maker"
    cases.push_back({"a value byte changed", b, 200, {1}});
  }
  {
    auto b = laid;
    PutLE32(b.data() + 2 + 4, 2);  // the SHORT now claims two values
    cases.push_back({"a count changed", b, 200, {0}});
  }
  cases.push_back(
      {"cut inside the directory", std::vector<uint8_t>(laid.begin(), laid.begin() + 10), 200, {0, 1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(
        t.LaidOutMatches(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.position, &differing));
    EXPECT_EQ(differing, c.differing);
  }

  struct Spoil {
    const char* what;
    void (*hook)(std::vector<uint8_t>&, int64_t);
    bool nikon;       // a note copied byte for byte rather than rebuilt
    int entriesLeft;  // -1: nothing written
  };
  const Spoil spoils[] = {
      {"the text's first byte, wherever the entry of tag 2 lies",
       [](std::vector<uint8_t>& n, int64_t at) {
         for (uint16_t i = 0; i < GetLE16(n.data()); ++i) {
           if (GetLE16(n.data() + 2 + 12 * i) == 2) {
             ++n[GetLE32(n.data() + 2 + 12 * i + 8) - static_cast<size_t>(at)];
           }
         }
       },
       false, 1},
      {"every byte after the entry count",
       [](std::vector<uint8_t>& n, int64_t) {
         for (size_t i = 2; i < n.size(); ++i) {
           n[i] ^= 0x5A;
         }
       },
       false, -1},
      {"one byte of a note copied whole", [](std::vector<uint8_t>& n, int64_t) { n.back() ^= 1; }, true, -1},
  };
  const auto nikonBytes = ReadBytes(Fixture("note-nikon3.bin"));
  for (const Spoil& sp : spoils) {
    SCOPED_TRACE(sp.what);
    TVxTagsHandler store;
    if (sp.nikon) {
      TVxMemStream n(nikonBytes.data(), static_cast<int64_t>(nikonBytes.size()));
      store.ReadFromStream(n, static_cast<uint32_t>(nikonBytes.size()), true);
    } else {
      store.Assign(t);
    }
    TVxTagsHandler::SetLayoutHookForTests(sp.hook);
    TMemoryStream spoilt;
    spoilt.SetSize(64);
    spoilt.SetPosition(64);
    const uint32_t n = store.WriteToStream(spoilt);
    TVxTagsHandler::SetLayoutHookForTests(nullptr);
    if (sp.entriesLeft < 0) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(spoilt.Size(), 64);
      EXPECT_EQ(spoilt.Position(), 64);
      continue;
    }
    ASSERT_GT(n, 0u);
    TVxTagsHandler back;
    spoilt.SetPosition(64);
    back.ReadFromStream(spoilt, n, true);
    ASSERT_EQ(back.EntryCount(), sp.entriesLeft);
    EXPECT_EQ(back.Entry(0).tag, 1);
    EXPECT_EQ(back.Entry(0).valueOrOffset & 0xFFFF, 0x1234u);
  }
}

// A note an editor moved keeps its values where they were relative to the place its footer names: read
// from there, written with a footer naming its new place. A Nikon note whose values and sub-directory lie
// past the length it was given carries them, as far as the stream holds them.
TEST(TagsHandler, MovedAndOverlongNotesKeepTheirValues) {
  for (const bool le : {true, false}) {
    SCOPED_TRACE(le ? "II" : "MM");
    const int64_t noteAt = 60;
    const int64_t first = 400;  // where the note was first written
    auto note = SmallDirectory(le, -first);
    note.insert(note.end(),
                {static_cast<uint8_t>(le ? 'I' : 'M'), static_cast<uint8_t>(le ? 'I' : 'M'), 0, 0});
    note[note.size() - 2 + (le ? 0 : 1)] = 42;
    note.resize(note.size() + 4);
    Put32(note.data() + note.size() - 4, static_cast<uint32_t>(first), le);
    std::vector<uint8_t> stream(static_cast<size_t>(noteAt) + note.size());
    std::memcpy(stream.data() + noteAt, note.data(), note.size());
    TVxMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
    s.SetPosition(noteAt);
    TVxTagsHandler t;
    t.ReadFromStream(s, static_cast<uint32_t>(note.size()), le);
    ASSERT_EQ(t.EntryCount(), 2);
    const auto data = DataBytes(t);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + t.Entry(1).valueOrOffset)),
              "Hello maker");

    TMemoryStream out;
    out.SetSize(300);
    out.SetPosition(300);
    const uint32_t written = t.WriteToStream(out);
    ASSERT_GT(written, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory() + 300 + written - 8), 4),
              std::string("II*\0", 4));
    EXPECT_EQ(GetLE32(out.Memory() + 300 + written - 4), 300u);
    TVxTagsHandler back;
    out.SetPosition(300);
    back.ReadFromStream(out, written, true);
    EXPECT_EQ(DataBytes(back), data);
  }

  // Nikon 2.10: a directory of two entries whose RATIONAL value and scan directory follow the declared end.
  std::vector<uint8_t> nikon = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  const size_t dir = nikon.size();
  nikon.resize(dir + 2 + 2 * 12 + 4);
  PutLE16(nikon.data() + dir, 2);
  const uint32_t valueAt = static_cast<uint32_t>(nikon.size() - 10);  // from the note's TIFF header
  PutEntry(nikon, dir + 2, 0x0084, 5, 1, valueAt);
  PutEntry(nikon, dir + 14, 0x0e10, 13, 1, valueAt + 8);
  const uint32_t declared = static_cast<uint32_t>(nikon.size());
  nikon.insert(nikon.end(), {7, 0, 0, 0, 2, 0, 0, 0});  // 7/2
  const size_t scan = nikon.size();
  nikon.resize(scan + 2 + 12 + 4);
  PutLE16(nikon.data() + scan, 1);
  PutEntry(nikon, scan + 2, 0x0041, 3, 1, 12);
  nikon.resize(nikon.size() + 100, 0xEE);  // what follows in the EXIF block: not referenced, not carried
  TVxMemStream s(nikon.data(), static_cast<int64_t>(nikon.size()));
  TVxTagsHandler t;
  t.ReadFromStream(s, declared, true);
  ASSERT_EQ(t.EntryCount(), 2);
  EXPECT_EQ(t.Entry(0).count, 1u);
  EXPECT_EQ(t.UnparsedDataLength(), scan + 2 + 12 + 4);
  TMemoryStream out;
  EXPECT_EQ(t.WriteToStream(out), scan + 2 + 12 + 4);
  EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()),
            std::vector<uint8_t>(nikon.begin(), nikon.begin() + static_cast<std::ptrdiff_t>(scan + 18)));
}

// A rebuilt note's preview pointer: the bytes it points at outside the note travel inside it, the pointer
// set to their new place; bytes the stream does not hold leave out the pointer and its length.
TEST(TagsHandler, PreviewPointersCarryTheirBytesOrLeave) {
  for (const bool inStream : {true, false}) {
    SCOPED_TRACE(inStream ? "preview in the stream" : "preview past the stream's end");
    const int64_t noteAt = 40;
    std::vector<uint8_t> note = {'O', 'L', 'Y', 'M', 'P', 0, 1, 0};
    const size_t dir = note.size();
    note.resize(dir + 2 + 3 * 12 + 4);
    PutLE16(note.data() + dir, 3);
    PutEntry(note, dir + 2, 0x0088, 4, 1, static_cast<uint32_t>(noteAt + note.size() + (inStream ? 0 : 500)));
    PutEntry(note, dir + 14, 0x0089, 4, 1, 6);
    PutEntry(note, dir + 26, 0x0201, 3, 1, 2);
    std::vector<uint8_t> stream(static_cast<size_t>(noteAt) + note.size());
    std::memcpy(stream.data() + noteAt, note.data(), note.size());
    stream.insert(stream.end(), {0xFF, 0xD8, 1, 2, 0xFF, 0xD9});
    TVxMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
    s.SetPosition(noteAt);
    TVxTagsHandler t;
    t.ReadFromStream(s, static_cast<uint32_t>(note.size()), true);
    ASSERT_EQ(t.EntryCount(), inStream ? 3 : 1);
    TMemoryStream out;
    out.SetSize(1000);
    out.SetPosition(1000);
    const uint32_t written = t.WriteToStream(out);
    ASSERT_GT(written, 0u);
    const uint8_t* w = out.Memory() + 1000;
    EXPECT_EQ(GetLE16(w + 8), inStream ? 3 : 1);
    if (inStream) {
      const uint32_t at = GetLE32(w + 8 + 2 + 8);  // from the TIFF header at 0
      ASSERT_LE(at + 6, out.Size());
      EXPECT_EQ(std::vector<uint8_t>(out.Memory() + at, out.Memory() + at + 6),
                (std::vector<uint8_t>{0xFF, 0xD8, 1, 2, 0xFF, 0xD9}));
    } else {
      EXPECT_EQ(GetLE16(w + 8 + 2), 0x0201);
    }
  }
}

// A note copied whole whose sub-directory points at a preview: one that fits is carried after the note;
// one too long to carry or past the end of the data leaves its pointer and length at 0 ("no preview"),
// every other byte of the note as it was, and exiftool reads the other values unchanged, with no warning.
size_t tSpoilAt = 0;

TEST(TagsHandler, CopiedNotesNeverPointAtAPreviewLeftBehind) {
  struct Maker {
    const char* name;
    const char* make;
    std::vector<uint8_t> head;  // signature (and TIFF header); offsets count from OffsetBase
    size_t offsetBase;
    uint16_t subTag;
    uint16_t startTag;
    uint16_t otherTag;  // a SHORT beside the pair whose value must survive, and exiftool's name for it
    const char* other;
  };
  const Maker makers[] = {
      {"Olympus camera settings",
       "OLYMPUS IMAGING CORP.",
       {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0},
       0,
       0x2020,
       0x0101,
       0x0200,
       "Olympus:ExposureMode"},
      {"Nikon preview directory",
       "NIKON CORPORATION",
       {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0},
       10,
       0x0011,
       0x0201,
       0x0103,
       "PreviewIFD:Compression"},
  };
  enum class Where { AfterNote, TooLong, PastTheEnd };
  const Where wheres[] = {Where::AfterNote, Where::TooLong, Where::PastTheEnd};
  TempDir dir;
  for (const Maker& m : makers) {
    for (const Where where : wheres) {
      SCOPED_TRACE(std::string(m.name) + (where == Where::AfterNote ? ", carried"
                                          : where == Where::TooLong ? ", too long"
                                                                    : ", past the end"));
      std::vector<uint8_t> note = m.head;
      const size_t top = note.size();
      note.resize(top + 2 + 2 * 12 + 4);
      PutLE16(note.data() + top, 2);
      PutEntry(note, top + 2, 0x0001, 7, 4, 0x30313230);  // a version, inline
      const size_t sub = note.size();
      PutEntry(note, top + 14, m.subTag, 4, 1, static_cast<uint32_t>(sub - m.offsetBase));
      note.resize(sub + 2 + 3 * 12 + 4);
      PutLE16(note.data() + sub, 3);
      PutEntry(note, sub + 2, m.startTag, 4, 1, 0);
      PutEntry(note, sub + 14, static_cast<uint16_t>(m.startTag + 1), 4, 1, 0);
      PutEntry(note, sub + 26, m.otherTag, 3, 1, 6);
      const size_t startField = sub + 2 + 8;
      const size_t lengthField = sub + 14 + 8;
      std::vector<uint8_t> preview = {0xFF, 0xD8, 0xFF, 0xD9};
      if (where == Where::TooLong) {
        preview.resize(70000, 0xAB);
      }
      const size_t previewAt = note.size() + (where == Where::PastTheEnd ? 500 : 0);
      PutLE32(note.data() + startField, static_cast<uint32_t>(previewAt - m.offsetBase));
      PutLE32(note.data() + lengthField, static_cast<uint32_t>(preview.size()));
      std::vector<uint8_t> stream = note;
      if (where != Where::PastTheEnd) {
        stream.insert(stream.end(), preview.begin(), preview.end());
      }

      TVxMemStream s(stream.data(), static_cast<int64_t>(stream.size()));
      TVxTagsHandler t;
      t.ReadFromStream(s, static_cast<uint32_t>(note.size()), true);
      ASSERT_EQ(t.EntryCount(), 2);
      TMemoryStream out;
      out.SetSize(100);
      out.SetPosition(100);
      const uint32_t written = t.WriteToStream(out);
      std::vector<uint8_t> expected = note;
      if (where == Where::AfterNote) {
        expected.insert(expected.end(), preview.begin(), preview.end());
      } else {
        PutLE32(expected.data() + startField, 0);
        PutLE32(expected.data() + lengthField, 0);
      }
      ASSERT_EQ(written, expected.size());
      EXPECT_EQ(std::vector<uint8_t>(out.Memory() + 100, out.Memory() + 100 + written), expected);

      // The read-back check finds a preview pointer spoilt to point past the note laid out: nothing is
      // written, since a note copied whole cannot lose single entries.
      tSpoilAt = startField;
      TVxTagsHandler::SetLayoutHookForTests([](std::vector<uint8_t>& n, int64_t) {
        PutLE32(n.data() + tSpoilAt, static_cast<uint32_t>(n.size() + 100));
      });
      TMemoryStream spoilt;
      EXPECT_EQ(t.WriteToStream(spoilt), 0u);
      EXPECT_EQ(spoilt.Size(), 0);
      TVxTagsHandler::SetLayoutHookForTests(nullptr);

      const auto file = dir.Path() / "preview.tif";
      WriteBytes(file, WrapInTiff(t, m.make));
      std::string tags;
      EXPECT_EQ(RunTool({"/usr/bin/exiftool", "-a", "-G1", "-s", "-n", "-warning", "-PreviewImageLength",
                         std::string("-") + m.other, file.string()},
                        &tags),
                0);
      tags.erase(std::remove(tags.begin(), tags.end(), ' '), tags.end());
      EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
      std::string other = m.other;  // "Group:Name" as listed: "[Group]Name:6"
      other = "[" + other.replace(other.find(':'), 1, "]") + ":6\n";
      EXPECT_NE(tags.find(other), std::string::npos) << tags;
      EXPECT_NE(tags.find(where == Where::AfterNote ? "PreviewImageLength:4\n" : "PreviewImageLength:0\n"),
                std::string::npos)
          << tags;
      std::string image;
      RunTool({"/usr/bin/exiftool", "-b", "-PreviewImage", file.string()}, &image);
      EXPECT_EQ(image, where == Where::AfterNote ? std::string("\xFF\xD8\xFF\xD9") : std::string()) << image;
    }
  }
}

// A store filled from outside (as the CRW parser does) with a value too long for one note writes nothing
// and leaves the stream where it was; a copy holds the same data and writes the same note.
TEST(TagsHandler, FilledDirectlyAssignedAndOversized) {
  TVxTagsHandler t;
  std::vector<uint8_t> d(26 + 70000, 0x5A);
  PutLE16(d.data(), 2);
  PutEntry(d, 2, 0x0101, 3, 2, 0x00050004);
  PutEntry(d, 14, 0x0102, 7, 70000, 26);
  t.Data().WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
  t.Update();
  ASSERT_EQ(t.EntryCount(), 2);
  TMemoryStream out;
  out.WriteBuffer("0123456789", 10);
  EXPECT_EQ(t.WriteToStream(out), 0u);
  EXPECT_EQ(out.Position(), 10);
  EXPECT_EQ(out.Size(), 10);

  d.resize(26 + 700);
  PutLE32(d.data() + 14 + 4, 700);
  TVxTagsHandler crw;
  crw.Data().WriteBuffer(d.data(), static_cast<int64_t>(d.size()));
  crw.Update();
  TVxTagsHandler copy;
  copy.Assign(crw);
  EXPECT_EQ(DataBytes(copy), d);
  TMemoryStream a;
  TMemoryStream b;
  uint32_t na = crw.WriteToStream(a);
  ASSERT_GT(na, 0u);
  EXPECT_EQ(copy.WriteToStream(b), na);
  EXPECT_EQ(std::memcmp(a.Memory(), b.Memory(), na), 0);

  // A directory claiming more entries than Data holds is indexed as far as it goes.
  TVxTagsHandler cut;
  cut.Data().WriteBuffer(d.data(), 20);
  cut.Update();
  EXPECT_EQ(cut.EntryCount(), 1);
  copy.Clear();
  EXPECT_EQ(copy.EntryCount(), 0);
  EXPECT_EQ(copy.Data().Size(), 0);
  EXPECT_EQ(copy.WriteToStream(b), 0u);
}

}  // namespace
}  // namespace vxtest
