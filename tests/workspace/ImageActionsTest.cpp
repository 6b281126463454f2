// The rotate and delete worker: quarter turns of photos as shown (checked against ImageMagick, numpy,
// Pillow and exiftool), files left whole on failure, and what a delete reports.
#include "tests/support/CpuBound.h"
#include "workspace/browser/ImageActionsThread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FlushWatch.h"
#include "tests/support/Leftovers.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

class ImageActions : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
  }
};

const char* kPython = "/usr/bin/python3";

// Makes a camera-like JPEG (4:2:0, edges that are not whole blocks, an EXIF orientation) or a PNG.
const char* kMakeFixture = R"PY(
import sys
import numpy as np
from PIL import Image
kind, path, orientation, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([(x * 255 // max(w - 1, 1)), (y * 255 // max(h - 1, 1)), ((x // 8 + y // 8) % 2) * 200 + 20], -1)
if kind == "noise":
    rgb = np.random.default_rng(7).integers(0, 256, (h, w, 3))
img = Image.fromarray(rgb.astype(np.uint8), "RGB")
if path.endswith(".png"):
    img.save(path)
else:
    exif = Image.Exif()
    exif[0x010F] = "Vantorix test camera"
    exif[0x0112] = orientation
    img.save(path, "JPEG", quality=92, subsampling=2, exif=exif.tobytes())
)PY";

// The result shown upright must be the source shown upright turned a quarter turn (numpy.rot90), up to
// the edge blocks the lossless turn drops; exiftool must read orientation 1.
const char* kCheckTurn = R"PY(
import subprocess, sys
import numpy as np
from PIL import Image
src, out, turn, tmp = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
def upright(path, name):
    subprocess.run(["/usr/bin/convert", path, "-auto-orient", tmp + name], check=True)
    return np.asarray(Image.open(tmp + name).convert("RGB")).astype(int)
want = np.rot90(upright(src, "/a.png"), -1 if turn == "right" else 1)
got = upright(out, "/b.png")
o = subprocess.run(["/usr/bin/exiftool", "-s3", "-n", "-Orientation", out], capture_output=True, text=True).stdout.strip()
if o != "1":
    print("orientation", o); sys.exit(1)
H, W = want.shape[:2]; h, w = got.shape[:2]
if h > H or w > W or H - h >= 16 or W - w >= 16:
    print("size", want.shape, got.shape); sys.exit(1)
best = min(np.abs(want[dy:dy + h, dx:dx + w] - got).mean() for dy in {0, H - h} for dx in {0, W - w})
if best > 3.0:
    print("mean difference", best); sys.exit(1)
)PY";

const char* kCheckPng = R"PY(
import sys
import numpy as np
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGB"); b = Image.open(sys.argv[2]).convert("RGB")
want = a.transpose(Image.Transpose.ROTATE_270)
sys.exit(0 if b.size == (a.size[1], a.size[0]) and np.array_equal(np.asarray(want), np.asarray(b)) else 1)
)PY";

void MakeFixture(const std::string& kind, const fs::path& path, int orientation, int w, int h) {
  ASSERT_EQ(vxtest::RunTool({kPython, "-c", kMakeFixture, kind, path.string(), std::to_string(orientation),
                             std::to_string(w), std::to_string(h)}),
            0);
}

