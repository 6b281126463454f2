// The settings file: first-run layout byte for byte, round trip, bad values, device sections, a file
// that cannot be read and a save that cannot take the lock.
#include "app/core/OptionsUnit.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/IniFile.h"
#include "tests/support/CpuBound.h"
#include "tests/support/HookGuards.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

class OptionsTest : public ::testing::Test {
 protected:
  void TearDown() override { TOptions::FreeOptions(); }
  std::filesystem::path IniPath() const { return home.ConfigDir() / "Vantorix" / "Options.ini"; }
  vxtest::TempHome home;
};

TEST_F(OptionsTest, PublicConstructorRefuses) {
  try {
    TOptions o;
    FAIL() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cant create class TOptions");
  }
}

TEST_F(OptionsTest, FirstRunWritesHandleThenTheWholeSectionInOrder) {
  TOptions& o = TOptions::GetOptions();
  EXPECT_TRUE(std::filesystem::is_directory(home.ConfigDir() / "Vantorix" / "Templates"));
  EXPECT_EQ(o.IniFileName(), IniPath().string());
  EXPECT_EQ(o.TemplateDataFolder(), (home.ConfigDir() / "Vantorix" / "Templates").string() + "/");
  EXPECT_EQ(vxtest::ReadFile(IniPath()), "[Vantorix Options]\nHandle=" + std::to_string(getpid()) + "\n");
  TOptions::FreeOptions();

  const std::string h = home.Home().string();
  EXPECT_EQ(vxtest::ReadFile(IniPath()),
            "[Vantorix Options]\n"
            "Handle=0\n"
            "LastFolder=" +
                h +
                "/Desktop\n"
                "ReplaceOriginal=False\n"
                "ConvertImages=True\n"
                "SaveImagesFolder=" +
                h +
                "/Pictures\n"
                "ZoomFilter=0\n"
                "StoreDisk=True\n"
                "CacheSize=50\n"
                "FirstStart=True\n"
                "CheckUpdatesOnStartup=True\n"
                "SaveOriginal=True\n"
                "SaveFormat=0\n"
                "JpegQuality=100\n"
                "JpegSmooth=50\n"
                "JpegProgressive=False\n"
                "Gifcolorsnum=-1\n"
                "GifUseTransparentColor=False\n"
                "Gifbackcolor=0\n"
                "TiffCompression=7\n"
                "TiffJpegCompression=100\n"
                "PngFilter=5\n"
                "PngCompLevel=5\n"
                "Resize=False\n"
                "DoResizeWidth=True\n"
                "DoResizeHeight=False\n"
                "ResizeWidth=1024\n"
                "ResizeHeight=1024\n"
                "ResizeSizeMode=0\n"
                "ResizeFilter=10\n"
                "ResizeKeepRatio=True\n"
                "ResizeSmallImagesNot=True\n"
                "Maximized=True\n"
                "WTop=0\n"
                "WLeft=0\n"
                "WHeight=658\n"
                "WWidth=1040\n");
}

TEST_F(OptionsTest, ChangedSettingsReadBackEqual) {
  {
    TOptions& o = TOptions::GetOptions();
    o.SetLastFolder("/photos/with = sign");
    o.SetConvertImages(false);
    o.SetZoomFilter(rfLanczos3);
    o.SetCacheSize(-5);
    o.SetSavingFormat(ifPSD);
    o.SetJpegQuality(7);
    o.SetGIFTransparentColor(RGBColor(1, 2, 3));
    o.SetTiffShowCompression(5);
    o.SetPNGFilter(ioPNG_FILTER_UP);
    o.SetResizeSizeMode(rtPercent);
    o.SetWindowLeft(-1200);
    o.SetDeleteConfirmed(true);
    TOptions::FreeOptions();
  }
  TOptions& o = TOptions::GetOptions();
  EXPECT_EQ(o.LastFolder(), "/photos/with = sign");
  EXPECT_FALSE(o.ConvertImages());
  EXPECT_EQ(o.ZoomFilter(), rfLanczos3);
  EXPECT_EQ(o.CacheSize(), -5);
  EXPECT_EQ(o.SavingFormat(), ifPSD);
  EXPECT_EQ(o.JpegQuality(), 7);
  EXPECT_EQ(o.GIFTransparentColor(), 0x030201);
  EXPECT_EQ(o.TIFFCompression(), ioTIFF_DEFLATE);
  EXPECT_EQ(o.TiffShowCompression(), 5);
  EXPECT_EQ(o.PNGFilter(), ioPNG_FILTER_UP);
  EXPECT_EQ(o.ResizeSizeMode(), rtPercent);
  EXPECT_EQ(o.WindowLeft(), -1200);
  EXPECT_FALSE(o.DeleteConfirmed());  // never stored
}

