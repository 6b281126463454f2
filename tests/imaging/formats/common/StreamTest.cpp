// Streams: memory views, buffered reading and writing across buffer edges, the seek rules, short writes,
// and file opening that refuses what is not a regular file without blocking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/common/StreamRoutines.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

using namespace vx;

std::vector<uint8_t> ReadN(TStream& s, int64_t n) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  out.resize(static_cast<size_t>(s.Read(out.data(), n)));
  return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, int64_t from, int64_t n) {
  from = std::clamp<int64_t>(from, 0, static_cast<int64_t>(v.size()));
  n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(v.size()) - from);
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

TEST(MemStreams, ViewReadsSeeksAndNeverWrites) {
  const auto data = Pattern(100);
  TVxMemStream s(data.data(), 100);
  EXPECT_EQ(s.Size(), 100);
  EXPECT_EQ(ReadN(s, 30), Slice(data, 0, 30));
  EXPECT_EQ(s.Seek(-10, soEnd), 90);
  EXPECT_EQ(ReadN(s, 30), Slice(data, 90, 10));
  EXPECT_EQ(s.Seek(-500, soCurrent), 0);
  EXPECT_EQ(s.Seek(500, soBeginning), 500);
  EXPECT_TRUE(ReadN(s, 5).empty());
  s.SetPosition(0);
  uint8_t b = 0;
  EXPECT_EQ(s.Write(&b, 1), 0);
  EXPECT_FALSE(s.SetSize(5));
  EXPECT_EQ(s.Size(), 100);
  EXPECT_EQ(ReadN(s, 100), data);
  EXPECT_THROW(s.ReadBuffer(&b, 1), EReadError);
}

TEST(MemStreams, GrowableStreamFillsGapsAndResizes) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  m.Seek(6, soBeginning);
  m.WriteBuffer("xy", 2);
  ASSERT_EQ(m.Size(), 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 8), std::string("abc\0\0\0xy", 8));
  EXPECT_TRUE(m.SetSize(2));
  EXPECT_EQ(m.Position(), 2);
  m.SetPosition(0);
  EXPECT_EQ(ReadN(m, 10), (std::vector<uint8_t>{'a', 'b'}));
}

// Reads of many sizes at many seek targets through small buffers give the same bytes as the memory
// itself, including every case where a read or a seek crosses a buffer edge.
TEST(BufferedRead, MatchesTheUnderlyingBytesAcrossBufferEdges) {
  const auto data = Pattern(1000);
  for (int bufferSize : {1, 2, 7, 64, 999, 1000, 4096}) {
    SCOPED_TRACE(bufferSize);
    TVxMemStream under(data.data(), 1000);
    TVxBufferedReadStream s(under, bufferSize, false);
    int64_t pos = 0;
    uint32_t x = 7;
    for (int step = 0; step < 400; ++step) {
      x = x * 1103515245u + 12345u;
      int64_t n = (x >> 8) % 23;
      if (step % 5 == 0) {
        int64_t target = (x >> 12) % 1100;
        ASSERT_EQ(s.Seek(target, soBeginning), std::min<int64_t>(target, 1000));
        pos = std::min<int64_t>(target, 1000);
      }
      ASSERT_EQ(ReadN(s, n), Slice(data, pos, n)) << "at " << pos;
      pos = std::min<int64_t>(pos + n, 1000);
      ASSERT_EQ(s.Position(), pos);
    }
  }
}

TEST(BufferedRead, CutsAtTheEndAndSaysSo) {
  const auto data = Pattern(20);
  TVxMemStream under(data.data(), 20);
  TVxBufferedReadStream s(under, 8, false);
  s.Seek(16, soBeginning);
  EXPECT_EQ(ReadN(s, 10), Slice(data, 16, 4));
  EXPECT_TRUE(s.OverPosition());
  EXPECT_EQ(ReadN(s, 10).size(), 0u);
  EXPECT_TRUE(s.OverPosition());
  s.Seek(0, soBeginning);
  EXPECT_FALSE(s.OverPosition());
  EXPECT_EQ(ReadN(s, 1), Slice(data, 0, 1));
  EXPECT_FALSE(s.OverPosition());
}