std::vector<fs::path> Listing(const fs::path& dir) {
  std::vector<fs::path> names;
  for (auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ImageActions, ComposedTurnTable) {
  struct Case {
    int orientation;
    TImageAction action;
    int code;
  } cases[] = {
      {1, iaRotateRight, 6}, {1, iaRotateLeft, 8},  {0, iaRotateRight, 6}, {9, iaRotateLeft, 8},
      {6, iaRotateRight, 7}, {6, iaRotateLeft, 0},  {8, iaRotateRight, 0}, {8, iaRotateLeft, 7},
      {3, iaRotateRight, 8}, {2, iaRotateRight, 5}, {2, iaRotateLeft, 4},  {5, iaRotateRight, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposedJpegTransform(c.orientation, c.action), c.code) << c.orientation << " " << c.action;
  }
}

TEST_F(ImageActions, JpegTurnsAsShownForEveryOrientation) {
  vxtest::TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const fs::path source = dir.Path() / ("o" + std::to_string(orientation) + ".jpg");
    MakeFixture("camera", source, orientation, 100, 76);
    for (TImageAction action : {iaRotateLeft, iaRotateRight}) {
      SCOPED_TRACE(std::to_string(orientation) + (action == iaRotateLeft ? " left" : " right"));
      const fs::path file = dir.Path() / "turned.jpg";
      fs::copy_file(source, file, fs::copy_options::overwrite_existing);
      ASSERT_TRUE(RotatePhotoFile(file, action));
      std::string output;
      EXPECT_EQ(vxtest::RunTool({kPython, "-c", kCheckTurn, source.string(), file.string(),
                                 action == iaRotateLeft ? "left" : "right", dir.Path().string()},
                                &output),
                0)
          << output;
      fs::remove(dir.Path() / "a.png");
      fs::remove(dir.Path() / "b.png");
    }
  }
  EXPECT_EQ(Listing(dir.Path()).size(), 9u) << "no temporary file left";
}

TEST_F(ImageActions, PngTurnsRightAndAnUnreadableFileStays) {
  vxtest::TempDir dir;
  const fs::path png = dir.Path() / "p.png";
  const fs::path original = dir.Path() / "original.png";
  const fs::path broken = dir.Path() / "broken.jpg";
  MakeFixture("noise", png, 1, 7, 5);
  fs::copy_file(png, original);
  vxtest::WriteFile(broken, "\xFF\xD8\xFF\xE0 not a photo");
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  const uint64_t id = p.Start("Rotating images", ptRotate);
  TImageActionsThread worker(gui, {broken, png}, iaRotateRight, TProgressReporter(p, gui, rrProgress, id));
  worker.Execute();
  EXPECT_FALSE(p.IsBusy());
  EXPECT_EQ(vxtest::ReadFile(broken), "\xFF\xD8\xFF\xE0 not a photo");
  EXPECT_EQ(vxtest::RunTool({kPython, "-c", kCheckPng, original.string(), png.string()}), 0);
  EXPECT_EQ(Listing(dir.Path()), (std::vector<fs::path>{"broken.jpg", "original.png", "p.png"}));
}

// A turn that cannot be written (the file-size limit of a child process) leaves the photo
// byte-identical and no temporary file beside it.
TEST_F(ImageActions, FailedWriteLeavesTheFileWhole) {
  vxtest::TempDir dir;
  const fs::path jpeg = dir.Path() / "big.jpg";
  const fs::path png = dir.Path() / "big.png";
  MakeFixture("noise", jpeg, 6, 320, 240);
  MakeFixture("noise", png, 1, 160, 120);
  const std::string jpegBytes = vxtest::ReadFile(jpeg);
  const std::string pngBytes = vxtest::ReadFile(png);
  for (const fs::path& file : {jpeg, png}) {
    SCOPED_TRACE(file.filename().string());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(RotatePhotoFile(file, iaRotateRight) ? 1 : 0);
    }
    int status = 0;
    vxtest::WaitChild(child, &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "reported success";
  }
  EXPECT_EQ(vxtest::ReadFile(jpeg), jpegBytes);
  EXPECT_EQ(vxtest::ReadFile(png), pngBytes);
  EXPECT_EQ(Listing(dir.Path()), (std::vector<fs::path>{"big.jpg", "big.png"}));
}

