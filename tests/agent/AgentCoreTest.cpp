// What the agent announces as volumes and cameras come and go.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/AgentCore.h"
#include "tests/support/TempHome.h"

namespace vx::agent {
namespace {

namespace fs = std::filesystem;
using platform::DetectedCamera;
using platform::MountedVolume;
using Calls = std::vector<std::vector<std::string>>;

// Stands in for the launcher: each argument list is stored and reported as launched, so a test can
// compare exactly what the core asked to start.
struct Recorder {
  Calls calls;
  TLauncher Launcher() {
    return [this](const std::vector<std::string>& args) {
      calls.push_back(args);
      return true;
    };
  }
};

// Content kinds: "photo" puts a file in DCIM/100X; "empty" makes DCIM with nothing in it; "link"
// makes DCIM a symlink to a folder elsewhere; "file" makes DCIM a plain file; any other word, such
// as "none", makes no DCIM at all. The device is "/dev/sd" plus the name, and the label is
// "LABEL_" plus the name.
MountedVolume MakeCard(const fs::path& root, const std::string& name, const std::string& content) {
  fs::path mount = root / name;
  fs::create_directories(mount);
  if (content == "photo") {
    fs::create_directories(mount / "DCIM" / "100X");
    vxtest::WriteFile(mount / "DCIM" / "100X" / "a.jpg", "x");
  } else if (content == "empty") {
    fs::create_directories(mount / "DCIM");
  } else if (content == "link") {
    fs::create_directories(root / "elsewhere" / "100X");
    fs::create_symlink(root / "elsewhere", mount / "DCIM");
  } else if (content == "file") {
    vxtest::WriteFile(mount / "DCIM", "x");
  }
  return MountedVolume{"/dev/sd" + name, mount.string(), "LABEL_" + name};
}

// Each case starts a fresh core, and the "old" card is reported first as the baseline, so only
// "new" can count as an arrival. Only the photo card with flash detection on is expected to be
// launched.
TEST(AgentCore, CardsAnnouncedOnlyWhenNewWithPhotosAndSwitchedOn) {
  struct Case {
    std::string content;
    bool flash;
    bool announced;
  } cases[] = {
      {"photo", true, true},   {"empty", true, false}, {"none", true, false},
      {"link", true, false},   {"file", true, false},  {"photo", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content + (c.flash ? " on" : " off"));
    vxtest::TempDir dir;
    Recorder rec;
    TAgentCore core(rec.Launcher());
    // The camera switch comes first and the flash switch second, as the camera-off test below
    // relies on.
    core.SetDetection(true, c.flash);
    MountedVolume before = MakeCard(dir.Path(), "old", "photo");
    core.VolumesNow({before});
    MountedVolume card = MakeCard(dir.Path(), "new", c.content);
    core.VolumesNow({before, card});
    if (c.announced) {
      EXPECT_EQ(rec.calls, (Calls{{"drive", card.MountPath}}));
      EXPECT_EQ(core.LastDevice(), "LABEL_new");
    } else {
      EXPECT_TRUE(rec.calls.empty());
    }
  }
}

TEST(AgentCore, VolumesPresentAtStartAreNotAnnouncedButAReinsertIs) {
  vxtest::TempDir dir;
  Recorder rec;
  TAgentCore core(rec.Launcher());
  core.SetDetection(false, true);
  MountedVolume card = MakeCard(dir.Path(), "c", "photo");
  // The first report is the baseline and repeating it changes nothing. A removal followed by the
  // same card again counts as an arrival.
  core.VolumesNow({card});
  core.VolumesNow({card});
  EXPECT_TRUE(rec.calls.empty());
  core.VolumesNow({});
  core.VolumesNow({card});
  EXPECT_EQ(rec.calls, (Calls{{"drive", card.MountPath}}));
}

TEST(AgentCore, CamerasTravelAsOneArgumentUnlessNamedLikeTheCardJustAnnounced) {
  vxtest::TempDir dir;
  Recorder rec;
  TAgentCore core(rec.Launcher());
  core.SetDetection(true, true);
  core.VolumesNow({});
  // The first list is the baseline. The names with blanks, quotes or a leading dash come through
  // as single arguments, exactly as given.
  core.CamerasNow({{"Already There", "usb:001,002"}});
  core.CamerasNow({{"Already There", "usb:001,002"}, {"Name With Blanks \"q\"", "usb:001,003"}});
  core.CamerasNow({});
  core.CamerasNow({{"-style=x", "usb:001,004"}});
  EXPECT_EQ(rec.calls, (Calls{{"camera", "Name With Blanks \"q\""}, {"camera", "-style=x"}}));

  // A card labelled like the camera that follows it: the camera is that card, announced already.
  rec.calls.clear();
  MountedVolume card = MakeCard(dir.Path(), "c", "photo");
  // The label is set equal to the camera name that follows.
  card.Label = "EOS Body";
  core.VolumesNow({card});
  core.CamerasNow({{"EOS Body", "usb:002,001"}});
  EXPECT_EQ(rec.calls, (Calls{{"drive", card.MountPath}}));
  // Matching the camera clears the remembered device, so the match is used up once.
  EXPECT_EQ(core.LastDevice(), "");
  // The next camera of that name is news again.
  core.CamerasNow({});
  core.CamerasNow({{"EOS Body", "usb:002,001"}});
  // The second call is the camera announced after its name reappeared.
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST(AgentCore, CameraDetectionSwitchedOffAnnouncesNothing) {
  Recorder rec;
  TAgentCore core(rec.Launcher());
  core.SetDetection(false, true);
  core.CamerasNow({});
  core.CamerasNow({{"Cam", "usb:1"}});
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace vx::agent
