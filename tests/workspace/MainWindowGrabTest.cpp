// The real program under Xvfb, grabbed from the screen: the browser shows the last folder's photos
// as thumbnails in their colours, and an empty folder shows the no-images picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/OwnXvfb.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPictures.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Starts the program, grabs the screen until Check passes (or 60 tries), ends the program.
const char* kRun = R"SH(
export HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" QT_QPA_PLATFORM=xcb
"$2" >/dev/null 2>&1 &
pid=$!
status=1
for i in $(seq 1 60); do
  sleep 0.5
  kill -0 $pid 2>/dev/null || break  # the program is gone
  import -window root "$3" 2>/dev/null || continue
  if /usr/bin/python3 -c "$4" "$3" "$5"; then status=0; break; fi
done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
exit $status
)SH";

// Counts pixels of the three fixture colours; for the empty folder, grey text pixels with black far
// above and below them, which only the no-images picture on the black thumbnail view has.
const char* kCheck = R"PY(
import sys
import numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert("RGB")).astype(int)
def near(r, g, b):
    return np.abs(a - (r, g, b)).sum(-1) < 24
red, green, blue = near(255, 0, 0).sum(), near(0, 255, 0).sum(), near(0, 0, 255).sum()
if sys.argv[2] == "photos":
    sys.exit(0 if min(red, green, blue) > 20000 else 1)
black = a.sum(-1) == 0
grey = near(128, 128, 128)
h = a.shape[0]
ys, xs = np.nonzero(grey[200:h - 200]); ys = ys + 200
text = [(y, x) for y, x in zip(ys, xs) if all(black[y + d, x] for d in (-200, -100, -25, 25, 100, 200))]
sys.exit(0 if len(text) > 30 and red + green + blue == 0 else 1)
)PY";

bool Grab(const fs::path& home, const fs::path& folder, const std::string& expect, const fs::path& shot) {
  fs::create_directories(home / ".config/Vantorix");
  vxtest::WriteFile(home / ".config/Vantorix/Options.ini",
                    "[Vantorix Options]\nLastFolder=" + folder.string() +
                        "\nFirstStart=False\nCheckUpdatesOnStartup=False\n");
  vxtest::OwnXvfb server("1280x800x24");
  if (server.Display().empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return false;
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  return vxtest::RunTool({"/bin/bash", "-c", kRun, "run", home.string(),
                          (vxtest::BinaryDir() / "Vantorix").string(), shot.string(), kCheck, expect}) == 0;
}

TEST(MainWindowGrab, BrowserShowsThumbnailsAndTheNoImagesPicture) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists(vxtest::BinaryDir() / "Vantorix")) {
    GTEST_SKIP() << "no Xvfb or no program";
  }
  vxtest::TempHome home;
  vxtest::TempDir dir;
  const fs::path photos = dir.Path() / "photos";
  const fs::path empty = dir.Path() / "empty";
  fs::create_directories(photos);
  fs::create_directories(empty);
  ASSERT_TRUE(vxtest::WriteThreeColourPhotos(photos, "400x300"));
  EXPECT_TRUE(Grab(dir.Path() / "home1", photos, "photos", dir.Path() / "photos.png"));
  EXPECT_TRUE(Grab(dir.Path() / "home2", empty, "empty", dir.Path() / "empty.png"));
}

}  // namespace
}  // namespace vx