// Animated GIFs (frames of their own sizes, places, delays and disposals) and multi-page TIFFs (pages of
// their own sizes): every frame and page must come out turned.
const char* kMakeMultiFrame = R"PY(
import sys
import numpy as np
from PIL import Image
kind, path = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(3)
if kind == "gif":
    frames = []
    for i in range(4):
        a = np.zeros((20, 30, 3), np.uint8)
        a[:, :] = (40 * i, 200 - 40 * i, 90)
        a[2 + i:9 + 2 * i, 3 + 3 * i:14 + 3 * i] = (255, 255 - 50 * i, 30 * i)
        frames.append(Image.fromarray(a).quantize(8))
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[100, 200, 300, 400],
                   loop=0, disposal=[1, 2, 1, 1], comment=b"kept")
else:
    pages = [Image.fromarray(rng.integers(0, 256, (h, w, 3), dtype=np.uint8)) for w, h in
             [(40, 30), (17, 52), (16, 16)]]
    pages[0].save(path, save_all=True, append_images=pages[1:], compression="tiff_lzw")
)PY";

// Every frame as shown (Pillow composes them) must be the source's frame turned, with its delay; and
// ImageMagick must count the same frames.
const char* kCheckMultiFrame = R"PY(
import sys
import numpy as np
from PIL import Image, ImageSequence
src, out, turn = sys.argv[1], sys.argv[2], sys.argv[3]
a, b = Image.open(src), Image.open(out)
fa = [(np.asarray(f.convert("RGB")).copy(), f.info.get("duration")) for f in ImageSequence.Iterator(a)]
fb = [(np.asarray(f.convert("RGB")).copy(), f.info.get("duration")) for f in ImageSequence.Iterator(b)]
if len(fa) != len(fb):
    print("frames", len(fa), len(fb)); sys.exit(1)
for i, ((x, da), (y, db)) in enumerate(zip(fa, fb)):
    want = np.rot90(x, -1 if turn == "right" else 1)
    if want.shape != y.shape or not np.array_equal(want, y) or da != db:
        print("frame", i, want.shape, y.shape, da, db); sys.exit(1)
if a.format == "GIF" and (b.info.get("loop") != a.info.get("loop") or b.info.get("comment") != b"kept"):
    print("loop or comment", b.info); sys.exit(1)
)PY";

TEST_F(ImageActions, EveryFrameAndPageIsTurned) {
  vxtest::TempDir dir;
  struct Case {
    const char* kind;
    const char* name;
    const char* frames;  // identify's frame sizes after a turn to the right
  } cases[] = {
      {"gif", "anim.gif", "20x30 20x30 20x30 20x30 "},
      {"tif", "pages.tif", "30x40 52x17 16x16 "},
  };
  for (const Case& c : cases) {
    const fs::path source = dir.Path() / (std::string("source-") + c.name);
    ASSERT_EQ(vxtest::RunTool({kPython, "-c", kMakeMultiFrame, c.kind, source.string()}), 0);
    for (TImageAction action : {iaRotateRight, iaRotateLeft}) {
      const bool right = action == iaRotateRight;
      SCOPED_TRACE(std::string(c.name) + (right ? " right" : " left"));
      const fs::path file = dir.Path() / c.name;
      fs::copy_file(source, file, fs::copy_options::overwrite_existing);
      std::string reason;
      ASSERT_TRUE(RotatePhotoFile(file, action, &reason)) << reason;
      std::string output;
      EXPECT_EQ(vxtest::RunTool({kPython, "-c", kCheckMultiFrame, source.string(), file.string(),
                                 right ? "right" : "left"},
                                &output),
                0)
          << output;
      if (right) {
        std::string sizes;
        ASSERT_EQ(vxtest::RunTool({"/usr/bin/identify", "-format", "%Wx%H ", file.string()}, &sizes), 0);
        EXPECT_EQ(sizes, c.frames);
      }
    }
  }
  EXPECT_EQ(Listing(dir.Path()).size(), 4u) << "no temporary file left";
}

