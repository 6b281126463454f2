// Shared stream routines: the bounded copy, TIFF rationals, extension and URL tests, text conversions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/formats/common/NameRoutines.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/common/StreamRoutines.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;

// Count 0 copies the whole source from its start, even though the source sits at 1000. Any other
// count copies from the current position and is cut to what remains: from 499990, a count of 100
// yields 10. The copy must match both the returned count and the bytes at from.
TEST(CopyStreamData, CopiesWhatSourceHoldsThroughOneBuffer) {
  const auto data = Pattern(500000);  // more than two copy buffers
  struct Case {
    int64_t sourcePos;
    int64_t count;
    int64_t from;
    int64_t copied;
  };
  const Case cases[] = {
      {1000, 0, 0, 500000},          // 0: all of it, from the start
      {1000, 300000, 1000, 300000},  // from the position
      {499990, 100, 499990, 10},     // cut to what is left
      {500000, 100, 500000, 0},      // nothing left
      {10, -5, 10, 0},               // a negative count copies nothing
  };
  for (const Case& c : cases) {
    // Tags any failure with the case's count, since the loop runs every case in one test.
    SCOPED_TRACE(c.count);
    TVxMemStream src(data.data(), static_cast<int64_t>(data.size()));
    src.SetPosition(c.sourcePos);
    TMemoryStream dst;
    EXPECT_EQ(CopyStreamData(dst, src, c.count), c.copied);
    ASSERT_EQ(dst.Size(), c.copied);
    EXPECT_TRUE(c.copied == 0 ||
                std::memcmp(dst.Memory(), data.data() + c.from, static_cast<size_t>(c.copied)) == 0);
  }
}

// With count 0 the copy raises EReadError when the source delivers fewer bytes than its size
// promised. It raises EWriteError when the destination takes only part of a write; a short count
// is never returned in either case.
TEST(CopyStreamData, RaisesWhenEitherSideFallsShort) {
  const auto data = Pattern(5000);
  ClaimingStream shortSource(data.data(), 5000, 9000);
  TMemoryStream dst;
  EXPECT_THROW(CopyStreamData(dst, shortSource, 0), EReadError);
  TVxMemStream src(data.data(), 5000);
  FullStream full(1000);
  EXPECT_THROW(CopyStreamData(full, src, 0), EWriteError);
}

// A failed write sets the flag, and a later successful write leaves it set. A whole sequence of
// writes can therefore be checked once at the end.
TEST(WriteChecked, NeverResetsTheFlag) {
  TVxMemStream readOnly(nullptr, 0);
  TMemoryStream m;
  bool failed = false;
  WriteChecked(m, failed, "ab", 2);
  EXPECT_FALSE(failed);
  WriteChecked(readOnly, failed, "ab", 2);
  EXPECT_TRUE(failed);
  WriteChecked(m, failed, "ab", 2);
  EXPECT_TRUE(failed);
}

TEST(FloatToRational, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int32_t num;
    int32_t den;
  };
  // Values beyond what fits are clamped. Finite ones near the 32-bit limit give 2147483647/1. Very
  // large ones such as 1e20 and the infinities give ±999999999/1. NaN gives 0/1.
  const Case cases[] = {
      {0.5, 1, 2},
      {3, 3, 1},
      {-0.75, -3, 4},
      {0, 0, 1},
      {1.0 / 3, 1, 3},
      {0.1, 1, 10},
      {-2.5, -5, 2},
      {M_PI, 103993, 33102},  // the first convergent within the tolerance
      {1e-10, 0, 1},          // 1/10^10 needs a denominator beyond 32 bits: 0/1 is the nearest that fits
      {1e-20, 1, 999999999},
      {3e9 + 0.5, 2147483647, 1},
      {7e8 + 1.0 / 3, 2100000001, 3},  // the next convergent's numerator would leave 32 bits
      {123456.000001, 123456, 1},
      {-3e9, -2147483647, 1},
      {2147483647.3, 2147483647, 1},
      {1e20, 999999999, 1},
      {std::nan(""), 0, 1},
      {inf, 999999999, 1},
      {-inf, -999999999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Both outputs start at -77, so each case proves that FloatToRational writes both of them.
    int32_t num = -77;
    int32_t den = -77;
    FloatToRational(num, den, 5e-9, c.value);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
  }
}

