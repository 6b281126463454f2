// The options window: what it shows, what OK stores and applies, and what closing without OK keeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>

#include "app/OptionsWindow.h"
#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

class OptionsWindowTest : public ::testing::Test {
 protected:
  // Freeing the options after each test keeps the next test from seeing values loaded from an
  // earlier temporary home.
  void TearDown() override { TOptions::FreeOptions(); }
  std::filesystem::path IniPath() const { return home_.ConfigDir() / "Vantorix" / "Options.ini"; }
  void WriteIni(const std::string& keys) {
    std::filesystem::create_directories(IniPath().parent_path());
    vxtest::WriteFile(IniPath(), "[Vantorix Options]\n" + keys);
  }
  // Freeing first makes the settings be written; the file is then read directly. Each call frees
  // again, so repeated calls read the same file.
  std::string Stored(const std::string& key) {
    TOptions::FreeOptions();  // an orderly exit writes the settings
    return platform::IniFile(IniPath()).ReadString("Vantorix Options", key, "");
  }

  vxtest::TempHome home_;
  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  // Declared after argc_ and argv_ because QApplication keeps references to them, so they must be
  // built first and outlive it.
  QApplication app_{argc_, argv_};
};

// Records the three option targets: cache size with its disk flag, the zoom filter, and the
// refill. It counts each call and keeps the last values passed.
struct Applied {
  int cacheCalls = 0, filterCalls = 0, refills = 0;
  int cacheSize = 0;
  bool onDisk = false;
  TResampleFilter filter = rfNone;
  TOptionsTargets Targets() {
    return {[this](int size, bool disk) {
              ++cacheCalls;
              cacheSize = size;
              onDisk = disk;
            },
            [this](TResampleFilter f) {
              ++filterCalls;
              filter = f;
            },
            [this] { ++refills; }};
  }
};

TEST_F(OptionsWindowTest, OkStoresAppliesAndRefills) {
  WriteIni("ZoomFilter=3\nStoreDisk=False\nCacheSize=40\nCheckUpdatesOnStartup=True\n");
  Applied applied;
  TOptionsForm form(nullptr, applied.Targets());
  form.FillFromOptions();
  // As these checks show, ZoomFilter 3 is listed as "Bell", and StoreDisk False as "Memory".
  EXPECT_EQ(form.FilterEdit->currentText(), "Bell");
  EXPECT_EQ(form.StoreBox->currentText(), "Memory");
  EXPECT_EQ(form.CacheEdit->value(), 40);
  EXPECT_TRUE(form.CUBox->isChecked());
  form.FilterEdit->setCurrentText("Bicubic");
  form.StoreBox->setCurrentText("Hard drive");
  form.CacheEdit->setValue(500);  // the box keeps it within 10..300
  form.CUBox->setChecked(false);
  form.OkButton->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(applied.cacheCalls, 1);
  // 300 rather than 500, because the spin box clamped the value before OK.
  EXPECT_EQ(applied.cacheSize, 300);
  EXPECT_TRUE(applied.onDisk);
  EXPECT_EQ(applied.filterCalls, 1);
  EXPECT_EQ(applied.filter, rfBicubic);
  EXPECT_EQ(applied.refills, 1);
  EXPECT_EQ(Stored("StoreDisk"), "True");
  // The filter is stored as its enum number, not as its listed name.
  EXPECT_EQ(Stored("ZoomFilter"), std::to_string(rfBicubic));
  EXPECT_EQ(Stored("CacheSize"), "300");
  EXPECT_EQ(Stored("CheckUpdatesOnStartup"), "False");
}

TEST_F(OptionsWindowTest, ClosingWithoutOkKeepsEverything) {
  WriteIni("ZoomFilter=5\nStoreDisk=True\nCacheSize=60\n");
  Applied applied;
  TOptionsForm form(nullptr, applied.Targets());
  form.FillFromOptions();
  form.FilterEdit->setCurrentIndex(0);
  form.StoreBox->setCurrentIndex(0);
  form.CacheEdit->setValue(11);
  // After reject, no target is called and all three stored values keep what the file held.
  form.reject();
  EXPECT_EQ(applied.cacheCalls + applied.filterCalls + applied.refills, 0);
  EXPECT_EQ(Stored("ZoomFilter"), "5");
  EXPECT_EQ(Stored("StoreDisk"), "True");
  EXPECT_EQ(Stored("CacheSize"), "60");
}

TEST_F(OptionsWindowTest, AFilterTheBoxDoesNotListSurvivesOk) {
  WriteIni("ZoomFilter=13\n");
  Applied applied;
  TOptionsForm form(nullptr, applied.Targets());
  form.FillFromOptions();
  // 13 is not among the 12 listed entries, so nothing is selected. OK then stores and applies the
  // value unchanged rather than replacing it.
  EXPECT_EQ(form.FilterEdit->currentIndex(), -1);
  EXPECT_EQ(form.FilterEdit->count(), 12);
  form.OkButton->click();
  EXPECT_EQ(applied.filter, static_cast<TResampleFilter>(13));
  EXPECT_EQ(Stored("ZoomFilter"), "13");
}

}  // namespace
}  // namespace vx