// A file whose frames cannot all be turned stays byte for byte, and the task says which and why.
TEST_F(ImageActions, FileWithFramesThatCannotBeTurnedStaysAndIsTold) {
  vxtest::TempDir dir;
  const fs::path gif = dir.Path() / "anim.gif";
  ASSERT_EQ(vxtest::RunTool({kPython, "-c", kMakeMultiFrame, "gif", gif.string()}), 0);
  std::string bytes = vxtest::ReadFile(gif);
  // The last frame's data are cut off in the middle.
  bytes.resize(bytes.size() - 12);
  vxtest::WriteFile(gif, bytes);
  const fs::path png = dir.Path() / "plain.png";
  MakeFixture("noise", png, 1, 7, 5);
  // An animated PNG: a plain PNG reader sees its first frame only.
  const fs::path apng = dir.Path() / "moving.png";
  ASSERT_EQ(vxtest::RunTool({kPython, "-c",
                             "import sys\nfrom PIL import Image\n"
                             "f = [Image.new('RGB', (6, 4), c) for c in ('red', 'blue')]\n"
                             "f[0].save(sys.argv[1], save_all=True, append_images=f[1:], duration=100)",
                             apng.string()}),
            0);
  const std::string apngBytes = vxtest::ReadFile(apng);
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  const uint64_t id = p.Start("Rotating images", ptRotate);
  TImageActionsThread worker(gui, {gif, png, apng}, iaRotateRight, TProgressReporter(p, gui, rrProgress, id));
  worker.Execute();
  EXPECT_EQ(vxtest::ReadFile(gif), bytes);
  EXPECT_EQ(vxtest::ReadFile(apng), apngBytes);
  const std::vector<TRotateRefusal> refusals = worker.Refusals();
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].File, gif);
  EXPECT_EQ(refusals[1].File, apng);
  EXPECT_EQ(refusals[1].Reason, "it is an animated PNG, whose frames cannot be written back");
  EXPECT_EQ(RotateRefusalMessage(refusals),
            "2 photos were not rotated and are left as they were.\nanim.gif: its frames could not all be "
            "turned: the file is damaged.\nmoving.png: it is an animated PNG, whose frames cannot be written "
            "back.");
  EXPECT_EQ(RotateRefusalMessage({refusals[0]}),
            "1 photo was not rotated and is left as it was.\nanim.gif: its frames could not all be turned: "
            "the file is damaged.");
  EXPECT_EQ(RotateRefusalMessage({}), "");
  EXPECT_EQ(Listing(dir.Path()), (std::vector<fs::path>{"anim.gif", "moving.png", "plain.png"}));
}

// Data a phone stores after the picture's end (a motion photo's video) stay, byte for byte, at the end.
TEST_F(ImageActions, JpegTurnKeepsTheDataAfterItsEnd) {
  vxtest::TempDir dir;
  const fs::path source = dir.Path() / "source.jpg";
  MakeFixture("camera", source, 1, 100, 76);
  const std::string picture = vxtest::ReadFile(source);
  std::string tail = std::string(
      "\0\0\0\x18"
      "ftypmp42",
      12);
  for (int i = 0; i < 90000; ++i) {
    tail.push_back(static_cast<char>((i * 7919) >> 3));
  }
  tail += "\xFF\xD9\xFF\xD8 a marker-like ending";
  vxtest::WriteFile(source, picture + tail);
  const fs::path file = dir.Path() / "motion.jpg";
  fs::copy_file(source, file);
  ASSERT_TRUE(RotatePhotoFile(file, iaRotateRight));
  const std::string out = vxtest::ReadFile(file);
  ASSERT_GT(out.size(), tail.size());
  const size_t end = out.size() - tail.size();
  EXPECT_EQ(out.substr(end - 2, 2), "\xFF\xD9");
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/cmp", "-i", std::to_string(picture.size()) + ":" + std::to_string(end),
                             source.string(), file.string()}),
            0);
  std::string size;
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/identify", "-format", "%wx%h", file.string()}, &size), 0);
  EXPECT_EQ(size, "64x100");
}