// The extension is taken after the last dot of the last path component only. A dot in a folder
// name gives nothing, and a bare leading-dot name such as ".jpg" counts as an extension. "file."
// gives "." with the dot and empty without it.
TEST(NameRoutines, ExtractLowerExt) {
  struct Case {
    const char* name;
    bool withDot;
    const char* ext;
  };
  const Case cases[] = {
      {"photo.JPG", true, ".jpg"},
      {"photo.JPG", false, "jpg"},
      {".jpg", true, ".jpg"},
      {"/p/.JPG", false, "jpg"},
      {"/a.b/c", true, ""},
      {"/a.b/c.TiF", false, "tif"},
      {"noext", true, ""},
      {"file.", true, "."},
      {"file.", false, ""},
      {"a.tar.GZ", true, ".gz"},
      {"x.JP\xC3\x89G", true, ".jp\xC3\x89g"},  // only ASCII letters change case
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractLowerExt(c.name, c.withDot), c.ext) << c.name;
  }
}

// Matching ignores case and an optional leading dot, and it must equal a whole entry of the
// semicolon list. Empty, "." and suffixes of an entry such as "pe" or "peg" all fail.
TEST(NameRoutines, ExtensionInListAndURLKind) {
  const char* list = "*.mpe;*.MPG;*.mpeg;*.wmv;";
  EXPECT_TRUE(ExtensionInList("MPG", list));
  EXPECT_TRUE(ExtensionInList(".Mpeg", list));
  EXPECT_TRUE(ExtensionInList("wmv", list));
  EXPECT_FALSE(ExtensionInList("pe", list));
  EXPECT_FALSE(ExtensionInList("mp", list));
  EXPECT_FALSE(ExtensionInList("pg", list)) << "only whole entries match, not the tail of .mpg";
  EXPECT_FALSE(ExtensionInList("peg", list));
  EXPECT_FALSE(ExtensionInList("", list));
  EXPECT_FALSE(ExtensionInList(".", list));
  EXPECT_FALSE(ExtensionInList("avi", list));

  // A URL kind needs the full "://" and ignores case: 1 for http, 2 for https, 3 for ftp, 0 for
  // anything else.
  EXPECT_EQ(GetURLKind("HTTP://x"), 1);
  EXPECT_EQ(GetURLKind("https://x"), 2);
  EXPECT_EQ(GetURLKind("Ftp://x"), 3);
  EXPECT_EQ(GetURLKind("file:///x"), 0);
  EXPECT_EQ(GetURLKind("http:/x"), 0);
  EXPECT_EQ(GetURLKind(""), 0);
}

// By default any existing entry that is not a folder passes, including a FIFO. With the
// default-file-exists setting on, only the regular file passes.
TEST(NameRoutines, ImageFileExists) {
  TempDir dir;
  const auto file = dir.Path() / "a.jpg";
  const auto fifo = dir.Path() / "b.jpg";
  WriteBytes(file, Pattern(3));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(ImageFileExists(file.string()));
  EXPECT_FALSE(ImageFileExists(dir.Path().string()));
  EXPECT_FALSE(ImageFileExists((dir.Path() / "none.jpg").string()));
  EXPECT_TRUE(ImageFileExists(fifo.string()));
  GetGlobalSettings().SetUseDefaultFileExists(true);
  EXPECT_TRUE(ImageFileExists(file.string()));
  EXPECT_FALSE(ImageFileExists(fifo.string()));
  EXPECT_FALSE(ImageFileExists(dir.Path().string()));
  DestroySingletonInstance();
}

// StrToIntDef accepts surrounding spaces but returns the default for trailing junk, empty text or
// an out-of-range number. CopyStr counts from 1, treats start 0 like 1, cuts at the end, and
// returns empty past the end or for a negative count.
TEST(NameRoutines, TextConversions) {
  EXPECT_EQ(LowerCaseAscii("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(StrToIntDef("42", 5), 42);
  EXPECT_EQ(StrToIntDef(" -7 ", 5), -7);
  EXPECT_EQ(StrToIntDef("4x", 5), 5);
  EXPECT_EQ(StrToIntDef("", 5), 5);
  EXPECT_EQ(StrToIntDef("99999999999", 5), 5);
  EXPECT_EQ(CopyStr("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyStr("abcdef", 0, 2), "ab");
  EXPECT_EQ(CopyStr("abcdef", 5, 10), "ef");
  EXPECT_EQ(CopyStr("abcdef", 7, 1), "");
  EXPECT_EQ(CopyStr("abcdef", 2, -1), "");

  // The destination's old items are replaced, not appended to. Copying a list onto itself keeps
  // its single item rather than doubling it.
  std::vector<int> dest{9, 9, 9, 9};
  CopyListItems(std::vector<int>{1, 2, 3}, dest);
  EXPECT_EQ(dest, (std::vector<int>{1, 2, 3}));
  std::list<std::string> names{"a"};
  CopyListItems(names, names);
  EXPECT_EQ(names.size(), 1u);
}

}  // namespace
}  // namespace vxtest
