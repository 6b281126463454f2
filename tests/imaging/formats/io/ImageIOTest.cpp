// I/O object on the caller's thread: how every failing path ends, which reader or writer a call reaches,
// saves that fail leaving the old file as it was, and the post-load resolution steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/imaging/formats/io/ImageIOTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;
using namespace vx;

// Expected state of the Aborting flag after a row. Unchanged means the flag must still hold
// whatever the row preset before the call (see the check where expected is computed); True and
// False are absolute.
enum class Flag { Unchanged, True, False };

// Builds on FakeFormats (start-up registry, the ".fkr" plug-in, fake codecs in six slots) and
// writes a set of fake files into a directory of its own. Each file's extension picks the path
// through the I/O object, and its last byte picks what the fake reader does.
class ImageIOFrame : public FakeFormats {
 protected:
  void SetUp() override {
    // Runs first so the registry and codec slots exist and the shared log is cleared before any
    // file is written or loaded.
    FakeFormats::SetUp();
    WriteBytes(Dir() / "photo.jpg", FakeFile(kJpegMagic, 4, 3, 96, 96));
    // JPEG content under an extension that has no registry entry, so only a load by content could
    // read it.
    WriteBytes(Dir() / "photo.xyz", FakeFile(kJpegMagic, 4, 3, 96, 96));
    // The FakeRead::Fail byte makes the fake reader set aborting right after the 33-byte header,
    // without throwing.
    WriteBytes(Dir() / "fail.jpg", FakeFile(kJpegMagic, 4, 3, 96, 96, FakeRead::Fail));
    WriteBytes(Dir() / "throw.jpg", FakeFile(kJpegMagic, 4, 3, 96, 96, FakeRead::Throw));
    // Plain content that content detection does not recognise, so only the ".fkr" extension can
    // reach the plug-in reader, which throws.
    WriteBytes(Dir() / "throw.fkr", FakeFile(kPlainMagic, 4, 3, 96, 96, FakeRead::Throw));
    WriteBytes(Dir() / "clip.avi", FakeFile(kJpegMagic, 4, 3, 96, 96));
    WriteBytes(Dir() / "clip.mpg", FakeFile(kJpegMagic, 4, 3, 96, 96));
    // PCX content is plain on purpose: the extension is known to the registry but no codec slot is
    // filled for it.
    WriteBytes(Dir() / "old.pcx", FakeFile(kPlainMagic, 4, 3, 96, 96));
  }

  // Paths are built from this in every test; the directory itself stays private to the fixture.
  const fs::path& Dir() const { return dir_.Path(); }

  // An object that counts its finish steps, with a 4 x 3 image to save.
  std::unique_ptr<TImageIO> MakeIO() {
    // Each test makes its own object, so state left by one row never leaks into the next.
    auto io = std::make_unique<TImageIO>();
    // A 4 x 3 image gives saves something to write and lets tests see whether a load replaced or
    // kept it.
    io->VxBitmap()->Allocate(4, 3, vx24RGB);
    // finishes_ is never reset here; tests that run several calls reset it themselves.
    io->SetOnFinishWork([this](void*) { ++finishes_; });
    // Only the latest percentage is kept, so after a finish step it must read 100.
    io->SetOnProgress([this](void*, int per) { lastProgress_ = per; });
    return io;
  }

  // Sorted so that two listings compare equal whatever order the directory is walked in; a
  // leftover temporary or partial file shows up as an extra name.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Count of finish-step callbacks since the last reset.
  int finishes_ = 0;
  // -1 marks that no progress was reported at all.
  int lastProgress_ = -1;

 private:
  // A fresh directory per test, so the files written in SetUp are the only ones there at the
  // start.
  TempDir dir_;
};