// How the folder of a refusal row's photos is made to refuse the turn.
enum class TurnBlock { None, FileSizeLimit, FullFileSystem, ReadOnlyFolder };

constexpr int kNoNamespace = 77;

// Turns Files (copies of the photos in Stage, made in Folder) to the right with the browser's worker in a
// child that first sets up Block, and gives the message the user would be told, or "(skipped)" when the
// block needs a private mount namespace this process cannot have. The child also checks that every photo
// is left byte for byte as it was.
std::string TurnRefusedInChild(const fs::path& Stage, const fs::path& Folder,
                               const std::vector<std::string>& Files, TurnBlock Block, std::string* Form) {
  const bool root = geteuid() == 0;
  const vxtest::ChildRun run = vxtest::RunInChild([&]() -> std::string {
    if (Block == TurnBlock::FullFileSystem || (Block == TurnBlock::ReadOnlyFolder && root)) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        _exit(kNoNamespace);
      }
    }
    if (Block == TurnBlock::FullFileSystem && mount("tmpfs", Folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
      _exit(kNoNamespace);
    }
    for (const std::string& name : Files) {
      fs::copy_file(Stage / name, Folder / name, fs::copy_options::overwrite_existing);
    }
    if (Block == TurnBlock::FullFileSystem) {
      // Fill what is left, so that the photos fit but no turned copy does.
      const int filler = open((Folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'f');
      while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
      }
      while (filler >= 0 && write(filler, block.data(), 1) > 0) {
      }
      fsync(filler);
    } else if (Block == TurnBlock::ReadOnlyFolder && root) {
      if (mount(Folder.c_str(), Folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, Folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        _exit(kNoNamespace);
      }
    } else if (Block == TurnBlock::ReadOnlyFolder) {
      fs::permissions(Folder, fs::perms::owner_read | fs::perms::owner_exec);
    } else if (Block == TurnBlock::FileSizeLimit) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<fs::path> list;
    for (const std::string& name : Files) {
      list.push_back(Folder / name);
    }
    platform::InlineDispatcher gui;
    TProgressProtocol p;
    const uint64_t id = p.Start("Rotating images", ptRotate);
    TImageActionsThread worker(gui, list, iaRotateRight, TProgressReporter(p, gui, rrProgress, id));
    worker.Execute();
    std::string text = RotateRefusalMessage(worker.Refusals());
    for (const std::string& name : Files) {
      if (vxtest::ReadFile(Folder / name) != vxtest::ReadFile(Stage / name)) {
        text += "\n(" + name + " changed)";
      }
    }
    if (Block == TurnBlock::ReadOnlyFolder && !root) {
      fs::permissions(Folder, fs::perms::owner_all);
    }
    return text;
  });
  if (run.ExitedWith(kNoNamespace)) {
    return "(skipped)";
  }
  if (Form != nullptr) {
    *Form = Block == TurnBlock::FullFileSystem ? "a full tmpfs in a private mount namespace"
            : Block == TurnBlock::ReadOnlyFolder
                ? (root ? "a read-only bind mount in a private mount namespace"
                        : "a folder without write permission")
                : "";
  }
  return run.Told();
}

