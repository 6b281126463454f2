// The colour-management layer: profiles open and translate, bad input is refused, the test hook blocks it.
#include "platform/ColorManagement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace vx::platform {
namespace {

std::vector<char> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(ColorManagement, TranslatesBetweenOpenedProfiles) {
  ASSERT_TRUE(LoadColorManagementModule());
  std::vector<char> raw = ReadFile("/usr/share/color/icc/sRGB.icc");
  TCmsProfile file = OpenColorProfileFromMemory(raw.data(), raw.size());
  TCmsProfile builtIn = OpenSRGBColorProfile();
  ASSERT_NE(file, nullptr);
  ASSERT_NE(builtIn, nullptr);
  TCmsTransform t = CreateMultiProfileTransform(file, builtIn, TCmsColorType::RGB, TCmsColorType::RGB);
  ASSERT_NE(t, nullptr);
  // sRGB to sRGB keeps colours (two renderings of one space: within a level in 8 bits).
  const TCmsColor in[3] = {{{65535, 0, 0, 0}}, {{0, 32896, 65535, 0}}, {{12850, 12850, 12850, 0}}};
  TCmsColor out[3] = {};
  ASSERT_TRUE(TranslateColors(t, in, out, 3));
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(out[i].Value[k], in[i].Value[k], 257) << i << " " << k;
    }
  }
  // Grey in, RGB out does not fit an RGB profile.
  EXPECT_EQ(CreateMultiProfileTransform(file, builtIn, TCmsColorType::Gray, TCmsColorType::RGB), nullptr);
  DeleteColorTransform(t);
  CloseColorProfile(file);
  CloseColorProfile(builtIn);
  EXPECT_FALSE(TranslateColors(nullptr, in, out, 1));
}

TEST(ColorManagement, RefusesBytesThatAreNoProfile) {
  std::vector<char> junk(600, 'x');
  EXPECT_EQ(OpenColorProfileFromMemory(junk.data(), junk.size()), nullptr);
  std::vector<char> raw = ReadFile("/usr/share/color/icc/sRGB.icc");
  EXPECT_EQ(OpenColorProfileFromMemory(raw.data(), 200), nullptr);  // cut short
  EXPECT_EQ(OpenColorProfileFromMemory(nullptr, 10), nullptr);
  CloseColorProfile(nullptr);
  DeleteColorTransform(nullptr);
}

TEST(ColorManagement, BlockedModuleCountsAsMissing) {
  SetColorManagementBlockedForTests(true);
  EXPECT_FALSE(LoadColorManagementModule());
  EXPECT_EQ(OpenSRGBColorProfile(), nullptr);
  SetColorManagementBlockedForTests(false);
  EXPECT_TRUE(LoadColorManagementModule());
  TCmsProfile p = OpenSRGBColorProfile();
  EXPECT_NE(p, nullptr);
  CloseColorProfile(p);
}

}  // namespace
}  // namespace vx::platform