// Every failing path of a load or save: the flag it leaves, whether the finish step ran, and the message
// that reaches the caller. Rows with a "mended" note end differently from the original design, which
// left the flag or skipped the finish step there.
TEST_F(ImageIOFrame, FailureTable) {
  // A row is a label, an optional note that only joins the trace text, the call to make, the
  // expected flag, finish count and message substring, and whether the bitmap is detached first.
  // An empty message means no exception may escape.
  struct Row {
    const char* path;
    const char* mended;
    std::function<void(TImageIO&, const fs::path&)> run;
    Flag aborting;
    int finishes;
    const char* message;
    bool withoutBitmap;
  };
  // Every row runs twice, once with the flag preset clear and once preset set, so a path that
  // leaves the flag alone is told apart from one that sets it.
  const Row rows[] = {
      {"LoadFromFile: no buffer", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "photo.jpg"); }, Flag::Unchanged, 0, "",
       true},
      {"LoadFromFile: empty name", nullptr, [](TImageIO& io, const fs::path&) { io.LoadFromFile(""); },
       Flag::True, 1, "", false},
      {"LoadFromFile: unknown extension", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "photo.xyz"); }, Flag::True, 1, "", false},
      {"LoadFromFile: URL", nullptr,
       [](TImageIO& io, const fs::path&) { io.LoadFromFile("HTTPS://host/a.jpg"); }, Flag::True, 1, "",
       false},
      {"LoadFromFile: .avi", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "clip.avi"); }, Flag::True, 1, "", false},
      {"LoadFromFile: media extension", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "clip.mpg"); }, Flag::True, 1, "", false},
      {"LoadFromFile: format without a reader", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "old.pcx"); }, Flag::True, 1, "", false},
      {"LoadFromFile: codec slot empty", nullptr,
       [](TImageIO& io, const fs::path& d) {
         // Empties the JPEG slot for this row only; the loop puts the fake codecs back before the
         // next run.
         SetFormatCodecForTests(kJPEGFileType, {});
         io.LoadFromFile(d / "photo.jpg");
       },
       Flag::True, 1, "", false},
      {"reader failed", nullptr, [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "fail.jpg"); },
       Flag::True, 1, "", false},
      {"plug-in read raised inside LoadFromFile", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "throw.fkr"); }, Flag::True, 1, "", false},
      {"reader raised inside a wrapper", "flag set, not left as the reader had it",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "throw.jpg"); }, Flag::True, 1,
       "reader broke", false},
      {"writer raised inside a wrapper", "flag set, not left as the writer had it",
       [](TImageIO& io, const fs::path& d) {
         // The hook stays in the shared log after the row; the loop clears it before each run.
         Log().writeHook = [](TStream&, TVxBitmap&, TProgressRec&) {
           throw std::runtime_error("writer broke");
         };
         io.SaveToFile(d / "out.jpg");
       },
       Flag::True, 1, "writer broke", false},
      {"file cannot be opened", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "missing.jpg"); }, Flag::True, 1,
       "Cannot open file", false},
      {"file cannot be created", nullptr,
       [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "no" / "folder" / "out.jpg"); }, Flag::True, 1,
       "Cannot create file", false},
      {"plug-in file cannot be opened", "finish step runs",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "missing.fkr"); }, Flag::True, 1,
       "Cannot open file", false},
      {"CheckBitmapReady false in a load wrapper", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadFromFileJpeg(d / "photo.jpg"); }, Flag::True, 1, "",
       true},
      {"CheckBitmapReady false in a save wrapper", "flag set, and no empty file made",
       [](TImageIO& io, const fs::path& d) { io.SaveToFileGIF(d / "out.gif"); }, Flag::True, 1, "", true},
      {"LoadFromFileFormat: number not in the registry", "flag set, finish step runs",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFileFormat(d / "photo.jpg", 77); }, Flag::True, 1, "",
       false},
      {"LoadFromFileFormat: HD Photo (29), named by the detector, never registered",
       "flag set, finish step runs",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFileFormat(d / "photo.jpg", kHDPFileType); },
       Flag::True, 1, "", false},
      {"LoadFromFileFormat: AVI (15), named by the detector, never registered", "flag set, finish step runs",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFileFormat(d / "photo.jpg", kAVIFileType); },
       Flag::True, 1, "", false},
      {"LoadFromStreamFormat: number not in the registry", "flag set, finish step runs",
       [](TImageIO& io, const fs::path&) {
         // A readable JPEG fake, so only the unregistered number 77 can make this load fail.
         const auto bytes = FakeFile(kJpegMagic, 4, 3, 96, 96);
         TVxMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
         io.LoadFromStreamFormat(s, 77);
       },
       Flag::True, 1, "", false},
      {"LoadFromStream: content not recognised", "finish step runs",
       [](TImageIO& io, const fs::path&) {
         // Plain content means stream detection finds no format, with no extension to fall back
         // on.
         const auto bytes = FakeFile(kPlainMagic, 4, 3, 96, 96);
         TVxMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
         io.LoadFromStream(s);
       },
       Flag::True, 1, "", false},
      {"LoadThumbnailFromExplorer: no shell service", nullptr,
       [](TImageIO& io, const fs::path& d) { io.LoadThumbnailFromExplorer(d / "clip.avi", 160, 120); },
       Flag::True, 1, "", false},
      {"SaveToFile: empty name", nullptr, [](TImageIO& io, const fs::path&) { io.SaveToFile(""); },
       Flag::Unchanged, 0, "", false},
      {"SaveToFile: no registry entry", "finish step runs",
       [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.xyz"); }, Flag::True, 1, "", false},
      {"SaveToFile: format not supported", nullptr,
       [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.pcx"); }, Flag::True, 1, "", false},
      {"SaveToFile: number without a writer", "finish step runs",
       [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.bin", kCURFileType); }, Flag::True, 1, "",
       false},
  };
  // Taken once, after SetUp wrote its files. Every run is compared with it, so a failed save must
  // leave neither its output nor a temporary file behind.
  const std::vector<std::string> before = FolderEntries();
  for (const Row& row : rows) {
    for (bool preset : {false, true}) {
      SCOPED_TRACE(std::string(row.path) + (row.mended ? " [mended: " + std::string(row.mended) + "]" : "") +
                   (preset ? ", flag set before" : ", flag clear before"));
      // Put back each time because one row empties the JPEG slot.
      for (int type :
           {kTIFFFileType, kGIFFileType, kJPEGFileType, kBMPFileType, kPNGFileType, kPSDFileType}) {
        SetFormatCodecForTests(type, FakeCodec(type));
      }
      // Clears the throwing writer a previous row may have installed.
      Log().writeHook = nullptr;
      auto io = MakeIO();
      // Rows marked withoutBitmap detach the buffer, and the assert makes sure the call really
      // meets a null one.
      if (row.withoutBitmap) {
        io->SetAttachedVxBitmap(nullptr);
        ASSERT_EQ(io->VxBitmap(), nullptr);
      }
      // Preset before the call; the Flag::Unchanged rows rely on it surviving.
      io->SetAborting(preset);
      finishes_ = 0;
      lastProgress_ = -1;
      std::string message;
      try {
        row.run(*io, Dir());
      } catch (const std::exception& e) {
        message = e.what();
      }
      // Example: an Unchanged row run with preset true expects true, and with preset false expects
      // false; a True row expects true either way.
      const bool expected = row.aborting == Flag::Unchanged ? preset : row.aborting == Flag::True;
      EXPECT_EQ(io->Aborting(), expected);
      EXPECT_EQ(finishes_, row.finishes);
      // Only rows whose finish step runs are expected to have reported progress.
      if (row.finishes > 0) {
        EXPECT_EQ(lastProgress_, 100) << "the finish step reports 100 first";
      }
      // Exact empty match, so any exception from a row that expects none fails here.
      if (*row.message == '\0') {
        EXPECT_EQ(message, "");
      } else {
        // Substring match, so text added around the message by the I/O object is allowed.
        EXPECT_NE(message.find(row.message), std::string::npos) << message;
      }
      EXPECT_EQ(FolderEntries(), before) << "a failed save leaves nothing behind";
    }
  }
}

// Which reader or writer each call reaches, and what Params say afterwards.
TEST_F(ImageIOFrame, ChoosesReaderAndWriter) {
  // Each file's content and extension disagree or differ in case, so the reader a call reaches
  // shows which one it went by.
  WriteBytes(Dir() / "PHOTO.JPG", FakeFile(kJpegMagic, 4, 3, 96, 96));
  WriteBytes(Dir() / "jpeg-inside.png", FakeFile(kJpegMagic, 4, 3, 96, 96));
  WriteBytes(Dir() / "camera.fkr", FakeFile(kPlainMagic, 4, 3, 96, 96));
  WriteBytes(Dir() / "page.ps", FakeFile(kJpegMagic, 4, 3, 96, 96));
  // BM content, so a stream load by content should reach the BMP slot, while a stream load by
  // number must ignore it.
  const auto bmp = FakeFile(kBmpMagic, 4, 3, 96, 96);
  struct Row {
    const char* call;
    std::function<void(TImageIO&, const fs::path&)> run;
    const char* reached;
    int fileType;
    const char* fileName;
  };
  // The fake codec names itself "read N" or "write N" after the slot's file-type number, so the
  // reached text tells the slot. The "by number" row, for example, asks for 5 and must log "read
  // 5" and leave FileType 5.
  const Row rows[] = {
      {"extension in capitals", [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "PHOTO.JPG"); },
       "read 3", 3, "PHOTO.JPG"},
      {"by content first",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFileAuto(d / "jpeg-inside.png"); }, "read 3", 3,
       "jpeg-inside.png"},
      {"by extension, even when the content is another format",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "jpeg-inside.png"); }, "read 8", 8,
       "jpeg-inside.png"},
      {"plug-in extension", [](TImageIO& io, const fs::path& d) { io.LoadFromFile(d / "camera.fkr"); },
       "plugin read", kPluginType, "camera.fkr"},
      {"by number", [](TImageIO& io, const fs::path& d) { io.LoadFromFileFormat(d / "PHOTO.JPG", 5); },
       "read 5", 5, "PHOTO.JPG"},
      {"a number without a reader of its own goes by extension",
       [](TImageIO& io, const fs::path& d) { io.LoadFromFileFormat(d / "PHOTO.JPG", kPSFileType); }, "read 3",
       3, "PHOTO.JPG"},
      {"stream by content",
       [&bmp](TImageIO& io, const fs::path&) {
         TVxMemStream s(bmp.data(), static_cast<int64_t>(bmp.size()));
         io.LoadFromStream(s);
       },
       "read 5", 5, ""},
      {"stream by number",
       [&bmp](TImageIO& io, const fs::path&) {
         TVxMemStream s(bmp.data(), static_cast<int64_t>(bmp.size()));
         io.LoadFromStreamFormat(s, kGIFFileType);
       },
       "read 2", 2, ""},
      {"save: XIF is a TIFF extension", [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.XIF"); },
       "write 1", 1, "out.XIF"},
      {"save: the number wins over the extension",
       [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.png", kJPEGFileType); }, "write 3", 3,
       "out.png"},
      {"save: PSD", [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.psd"); }, "write 24", 24,
       "out.psd"},
      {"save: plug-in", [](TImageIO& io, const fs::path& d) { io.SaveToFile(d / "out.fkr"); }, "plugin write",
       kPluginType, "out.fkr"},
  };
  // The log is cleared and a new object made for each row, so exactly one logged call proves that
  // one reader or writer ran and nothing was tried after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    Log().calls.clear();
    auto io = MakeIO();
    row.run(*io, Dir());
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(Log().Calls(), std::vector<std::string>{row.reached});
    // The type recorded in Params is the slot that actually ran, not the one the extension or
    // content suggested.
    EXPECT_EQ(io->Params().FileType(), row.fileType);
    // Compared by file name only; stream loads must leave the name empty.
    EXPECT_EQ(fs::path(io->Params().FileName()).filename().string(), row.fileName);
  }
  // What the fake writer wrote is the file now.
  EXPECT_EQ(ReadBytes(Dir() / "out.psd").size(), 7u + 8u + 3u * 12u);
}

// A save that fails half-way, in every way it can, leaves an existing file byte-identical and no
// temporary file beside it.
TEST_F(ImageIOFrame, FailedSaveLeavesTheOldFile) {
  // 1000 bytes the writer never produces, so any change to the file shows.
  const std::vector<uint8_t> old = Pattern(1000, 7);
  struct Row {
    const char* how;
    std::function<void(TStream&, TVxBitmap&, TProgressRec&)> writer;
    bool throws;
  };
  // Three ways a writer can fail: by throwing, by calling SetAborting, or by storing true straight
  // into the shared flag as a cancel would. Each writes 15 bytes first, so writing straight into
  // the target would already have changed it.
  const Row rows[] = {
      {"writer throws after writing some",
       [](TStream& s, TVxBitmap&, TProgressRec&) {
         s.Write("FAKEOUT-partial", 15);
         throw std::runtime_error("writer broke");
       },
       true},
      {"writer reports failure after writing some",
       [](TStream& s, TVxBitmap&, TProgressRec& r) {
         s.Write("FAKEOUT-partial", 15);
         r.SetAborting();
       },
       false},
      {"cancelled while writing",
       [](TStream& s, TVxBitmap&, TProgressRec& r) {
         s.Write("FAKEOUT-partial", 15);
         r.Aborting->store(true);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    // Rewritten per row, so each row starts from the same old bytes.
    WriteBytes(Dir() / "keep.bmp", old);
    const std::vector<std::string> before = FolderEntries();
    // Replaces the fake writer's body for this row.
    Log().writeHook = row.writer;
    auto io = MakeIO();
    bool threw = false;
    try {
      io->SaveToFile(Dir() / "keep.bmp");
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(threw, row.throws);
    EXPECT_TRUE(io->Aborting());
    EXPECT_EQ(finishes_, 1);
    // Reset by hand because every row counts on the same fixture member.
    finishes_ = 0;
    EXPECT_EQ(ReadBytes(Dir() / "keep.bmp"), old);
    EXPECT_EQ(FolderEntries(), before);
  }
}

// The disk refuses the write (the process's file-size limit, with SIGXFSZ ignored as the programs do):
// a writer that checks its writes and one that does not both end failed, the old file as it was.
TEST_F(ImageIOFrame, FileSizeLimitLeavesTheOldFile) {
  // 5000 bytes, well under the 65536-byte limit set below, so the old file's size is never the
  // problem.
  const std::vector<uint8_t> old = Pattern(5000, 3);
  for (bool checksWrites : {true, false}) {
    SCOPED_TRACE(checksWrites ? "writer checks its writes" : "writer ignores short writes");
    WriteBytes(Dir() / "big.bmp", old);
    const std::vector<std::string> before = FolderEntries();
    // This writer ignores Write's return, so only the I/O object can notice the short writes.
    if (!checksWrites) {
      Log().writeHook = [](TStream& s, TVxBitmap& b, TProgressRec&) {
        for (int y = 0; y < b.Height(); ++y) {
          s.Write(b.GetScanLine(y), b.Rowlen());
        }
      };
    }
    const fs::path target = Dir() / "big.bmp";
    // Runs in a separate child so the size limit and the signal setting cannot touch the test
    // process; the child reports through its exit code.
    const int code = RunInChild([&] {
      // Ignored, so going past the limit makes the write fail instead of ending the child.
      signal(SIGXFSZ, SIG_IGN);
      // The soft and hard limits are both 64 * 1024 = 65536 bytes.
      rlimit limit{64 * 1024, 64 * 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 10;
      }
      TImageIO io;
      // 1000 x 300 pixels is 300,000 bytes even at one byte per pixel, far past the limit.
      if (!io.VxBitmap()->Allocate(1000, 300, vx24RGB)) {
        return 11;
      }
      try {
        io.SaveToFileBMP(target);
      } catch (...) {
        return 12;
      }
      // 0 only when the save ended with the flag set; the exit code tells the failure apart from
      // the other outcomes.
      return io.Aborting() ? 0 : 13;
    });
    EXPECT_EQ(code, 0) << "10 no limit, 11 no image, 12 exception, 13 reported as saved";
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(FolderEntries(), before);
    // Cleared so the next iteration, and later tests, use the checking writer.
    Log().writeHook = nullptr;
  }
}

// A refused save neither touches an existing file nor makes a new one.
TEST_F(ImageIOFrame, RefusedSaveWritesNothing) {
  // The log was cleared in SetUp, so the empty check at the end covers both saves here.
  auto io = MakeIO();
  const auto old = ReadBytes(Dir() / "old.pcx");
  // PCX has no writer, so this save is refused before any file is opened.
  io->SaveToFile(Dir() / "old.pcx");
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(ReadBytes(Dir() / "old.pcx"), old);
  // With no bitmap the PNG save is refused before the new file would be created.
  io->SetAttachedVxBitmap(nullptr);
  io->SaveToFilePNG(Dir() / "new.png");
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(fs::exists(Dir() / "new.png"));
  EXPECT_TRUE(Log().Calls().empty());
}

// A save through a link replaces the link's target and keeps the link and the target's permission bits;
// a new file gets the bits a plain create would give.
TEST_F(ImageIOFrame, SaveFollowsLinksAndKeepsPermissions) {
  // Fixed at 022, so a plain create gives 0666 & ~022 = 0644 whatever the runner's umask.
  const mode_t previous = umask(022);
  fs::create_directory(Dir() / "real");
  WriteBytes(Dir() / "real" / "photo.png", Pattern(100));
  // 0640 differs from the 0644 a fresh create gives, so keeping the target's bits can be seen.
  ASSERT_EQ(chmod((Dir() / "real" / "photo.png").c_str(), 0640), 0);
  // A relative link, resolved against the link's own directory.
  fs::create_symlink(fs::path("real") / "photo.png", Dir() / "link.png");
  auto io = MakeIO();
  io->SaveToFile(Dir() / "link.png");
  EXPECT_FALSE(io->Aborting());
  EXPECT_TRUE(fs::is_symlink(Dir() / "link.png"));
  const auto saved = ReadBytes(Dir() / "real" / "photo.png");
  ASSERT_GE(saved.size(), 7u);
  // The fake PNG writer starts every file with these seven bytes.
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 7), "FAKEOUT");
  EXPECT_EQ(fs::status(Dir() / "real" / "photo.png").permissions(), static_cast<fs::perms>(0640));
  // One entry means the replacement left no temporary file in the target's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir() / "real"), fs::directory_iterator{}), 1)
      << "no temporary file left beside the target";

  io->SaveToFile(Dir() / "fresh.bmp");
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(fs::status(Dir() / "fresh.bmp").permissions(), static_cast<fs::perms>(0644));
  // Put back so later tests see the runner's own umask.
  umask(previous);
}

// After a load: a resolution below 2 takes the global default; with AutoAdjustDPI a photo of unequal
// resolutions is stretched so both become the smaller axis's, unless the result would be past the limits.
TEST_F(ImageIOFrame, ResolutionSteps) {
  // Defaults that a resolution below 2 falls back to.
  GetGlobalSettings().SetDefaultDPIX(300);
  GetGlobalSettings().SetDefaultDPIY(300);
  struct Row {
    int w, h, dpiX, dpiY;
    bool adjust, filtered;
    int wantW, wantH, wantDpiX, wantDpiY;
  };
  // First row: 72 x 144 stretches the height to 300 * 72 / 144 = 150 and both become 72. Filtering
  // does not change the size, and the third row swaps the axes. With 0 x 1 both take the 300
  // default and, being equal, nothing is stretched. 2000000000 x 2 would shrink the width to 400 *
  // 2 / 2000000000, under one pixel, so it is left as it was.
  const Row rows[] = {
      {400, 300, 72, 144, true, false, 400, 150, 72, 72},
      {400, 300, 72, 144, true, true, 400, 150, 72, 72},
      {300, 400, 144, 72, true, false, 150, 400, 72, 72},
      {400, 300, 72, 144, false, false, 400, 300, 72, 144},
      {400, 300, 96, 96, true, false, 400, 300, 96, 96},
      {400, 300, 0, 1, true, false, 400, 300, 300, 300},
      {400, 300, 2000000000, 2, true, false, 400, 300, 2000000000, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + " at " + std::to_string(row.dpiX) +
                 "x" + std::to_string(row.dpiY) + (row.filtered ? " filtered" : ""));
    // Rewritten per row with that row's size and resolution.
    WriteBytes(Dir() / "dpi.jpg", FakeFile(kJpegMagic, row.w, row.h, row.dpiX, row.dpiY));
    auto io = MakeIO();
    io->SetAutoAdjustDPI(row.adjust);
    io->SetFilteredAdjustDPI(row.filtered);
    io->LoadFromFile(Dir() / "dpi.jpg");
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(io->VxBitmap()->Width(), row.wantW);
    EXPECT_EQ(io->VxBitmap()->Height(), row.wantH);
    EXPECT_EQ(io->Params().Width(), row.wantW);
    EXPECT_EQ(io->Params().Height(), row.wantH);
    EXPECT_EQ(io->Params().DpiX(), row.wantDpiX);
    EXPECT_EQ(io->Params().DpiY(), row.wantDpiY);
  }
}

// The alpha channel is stretched with the image.
TEST_F(ImageIOFrame, AdjustedResolutionStretchesAlpha) {
  // Top 150 alpha rows are 0 and the bottom 150 are 255, so after halving the height a row on each
  // side of the middle shows which source half it came from.
  TVxBitmap image(400, 300, vx8g);
  TVxBitmap* alpha = image.AlphaChannel();
  for (int y = 0; y < 300; ++y) {
    std::memset(alpha->GetScanLine(y), y < 150 ? 0 : 255, 400);
  }
  // Wraps the caller's image, so the stretch is seen directly on image.
  auto io = TImageIO::CreateFromBitmap(&image);
  io->Params().SetWidth(400);
  io->Params().SetHeight(300);
  io->Params().SetDpiX(72);
  io->Params().SetDpiY(144);
  // Runs the step from the Params set above without a load, so only those four values drive it:
  // 300 * 72 / 144 = 150 rows.
  io->ApplyAutoAdjustDPI();
  ASSERT_EQ(image.Height(), 150);
  EXPECT_EQ(image.PixelFormat(), vx8g);
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.AlphaChannel()->Height(), 150);
  EXPECT_EQ(image.Alpha(0, 10), 0);
  EXPECT_EQ(image.Alpha(0, 140), 255);
}

// Parameters only: the reader runs in its parameters-only mode; any failure leaves FileType 0 and the
// flag set, without an exception.
TEST_F(ImageIOFrame, ParamsOnly) {
  // The format number, not the content, picks the reader: every row feeds the same JPEG-content
  // fake.
  struct Row {
    int format;
    FakeRead what;
    const char* reached;
    int fileType;
    bool aborting;
  };
  // PCX has no reader, so nothing is logged and the call still fails with the flag set.
  const Row rows[] = {
      {kJPEGFileType, FakeRead::Ok, "read 3 preview", kJPEGFileType, false},
      {kPluginType, FakeRead::Ok, "plugin read preview", kPluginType, false},
      {kJPEGFileType, FakeRead::Fail, "read 3 preview", 0, true},
      {kJPEGFileType, FakeRead::Throw, "read 3 preview", 0, true},
      {kPCXFileType, FakeRead::Ok, nullptr, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    Log().calls.clear();
    const auto bytes = FakeFile(kJpegMagic, 40, 30, 72, 72, row.what);
    TVxMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    auto io = MakeIO();
    finishes_ = 0;
    // No exception is expected even on the Throw row; an escaping one would end the test.
    io->ParamsFromStreamFormat(s, row.format);
    EXPECT_EQ(io->Params().FileType(), row.fileType);
    EXPECT_EQ(io->Aborting(), row.aborting);
    // The finish step runs once on success and on every failure alike.
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(Log().Calls(),
              row.reached ? std::vector<std::string>{row.reached} : std::vector<std::string>{});
    // The fake reader returns before allocating in preview mode, so the 4 x 3 image from MakeIO
    // stays.
    EXPECT_EQ(io->VxBitmap()->Width(), 4) << "the image is left alone";
    if (!row.aborting) {
      // Width is only checked on success; on failure only FileType 0 is promised.
      EXPECT_EQ(io->Params().Width(), 40);
    }
  }
}

// The format's own steps run around its reader and writer, told the file form from the stream form.
TEST_F(ImageIOFrame, FormatStepsRunAroundTheCodec) {
  // Captured by reference by the codec's steps; the codec replaces the PNG slot only, and TearDown
  // clears it.
  std::vector<std::string> steps;
  TVxFormatCodec codec = FakeCodec(kPNGFileType);
  codec.BeforeRead = [&](TImageIO& io, bool file) {
    steps.push_back(std::string("before read ") + (file ? "file" : "stream"));
    // The step gets the I/O object itself, and the value set here must outlive the load (checked
    // at the end).
    io.SetBackground(0x123456);
  };
  codec.AfterRead = [&](TImageIO& io, bool file) {
    // Logs FileType to show that Params already name the format when the after-step runs.
    steps.push_back(std::string("after read ") + (file ? "file" : "stream") + " " +
                    std::to_string(io.Params().FileType()));
  };
  codec.BeforeWrite = [&](TImageIO& io) {
    steps.push_back("before write");
    // Changing the format here must reach the writer. At 4 pixels wide the expected size uses
    // 4-byte rows, against the 12-byte rows of the untouched 4 x 3 image in the PSD check above.
    io.VxBitmap()->SetPixelFormat(vx8g);
  };
  SetFormatCodecForTests(kPNGFileType, codec);
  // Plain content, so the file load can reach PNG only through its extension.
  WriteBytes(Dir() / "p.png", FakeFile(kPlainMagic, 4, 3, 72, 72));
  const auto bytes = FakeFile(kPlainMagic, 4, 3, 72, 72);
  TVxMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto io = MakeIO();
  io->LoadFromFile(Dir() / "p.png");
  // The named stream form must tell the steps that no file is involved.
  io->LoadFromStreamPNG(s);
  io->SaveToFile(Dir() / "q.png");
  EXPECT_EQ(steps, (std::vector<std::string>{"before read file", "after read file 8", "before read stream",
                                             "after read stream 8", "before write"}));
  EXPECT_EQ(io->Background(), 0x123456);
  EXPECT_EQ(ReadBytes(Dir() / "q.png").size(), 7u + 8u + 3u * 4u) << "written after the format's own step";
}

// Attached to a view: the view's image is loaded into, its resolution given inside a lock, and it is
// refreshed; a view that goes away leaves the object an own empty image.
TEST_F(ImageIOFrame, AttachedView) {
  // Created outside the inner scope so its counters can be read after the object is destroyed.
  FakeView view;
  view.SetBackground(0x00FF00);
  {
    TImageIO io;
    // The object now works on the view's image and registers with the view.
    io.SetAttachedView(&view);
    EXPECT_EQ(io.VxBitmap(), &view.image);
    EXPECT_EQ(view.IOFreeNotifications(), 1);
    EXPECT_EQ(io.Background(), 0x00FF00);
    io.SetBackground(0x0000FF);
    // Without ChangeBackground, setting the object's background leaves the view's as it was.
    EXPECT_EQ(view.Background(), 0x00FF00) << "only with ChangeBackground";
    io.SetChangeBackground(true);
    io.SetBackground(0x0000FF);
    EXPECT_EQ(view.Background(), 0x0000FF);

    // Loads into the view's image: the resolution goes in through SetDPI, which checks that a lock
    // is held. Zero locks afterwards shows every lock was released, and the view is refreshed and
    // told of the change once each.
    io.LoadFromFile(Dir() / "photo.jpg");
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(view.image.Width(), 4);
    EXPECT_EQ(view.dpiX, 96);
    EXPECT_EQ(view.updates, 1);
    EXPECT_EQ(view.imageChanges, 1);
    EXPECT_EQ(view.locks, 0);
    EXPECT_EQ(io.Params().DpiX(), 96) << "the view's change notice reads the same resolution back";

    // Tells the object its view is going away: it detaches and falls back to an image of its own,
    // which is empty.
    io.ViewBitmapChange(true);
    EXPECT_EQ(io.AttachedView(), nullptr);
    ASSERT_NE(io.VxBitmap(), nullptr);
    EXPECT_NE(io.VxBitmap(), &view.image);
    EXPECT_TRUE(io.VxBitmap()->IsEmpty());
  }
  // Back to 0 once the object is gone, so every registration was undone.
  EXPECT_EQ(view.IOFreeNotifications(), 0);
}

}  // namespace
}  // namespace vxtest