// What the user is told after the browser's turn of files it cannot turn: files it cannot read, a write
// that fails (the file-size limit, a full file system) and a read-only folder, each for a JPEG (lossless
// turn) and a PNG (decoded, turned and saved). Every file is left as it was, and each is named with why.
TEST_F(ImageActions, TurnRefusalsTellWhy) {
  vxtest::TempDir dir;
  const fs::path stage = dir.Path() / "stage";
  const fs::path folder = dir.Path() / "photos";
  fs::create_directories(stage);
  fs::create_directories(folder);
  MakeFixture("noise", stage / "DSC_0001.JPG", 1, 160, 120);
  MakeFixture("noise", stage / "scan.png", 1, 160, 120);
  vxtest::WriteFile(stage / "garbage.jpg", std::string(3000, '\x5A'));
  // A PNG cut off inside its header chunk.
  vxtest::WriteFile(stage / "cut.png", vxtest::ReadFile(stage / "scan.png").substr(0, 60));
  const std::vector<std::string> photos = {"DSC_0001.JPG", "scan.png"};
  auto both = [](const std::string& why) {
    return "2 photos were not rotated and are left as they were.\nDSC_0001.JPG: " + why +
           ".\nscan.png: " + why + ".";
  };
  const bool root = geteuid() == 0;
  struct Row {
    const char* name;
    TurnBlock block;
    std::vector<std::string> files;
    std::string told;
  } rows[] = {
      {"unreadable files",
       TurnBlock::None,
       {"garbage.jpg", "cut.png"},
       "2 photos were not rotated and are left as they were.\ngarbage.jpg: it could not be read.\n"
       "cut.png: it could not be read."},
      {"file-size limit", TurnBlock::FileSizeLimit, photos,
       both("it could not be written back: File too large")},
      {"full file system", TurnBlock::FullFileSystem, photos,
       both("it could not be written back: No space left on device")},
      {"read-only folder", TurnBlock::ReadOnlyFolder, photos,
       both(root ? "it could not be written back: Read-only file system"
                 : "it could not be written back: Permission denied")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string form;
    const std::string told = TurnRefusedInChild(stage, folder, row.files, row.block, &form);
    if (told == "(skipped)") {
      std::printf("[ form     ] %s: skipped, no private mount namespace here\n", row.name);
      continue;
    }
    if (!form.empty()) {
      std::printf("[ form     ] %s: %s\n", row.name, form.c_str());
    }
    EXPECT_EQ(told, row.told);
    for (const auto& e : fs::directory_iterator(folder)) {
      fs::remove(e.path());
    }
  }
}

TEST_F(ImageActions, DeletingTwoFilesReportsZeroFiftyHundred) {
  vxtest::TempDir dir;
  const fs::path a = dir.Path() / "a.jpg";
  const fs::path b = dir.Path() / "b.png";
  vxtest::WriteFile(a, "a");
  vxtest::WriteFile(b, "b");
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  std::vector<int> values;
  p.SetDisplayHandler([&](const TProgressDisplay& d) {
    if (d.PanelVisible) {
      values.push_back(*p.Progress());
    }
  });
  p.SetEndHandler([&](TProgressType type, bool) {
    EXPECT_EQ(type, ptDelete);
    values.push_back(*p.Progress());
  });
  const uint64_t id = p.Start("Deleting images", ptDelete);
  values.clear();
  TImageActionsThread worker(gui, {a, b}, iaDelete, TProgressReporter(p, gui, rrProgress, id));
  worker.Execute();
  EXPECT_EQ(values, (std::vector<int>{0, 50, 100}));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// A delete tells each photo it could not take with the system's words, grouped by reason, and goes on with
// the next; a photo already gone has left, as asked, and is not told.
TEST_F(ImageActions, DeleteToldWhatStaysWithTheSystemsReason) {
  vxtest::TempDir dir;
  const fs::path a = dir.Path() / "a.jpg";
  const fs::path gone = dir.Path() / "gone.jpg";
  const fs::path folder = dir.Path() / "folder.jpg";
  const fs::path b = dir.Path() / "b.png";
  vxtest::WriteFile(a, "a");
  vxtest::WriteFile(b, "b");
  fs::create_directories(folder / "inside");
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  const uint64_t id = p.Start("Deleting images", ptDelete);
  TImageActionsThread worker(gui, {a, gone, folder, b}, iaDeleteSelectionAndFile,
                             TProgressReporter(p, gui, rrProgress, id));
  worker.Execute();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(DeleteFailureMessage(worker.Refusals()), "1 photo was not deleted: Is a directory.\nfolder.jpg");
}

// A card pulled between the selection and the delete: its photos are not there to unlink, but they are
// still on the card. They are told, never counted as deleted; a photo gone from a folder that is still
// there has left as asked.
TEST_F(ImageActions, DeleteWhoseFolderWentIsToldNotCountedAsDeleted) {
  vxtest::TempDir dir;
  const fs::path card = dir.Path() / "card";
  const fs::path other = dir.Path() / "other";
  fs::create_directories(card / "DCIM");
  fs::create_directories(other);
  const std::vector<fs::path> one = {card / "DCIM/a.jpg"};
  const std::vector<fs::path> photos = {card / "DCIM/a.jpg", other / "gone.jpg", card / "DCIM/b.jpg",
                                        other / "c.jpg"};
  struct Case {
    const char* What;
    std::vector<fs::path> Files;
    std::string Told;
  } cases[] = {
      {"one photo", one, "1 photo was not deleted: its folder is no longer there.\na.jpg"},
      {"with others", photos, "2 photos were not deleted: their folder is no longer there.\na.jpg\nb.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    vxtest::WriteFile(card / "DCIM/a.jpg", "a");
    vxtest::WriteFile(card / "DCIM/b.jpg", "b");
    vxtest::WriteFile(other / "c.jpg", "c");
    TImageActionsThread::SetBeforeEachFileForTests([&](size_t index) {
      if (index == 0) {
        fs::rename(card / "DCIM", dir.Path() / "pulled");
      }
    });
    platform::InlineDispatcher gui;
    TProgressProtocol p;
    const uint64_t id = p.Start("Deleting images", ptDelete);
    TImageActionsThread worker(gui, c.Files, iaDelete, TProgressReporter(p, gui, rrProgress, id));
    worker.Execute();
    TImageActionsThread::SetBeforeEachFileForTests(nullptr);
    EXPECT_EQ(DeleteFailureMessage(worker.Refusals()), c.Told);
    // The card back: its photos are there.
    fs::rename(dir.Path() / "pulled", card / "DCIM");
    EXPECT_EQ(vxtest::ReadFile(card / "DCIM/a.jpg"), "a");
    EXPECT_EQ(vxtest::ReadFile(card / "DCIM/b.jpg"), "b");
    EXPECT_EQ(fs::exists(other / "c.jpg"), c.Files.size() == 1);
  }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Leftovers of a killed save, import and turn in the folder of a photo being turned go; the one a live
// process holds and the files that only look like ours stay; the photo is turned.
TEST_F(ImageActions, TurnSweepsLeftoversNobodyHolds) {
  vxtest::TempDir dir;
  const fs::path photos = dir.Path() / "photos";
  fs::create_directories(photos);
  const fs::path jpeg = photos / "IMG_0001.jpg";
  const fs::path original = dir.Path() / "original.jpg";
  MakeFixture("gradient", jpeg, 1, 64, 48);
  fs::copy_file(jpeg, original);
  vxtest::Leftovers left(photos);
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  const uint64_t id = p.Start("Rotating images", ptRotate);
  TImageActionsThread worker(gui, {jpeg}, iaRotateRight, TProgressReporter(p, gui, rrProgress, id));
  worker.Execute();
  left.ExpectSwept();
  EXPECT_EQ(vxtest::RunTool(
                {kPython, "-c", kCheckTurn, original.string(), jpeg.string(), "right", dir.Path().string()}),
            0);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A JPEG (turned losslessly), a PNG and a TIFF of two pages in Folder; their names.
std::vector<fs::path> MakeTurnFixtures(const fs::path& Folder) {
  MakeFixture("gradient", Folder / "IMG_0001.jpg", 1, 64, 48);
  MakeFixture("gradient", Folder / "IMG_0002.png", 1, 40, 30);
  EXPECT_EQ(vxtest::RunTool({kPython, "-c", kMakeMultiFrame, "tif", (Folder / "IMG_0003.tif").string()}), 0);
  return {Folder / "IMG_0001.jpg", Folder / "IMG_0002.png", Folder / "IMG_0003.tif"};
}

// What identify reads of a file's first frame, "WxH".
std::string FirstFrameSize(const fs::path& File) {
  std::string size;
  vxtest::RunTool({"/usr/bin/identify", "-format", "%wx%h", (File.string() + "[0]")}, &size);
  return size;
}

// Turns the files through the real worker, as the browser does.
void TurnRight(const std::vector<fs::path>& Files) {
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  const uint64_t id = p.Start("Rotating images", ptRotate);
  TImageActionsThread worker(gui, Files, iaRotateRight, TProgressReporter(p, gui, rrProgress, id));
  worker.Execute();
}

// A turned photo of each kind and mode, as root owned by another user and group, keeps its mode, owner
// and group, and each was on the new file already when its data was flushed.
TEST_F(ImageActions, TurnKeepsModeOwnerAndGroup) {
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0644, 0640, 0604, 0444}) {
    SCOPED_TRACE(mode);
    vxtest::TempDir dir;
    const std::vector<fs::path> files = MakeTurnFixtures(dir.Path());
    std::vector<std::string> sizes;
    std::vector<ino_t> inodes;
    for (const fs::path& f : files) {
      ASSERT_EQ(chmod(f.c_str(), mode), 0);
      if (root) {
        ASSERT_EQ(chown(f.c_str(), 1234, 5678), 0);
      }
      sizes.push_back(FirstFrameSize(f));
      struct stat st {};
      ASSERT_EQ(stat(f.c_str(), &st), 0);
      inodes.push_back(st.st_ino);
    }
    const uid_t uid = root ? 1234 : geteuid();
    const gid_t gid = root ? 5678 : getegid();
    vxtest::FlushWatch watch(dir.Path());
    TurnRight(files);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].filename().string());
      struct stat st {};
      ASSERT_EQ(stat(files[i].c_str(), &st), 0);
      EXPECT_NE(st.st_ino, inodes[i]) << "not turned";
      const size_t x = sizes[i].find('x');
      EXPECT_EQ(FirstFrameSize(files[i]), sizes[i].substr(x + 1) + "x" + sizes[i].substr(0, x));
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_uid, uid);
      EXPECT_EQ(st.st_gid, gid);
    }
    watch.ExpectEachFlushedAs(files.size(), mode, uid, gid);
  }
}

// Where the system refuses to name the nameless files a turn writes, every kind is still turned and
// nothing of ours stays in the folder, named or nameless.
TEST_F(ImageActions, RefusedNamingStillTurns) {
  for (const int error : {EPERM, EACCES, ENOENT}) {
    SCOPED_TRACE(strerror(error));
    vxtest::TempDir dir;
    const std::vector<fs::path> files = MakeTurnFixtures(dir.Path());
    std::vector<std::string> sizes;
    for (const fs::path& f : files) {
      sizes.push_back(FirstFrameSize(f));
    }
    {
      vxtest::RefusedNaming refused(error);
      TurnRight(files);
      EXPECT_TRUE(vxtest::StartsNamed(dir.Path())) << "the turn never met the refusal";
    }
    for (size_t i = 0; i < files.size(); ++i) {
      const size_t x = sizes[i].find('x');
      EXPECT_EQ(FirstFrameSize(files[i]), sizes[i].substr(x + 1) + "x" + sizes[i].substr(0, x))
          << files[i].filename() << " was not turned";
    }
    EXPECT_EQ(Listing(dir.Path()).size(), files.size());
    vxtest::ExpectNothingOfOursIn(dir.Path());
  }
}

}  // namespace
}  // namespace vx