TEST(BufferedRead, SeekRules) {
  const auto data = Pattern(300);
  struct Case {
    int64_t start;  // underlying position at creation
    bool relative;
    int64_t offset;
    TSeekOrigin origin;
    int64_t result;  // position reported
    bool over;
    int64_t underlyingByte;  // which byte a read then gives, -1 none
  };
  const Case cases[] = {
      {0, false, 300, soBeginning, 300, true, -1},  // exactly the size
      {0, false, -5, soBeginning, 0, false, 0},
      {0, false, 0, soEnd, 300, true, -1},  // from the end the offset counts backwards
      {0, false, 10, soEnd, 290, false, 290},
      {0, false, -10, soEnd, 300, true, -1},
      {0, false, 1000, soCurrent, 300, true, -1},
      {100, true, 0, soBeginning, 0, false, 100},
      {100, true, 50, soBeginning, 50, false, 150},
      {100, true, -5, soBeginning, 0, false, 100},  // nothing before the stream's own start
      {100, true, 0, soEnd, 200, true, -1},
      {100, false, 0, soCurrent, 100, false, 100},
      {0, false, INT64_MIN, soEnd, 300, true, -1},
      {0, false, INT64_MAX, soCurrent, 300, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.relative << " " << c.offset << " " << c.origin);
    TVxMemStream under(data.data(), 300);
    under.SetPosition(c.start);
    TVxBufferedReadStream s(under, 16, c.relative);
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.result);
    EXPECT_EQ(s.OverPosition(), c.over);
    auto b = ReadN(s, 1);
    if (c.underlyingByte < 0) {
      EXPECT_TRUE(b.empty());
    } else {
      ASSERT_EQ(b.size(), 1u);
      EXPECT_EQ(b[0], data[static_cast<size_t>(c.underlyingByte)]);
    }
  }
  TVxMemStream under(data.data(), 300);
  under.SetPosition(100);
  TVxBufferedReadStream rel(under, 16, true);
  EXPECT_EQ(rel.Size(), 200);
}

// An underlying stream that ends before the size it gave yields its real bytes and no stale buffer bytes.
TEST(BufferedRead, UnderlyingStreamEndingEarly) {
  const auto data = Pattern(50);
  ClaimingStream under(data.data(), 50, 80);
  TVxBufferedReadStream s(under, 16, false);
  EXPECT_EQ(ReadN(s, 100), data);
  EXPECT_TRUE(s.OverPosition());
  s.Seek(60, soBeginning);
  EXPECT_TRUE(ReadN(s, 4).empty());
}

TEST(BufferedStreams, RefuseTheWrongDirection) {
  TMemoryStream m;
  TVxBufferedReadStream r(m, 8, false);
  uint8_t b = 0;
  try {
    r.Write(&b, 1);
    ADD_FAILURE();
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "TVxBufferedReadStream cannot write!");
  }
  TVxBufferedWriteStream w(m, 8);
  try {
    w.Read(&b, 1);
    ADD_FAILURE();
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "TVxBufferedWriteStream cannot read!");
  }
}

TEST(BufferedWrite, HoldsBytesUntilFlushed) {
  TMemoryStream m;
  TVxBufferedWriteStream w(m, 4);
  const auto data = Pattern(10);
  EXPECT_EQ(w.Write(data.data(), 10), 10);
  EXPECT_EQ(m.Size(), 8);
  EXPECT_EQ(w.Position(), 10);
  EXPECT_EQ(m.Size(), 8);  // asking for the position does not flush
  EXPECT_TRUE(w.Flush());
  ASSERT_EQ(m.Size(), 10);
  EXPECT_EQ(std::vector<uint8_t>(m.Memory(), m.Memory() + 10), data);
}