TEST_F(OptionsTest, HandEditedBadValuesTakeTheKeysDefaults) {
  std::filesystem::create_directories(IniPath().parent_path());
  {
    std::ofstream out(IniPath());
    out << "[vantorix options]\n"
           "ZoomFilter=3\n"         // valid: rfBell
           "ResizeFilter=99\n"      // no such filter
           "SaveFormat=-1\n"        // no such format
           "TiffCompression=12\n"   // one past the last compression
           "JpegQuality=300\n"      // does not fit the 8-bit field
           "PngCompLevel=261\n"     // would be 5 if cut to its low bits; must not be
           "CacheSize=abc\n"        // not a number
           "WWidth=99999999999\n"   // does not fit 32 bits
           "ConvertImages=maybe\n"  // not a Boolean
           "StoreDisk=0\n"          // a number counts as a Boolean
           "Resize=true\n";
  }
  TOptions& o = TOptions::GetOptions();
  EXPECT_EQ(o.ZoomFilter(), rfBell);
  EXPECT_EQ(o.ResizeFilter(), rfBilinear);
  EXPECT_EQ(o.SavingFormat(), ifJpeg);
  EXPECT_EQ(o.TIFFCompression(), ioTIFF_JPEG);
  EXPECT_EQ(o.JpegQuality(), 100);
  EXPECT_EQ(o.PNGCompressionLevel(), 5);
  EXPECT_EQ(o.CacheSize(), 50);
  EXPECT_EQ(o.WindowWidth(), 1040);
  EXPECT_TRUE(o.ConvertImages());
  EXPECT_FALSE(o.SaveToDisk());
  EXPECT_TRUE(o.Resize());
}

TEST_F(OptionsTest, TiffCompressionBoxIndex) {
  TOptions& o = TOptions::GetOptions();
  const std::pair<TIOTIFFCompression, int> table[] = {
      {ioTIFF_UNCOMPRESSED, 0}, {ioTIFF_LZW, 1},     {ioTIFF_JPEG, 2},   {ioTIFF_PACKBITS, 3},
      {ioTIFF_ZIP, 4},          {ioTIFF_DEFLATE, 5}, {ioTIFF_G4FAX, -1}, {ioTIFF_UNKNOWN, -1},
  };
  for (auto [c, index] : table) {
    o.SetTIFFCompression(c);
    EXPECT_EQ(o.TiffShowCompression(), index) << c;
  }
  o.SetTIFFCompression(ioTIFF_LZW);
  o.SetTiffShowCompression(6);
  EXPECT_EQ(o.TIFFCompression(), ioTIFF_LZW);
  o.SetTiffShowCompression(3);
  EXPECT_EQ(o.TIFFCompression(), ioTIFF_PACKBITS);
}

TEST_F(OptionsTest, DeviceOptionsDefaultsAndRoundTrip) {
  TOptions& o = TOptions::GetOptions();
  TDeviceOptions d = o.GetDeviceOptions("Canon EOS");
  EXPECT_EQ(d.Name, "Canon EOS");
  EXPECT_EQ(d.DownloadPath, (home.Home() / "Pictures" / "Vantorix Imported").string() + "/");
  EXPECT_TRUE(d.CreateSubfolder);
  EXPECT_TRUE(d.ImportAutomatically);
  EXPECT_TRUE(d.SubfolderDate);
  EXPECT_FALSE(d.DeleteAfterImport);
  EXPECT_EQ(d.SubfolderName, "");

  d.DeleteAfterImport = true;
  d.DownloadPath = "/mnt/x";
  d.SubfolderName = "trip";
  d.SubfolderDate = false;
  o.SetDeviceOptions(d);
  platform::IniFile ini(o.IniFileName());
  EXPECT_EQ(ini.ReadString("Canon EOS", "DeleteAfterImport", ""), "True");
  EXPECT_EQ(ini.ReadSection("Canon EOS"),
            (std::vector<std::string>{"DeleteAfterImport", "DownloadPath", "CreateSubfolder",
                                      "ImportAutomatically", "SubfolderName", "SubfolderDate"}));
  TDeviceOptions back = o.GetDeviceOptions("Canon EOS");
  EXPECT_TRUE(back.DeleteAfterImport);
  EXPECT_EQ(back.DownloadPath, "/mnt/x");
  EXPECT_EQ(back.SubfolderName, "trip");
  EXPECT_FALSE(back.SubfolderDate);
}

