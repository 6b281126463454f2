// The single-photo frame's plain decisions: what the zoom box's text asks for, the strip's ends, the
// quarter turns of the record and which tasks keep the keyboard and mouse out.
#include "workspace/single/SingleLogic.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(SingleLogic, ZoomBoxTextAskedAndShown) {
  struct Case {
    const char* Typed;
    double Zoom;  // -1 fits
  } cases[] = {{"250", 250}, {"250%", 250},  {"Fit", -1},    {"abc", -1},         {"", -1},
               {"%", -1},    {"2000", 2000}, {"2001", 2000}, {"99999999999", -1}, {"0", 1},
               {"-5", 1},    {"-1", -1},     {"12.5", -1},   {" 50", 50},         {"50%%", -1}};
  // Numbers above 2000 are cut to 2000 and those below 1 raised to 1, except "-1", which asks for
  // fit; decimals, too many digits and a doubled percent sign fall back to fit, while a leading
  // space is still read.
  for (const Case& c : cases) {
    EXPECT_EQ(ZoomFromBoxText(c.Typed), c.Zoom) << c.Typed;
  }
  EXPECT_EQ(ZoomBoxText(100), "100%");
  EXPECT_EQ(ZoomBoxText(33.3333), "33%");
  EXPECT_EQ(ZoomBoxText(12.5), "12%") << "halves go to even";
  EXPECT_EQ(ZoomBoxText(13.5), "14%");
  // The step zoom has the same 2000 ceiling as the typed box.
  EXPECT_EQ(LimitStepZoom(3000), 2000);
  EXPECT_EQ(LimitStepZoom(1500), 1500);
}

TEST(SingleLogic, StripEndsTurnsAndLocks) {
  EXPECT_EQ(StripNeighbour(0, 3, 1), 1);
  EXPECT_EQ(StripNeighbour(2, 3, 1), -1) << "no wrap at the end";
  EXPECT_EQ(StripNeighbour(0, 3, -1), -1) << "no wrap at the start";
  // An index outside the strip, or an empty strip, also has no neighbour.
  EXPECT_EQ(StripNeighbour(-1, 3, 1), -1);
  EXPECT_EQ(StripNeighbour(0, 0, 1), -1);
  int left = 0;
  int right = 0;
  const int lefts[] = {90, 180, 270, 0};
  const int rights[] = {270, 180, 90, 0};
  // Left turns add 90 and right turns take 90 away, each wrapping round, so that four turns bring
  // the angle back to 0.
  for (int i = 0; i < 4; ++i) {
    left = RotateLeftAngle(left);
    right = RotateRightAngle(right);
    EXPECT_EQ(left, lefts[i]);
    EXPECT_EQ(right, rights[i]);
  }
  // With true both keys give iaDelete; with false the drive action also takes the file, where the
  // key takes only the selection.
  EXPECT_EQ(DeleteKeyAction(true), iaDelete);
  EXPECT_EQ(DeleteKeyAction(false), iaDeleteSelection);
  EXPECT_EQ(DeleteDriveAction(true), iaDelete);
  EXPECT_EQ(DeleteDriveAction(false), iaDeleteSelectionAndFile);
  for (TProgressType t : {ptRenderPercent, ptDelete, ptSaveFiles}) {
    EXPECT_TRUE(InputLockedBy(t)) << t;
  }
  for (TProgressType t : {ptNone, ptOpenFiles}) {
    EXPECT_FALSE(InputLockedBy(t)) << t << ": the next photo cancels an opening";
  }
}

}  // namespace
}  // namespace vx