// Pieces of every size, with seeks back to patch earlier bytes as the TIFF writer does, give the same
// file as writing straight into memory.
TEST(BufferedWrite, MatchesDirectWritesAcrossBufferEdges) {
  for (int bufferSize : {1, 3, 16, 5000}) {
    SCOPED_TRACE(bufferSize);
    TMemoryStream direct;
    TMemoryStream under;
    TVxBufferedWriteStream w(under, bufferSize);
    uint32_t x = 3;
    for (int step = 0; step < 300; ++step) {
      x = x * 1103515245u + 12345u;
      const auto piece = Pattern((x >> 8) % 40, x);
      if (step % 17 == 16) {
        int64_t at = (x >> 4) % (direct.Size() + 1);
        direct.Seek(at, soBeginning);
        w.Seek(at, soBeginning);
      } else if (step % 17 == 0) {
        direct.Seek(0, soEnd);
        w.Seek(0, soEnd);
      }
      direct.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
      ASSERT_EQ(w.Write(piece.data(), static_cast<int64_t>(piece.size())),
                static_cast<int64_t>(piece.size()));
      ASSERT_EQ(w.Position(), direct.Position());
    }
    ASSERT_TRUE(w.Flush());
    ASSERT_EQ(under.Size(), direct.Size());
    EXPECT_EQ(std::memcmp(under.Memory(), direct.Memory(), static_cast<size_t>(direct.Size())), 0);
  }
}

// A full underlying stream is reported by Write, by Flush and through WriteChecked, and stays reported.
TEST(BufferedWrite, ShortWritesAreReported) {
  const auto data = Pattern(100);
  {
    FullStream under(30);
    TVxBufferedWriteStream w(under, 16);
    bool failed = false;
    WriteChecked(w, failed, data.data(), 16);
    EXPECT_FALSE(failed);
    WriteChecked(w, failed, data.data(), 20);  // the second buffer goes past the room
    EXPECT_TRUE(failed);
    EXPECT_TRUE(w.Failed());
    EXPECT_EQ(w.Write(data.data(), 1), 0);
    EXPECT_FALSE(w.Flush());
  }
  {
    // A buffer that never filled fails at the explicit flush.
    FullStream under(5);
    TVxBufferedWriteStream w(under, 64);
    EXPECT_EQ(w.Write(data.data(), 10), 10);
    EXPECT_FALSE(w.Flush());
    EXPECT_FALSE(w.Flush());
  }
}

// Under a file-size limit (a stand-in for a full disk) a buffered file write fails visibly.
TEST(BufferedWrite, FileSizeLimitIsReported) {
  TempDir dir;
  const auto path = dir.Path() / "big.bin";
  int code = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &lim);
    try {
      TVxWideFileStream file(path, fmCreate);
      TVxBufferedWriteStream w(file, 4096);
      const auto data = Pattern(300);
      bool failed = false;
      for (int i = 0; i < 20; ++i) {  // past the buffer, so a flush happens inside Write
        WriteChecked(w, failed, data.data(), 300);
      }
      bool flushed = w.Flush();
      return (failed ? 0 : 1) | (flushed ? 2 : 0) | (w.Failed() ? 0 : 4);
    } catch (...) {
      return 8;
    }
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::filesystem::file_size(path), 1000u);
}

TEST(FileStream, CreatesWritesAndReadsBack) {
  TempDir dir;
  const auto path = dir.Path() / "a.bin";
  const auto data = Pattern(5000);
  {
    TVxWideFileStream f(path, fmCreate);
    EXPECT_NE(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, 0);
    f.WriteBuffer(data.data(), 5000);
    EXPECT_EQ(f.Size(), 5000);
  }
  {
    TVxWideFileStream f(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_NE(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(f.Handle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(f.Size(), 5000);
    EXPECT_EQ(f.Seek(-100, soEnd), 4900);
    EXPECT_EQ(ReadN(f, 200), Slice(data, 4900, 100));
    EXPECT_EQ(f.Write(data.data(), 1), 0);
    f.SetPosition(0);
    TVxBufferedReadStream b(f, 333, false);
    EXPECT_EQ(ReadN(b, 5000), data);
  }
  {
    TVxWideFileStream f(path, fmOpenReadWrite | fmShareExclusive);
    f.WriteBuffer("xy", 2);
    EXPECT_TRUE(f.SetSize(3));
  }
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'x', 'y', data[2]}));
  {
    TVxWideFileStream f(path, fmCreate);  // replaces the file
    EXPECT_EQ(f.Size(), 0);
  }
}

