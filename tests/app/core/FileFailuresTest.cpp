// The one way photos left as they were are told: grouped by reason in the order met, each named, at most
// fifteen names a group, full stops never missing or doubled.
#include "app/core/FileFailures.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

std::string NotDeleted(size_t count, const std::string& reason) {
  return CountedPhotos(count, "not deleted", reason);
}

TEST(FileFailures, GroupedByReasonInTheOrderMetEachPhotoNamed) {
  const std::vector<TFileFailure> failures = {{"/card/a.jpg", "Permission denied"},
                                              {"/card/b.jpg", "Read-only file system"},
                                              {"/card/c.jpg", "Permission denied"}};
  EXPECT_EQ(FailuresByReasonMessage(failures, NotDeleted),
            "2 photos were not deleted: Permission denied.\na.jpg\nc.jpg\n\n"
            "1 photo was not deleted: Read-only file system.\nb.jpg");
  EXPECT_EQ(FailuresByReasonMessage({}, NotDeleted), "");
}

TEST(FileFailures, FifteenNamesAGroupThenHowManyMore) {
  std::vector<TFileFailure> failures;
  for (int i = 0; i < 18; ++i) {
    failures.push_back({"/x/" + std::to_string(i) + ".jpg", "No space left on device"});
  }
  const std::string text = FailuresByReasonMessage(failures, NotDeleted);
  EXPECT_EQ(text.rfind("18 photos were not deleted: No space left on device.\n0.jpg\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n14.jpg\nand 3 more."), std::string::npos) << text;
  EXPECT_EQ(text.find("15.jpg"), std::string::npos) << text;
}

TEST(FileFailures, FullStopsNeverMissingOrDoubled) {
  struct Case {
    std::string Reason;
    std::string Header;
    std::string Line;
  };
  const Case cases[] = {
      {"Permission denied", "1 photo was not saved: Permission denied.", "a.jpg: Permission denied."},
      {"the file is damaged.", "1 photo was not saved: the file is damaged.", "a.jpg: the file is damaged."},
      {"", "1 photo was not saved.", "a.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountedPhotos(1, "not saved", c.Reason), c.Header);
    EXPECT_EQ(FileFailuresMessage("H", {{"/p/a.jpg", c.Reason}}), "H\n" + c.Line);
  }
}

}  // namespace
}  // namespace vx