// Device names come from cameras and card labels; none may reach another section.
TEST_F(OptionsTest, HostileDeviceNamesStayInTheirOwnSections) {
  TOptions& o = TOptions::GetOptions();
  const std::string names[] = {"Vantorix Options", "agent options", "a]b", "[x", "k=v",
                               "line\nbreak",      "100%",          "%25", "",   "Plain Name"};
  for (size_t i = 0; i < std::size(names); ++i) {
    TDeviceOptions d = o.GetDeviceOptions(names[i]);
    d.SubfolderName = "n" + std::to_string(i);
    o.SetDeviceOptions(d);
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(o.GetDeviceOptions(names[i]).SubfolderName, "n" + std::to_string(i)) << names[i];
  }
  platform::IniFile ini(o.IniFileName());
  EXPECT_EQ(ini.ReadSection("Vantorix Options"), std::vector<std::string>{"Handle"});
  EXPECT_FALSE(ini.SectionExists("Agent Options"));
  EXPECT_EQ(ini.ReadSections().size(), std::size(names) + 1);
  EXPECT_TRUE(ini.SectionExists("Plain Name"));  // ordinary names are stored as they are
}

// The main program's save must not drop the agent's section written meanwhile. Each waits for the other's
// save as long as it takes: a disk busy with other writes can hold one save's flush for seconds.
TEST_F(OptionsTest, SaveKeepsTheAgentSectionWrittenMeanwhile) {
  const vxtest::SaveLockTimeout patient(std::chrono::minutes(10));
  TOptions::GetOptions();
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < 200; ++i) {
      platform::IniFile ini(IniPath());
      ini.WriteBool("Agent Options", "Autorun", i % 2 == 1);
      ini.WriteInteger("Agent Options", "Round", i);
      if (!ini.UpdateFile()) {
        _exit(1);
      }
    }
    _exit(0);
  }
  for (int i = 0; i < 200; ++i) {
    TOptions::GetOptions().SetCacheSize(i);
    TOptions::GetOptions().SaveOptions();
  }
  int status = 0;
  vxtest::WaitChild(pid, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  platform::IniFile ini(IniPath());
  EXPECT_EQ(ini.ReadInteger("Agent Options", "Round", -1), 199);
  EXPECT_EQ(ini.ReadString("Agent Options", "Autorun", ""), "True");
  EXPECT_EQ(ini.ReadInteger("Vantorix Options", "CacheSize", -1), 199);
  EXPECT_EQ(ini.ReadSection("Vantorix Options").size(), 36u);
}

// A settings file the user cannot read still holds the user's settings and the agent's section: the
// program starts with the defaults, says so, and saves nothing over it, at start or when freed.
TEST_F(OptionsTest, UnreadableFileGivesDefaultsAndIsNeverSavedOver) {
  std::filesystem::create_directories(IniPath().parent_path() / "Templates");
  const std::string content =
      "[Vantorix Options]\nCacheSize=7\nHandle=0\n[Agent Options]\nAutorun=True\n"
      "[Canon EOS]\nSubfolderName=trip\n";
  vxtest::WriteFile(IniPath(), content);
  ASSERT_EQ(chmod(IniPath().c_str(), 0600), 0);
  // Tests run as root, who reads everything: the program runs as "nobody" in a child, in a home that
  // user owns, so that only the file itself is out of reach.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Home())) {
    if (entry.path() != IniPath()) {
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_EQ(chown(home.Home().c_str(), 65534, 65534), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      _exit(100);
    }
    TOptions& o = TOptions::GetOptions();
    if (o.SettingsProblem() != TOptions::spUnreadable || o.CacheSize() != 50) {
      _exit(1);
    }
    o.SetCacheSize(9);
    if (o.SaveOptions()) {
      _exit(2);
    }
    TDeviceOptions d = o.GetDeviceOptions("Canon EOS");
    d.SubfolderName = "other";
    o.SetDeviceOptions(d);
    _exit(TOptions::FreeOptions() == TOptions::spUnreadable ? 0 : 3);
  }
  int status = 0;
  vxtest::WaitChild(pid, &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(vxtest::ReadFile(IniPath()), content);
}

// A save that cannot take the lock in time fails, and the settings say so until a save succeeds.
TEST_F(OptionsTest, SaveThatCannotTakeTheLockIsReported) {
  platform::IniFile::SetSaveLockTimeoutForTests(std::chrono::milliseconds(100));
  std::filesystem::create_directories(IniPath().parent_path());
  auto holdLock = [&] {
    int fd = open((IniPath().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    return fd;
  };
  int held = holdLock();
  TOptions& o = TOptions::GetOptions();
  EXPECT_EQ(o.SettingsProblem(), TOptions::spNotSaved);  // the start's "Handle"
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
  close(held);
  EXPECT_TRUE(o.SaveOptions());
  EXPECT_EQ(o.SettingsProblem(), TOptions::spNone);
  o.SetCacheSize(12);
  held = holdLock();
  EXPECT_EQ(TOptions::FreeOptions(), TOptions::spNotSaved);
  close(held);
  platform::IniFile::SetSaveLockTimeoutForTests(std::chrono::milliseconds(0));
  EXPECT_EQ(platform::IniFile(IniPath()).ReadInteger(kOptionsSection, "CacheSize", -1), 50);
}

}  // namespace
}  // namespace vx