// Only a regular file opens. A FIFO, a folder and a device named like a photo fail at once with the open
// error's text, the full path and the reason, the reason also alone; a blocked open would be killed at the
// deadline (-1).
TEST(FileStream, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const auto fifo = dir.Path() / "fifo" / "x.jpg";
  const auto folder = dir.Path() / "folder" / "x.jpg";
  const auto device = dir.Path() / "device" / "x.jpg";
  const auto missing = dir.Path() / "missing" / "x.jpg";
  for (const auto& p : {fifo, folder, device, missing}) {
    std::filesystem::create_directories(p.parent_path());
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink("/dev/null", device);
  struct Case {
    std::filesystem::path path;
    uint16_t mode;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, fmOpenRead | fmShareDenyWrite, "Not a regular file"},
      {fifo, fmOpenReadWrite, "Not a regular file"},
      {fifo, fmCreate, "Not a regular file"},
      {folder, fmOpenRead | fmShareDenyWrite, "Is a directory"},
      {folder, fmCreate, "Is a directory"},
      {device, fmOpenRead | fmShareDenyWrite, "Not a regular file"},
      {device, fmCreate, "Not a regular file"},
      {missing, fmOpenRead, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + std::to_string(c.mode));
    const bool create = c.mode == fmCreate;
    const std::string expected = std::string(create ? "Cannot create file \"" : "Cannot open file \"") +
                                 c.path.string() + "\". " + c.reason;
    int code = RunInChild(
        [&] {
          try {
            TVxWideFileStream f(c.path, c.mode);
          } catch (const EFCreateError& e) {
            return create && e.what() == expected && e.Reason() == c.reason ? 0 : 1;
          } catch (const EFOpenError& e) {
            return !create && e.what() == expected && e.Reason() == c.reason ? 0 : 2;
          }
          return 3;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(code, 0);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(FileStream, RefusesInvalidModes) {
  TempDir dir;
  const auto path = dir.Path() / "a.bin";
  WriteBytes(path, Pattern(4));
  EXPECT_THROW({ TVxWideFileStream f(path, 3); }, EFOpenError);
  EXPECT_THROW({ TVxWideFileStream f(path, 0x50); }, EFOpenError);
  EXPECT_NO_THROW({ TVxWideFileStream f(path, fmOpenRead | fmShareDenyNone); });
}

// A relative name is reported with its full path.
TEST(FileStream, ErrorNamesTheFullPath) {
  TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::string text;
  try {
    TVxWideFileStream f("nothere.jpg", fmOpenRead);
  } catch (const EFOpenError& e) {
    text = e.what();
  }
  std::filesystem::current_path(old);
  EXPECT_EQ(text,
            "Cannot open file \"" + (dir.Path() / "nothere.jpg").string() + "\". No such file or directory");
}

// A stream over a file its owner holds open, when the process has no descriptor left to duplicate it:
// the error names the file the stream writes, never the descriptor's own /proc name.
TEST(FileStream, DescriptorThatCannotBeDuplicatedIsToldByTheFileName) {
  TempDir dir;
  const auto held = dir.Path() / "held.bin";
  const auto name = dir.Path() / "DSC_0002.JPG";
  const std::string expected = "Cannot create file \"" + name.string() + "\". Too many open files";
  const int code = RunInChild([&] {
    const int fd = open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    if (fd < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return 4;
    }
    // The undefined-behaviour sanitizer probes an object's memory through a pipe the first time it checks
    // its type: the error category is met once before the descriptors run out, the error after they are
    // given back.
    (void)std::system_category().message(EMFILE);
    std::vector<int> filler;
    for (int more; (more = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      filler.push_back(more);
    }
    try {
      TVxWideFileStream f(fd, name);
    } catch (const EFCreateError& e) {
      for (int more : filler) {
        close(more);
      }
      return e.what() == expected ? 0 : 1;
    }
    return 3;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vxtest
