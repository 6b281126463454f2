// The one way photos left as they were are told: grouped by reason in the order met, each named, at most
// fifteen names in the whole message, full stops never missing or doubled.
#include "app/core/FileFailures.h"

#include <gtest/gtest.h>

#include <cerrno>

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

TEST(FileFailures, FifteenNamesThenHowManyMore) {
  std::vector<TFileFailure> failures;
  for (int i = 0; i < 18; ++i) {
    failures.push_back({"/x/" + std::to_string(i) + ".jpg", "No space left on device"});
  }
  const std::string text = FailuresByReasonMessage(failures, NotDeleted);
  EXPECT_EQ(text.rfind("18 photos were not deleted: No space left on device.\n0.jpg\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n14.jpg\nand 3 more."), std::string::npos) << text;
  EXPECT_EQ(text.find("15.jpg"), std::string::npos) << text;
}

// Fifteen names over all the paragraphs of one box, in order: a paragraph cut short says how many more it
// holds, one with no name left keeps its header (which tells the count), one without photos (a card
// removed) is its header alone.
TEST(FileFailures, FifteenNamesOverTheWholeMessage) {
  struct Case {
    const char* What;
    std::vector<size_t> Photos;  // per paragraph; 0: a header without photos
    std::vector<size_t> Named;   // per paragraph
  };
  const Case cases[] = {
      {"one paragraph, cut", {18}, {15}},
      {"two paragraphs share the fifteen", {10, 10}, {10, 5}},
      {"the first takes all fifteen", {15, 3}, {15, 0}},
      {"three reasons of twenty", {20, 20, 20}, {15, 0, 0}},
      {"a header without photos names none", {0, 16, 2}, {0, 15, 0}},
      {"the last name is the fifteenth", {14, 1, 1}, {14, 1, 0}},
      {"all fit", {5, 5, 5}, {5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<TFailureParagraph> paragraphs;
    std::string expected;
    for (size_t p = 0; p < c.Photos.size(); ++p) {
      TFailureParagraph paragraph{"Header " + std::to_string(p) + ".", {}};
      std::string text = paragraph.Header;
      for (size_t i = 0; i < c.Photos[p]; ++i) {
        const std::string name = std::to_string(p) + "-" + std::to_string(i) + ".jpg";
        paragraph.Files.push_back({"/card/DCIM/" + name, p == 1 ? "Input/output error" : ""});
        if (i < c.Named[p]) {
          text += "\n" + name + (p == 1 ? ": Input/output error." : "");
        }
      }
      if (c.Named[p] > 0 && c.Named[p] < c.Photos[p]) {
        text += "\nand " + std::to_string(c.Photos[p] - c.Named[p]) + " more.";
      }
      expected += (expected.empty() ? "" : "\n\n") + text;
      paragraphs.push_back(std::move(paragraph));
    }
    EXPECT_EQ(FailureParagraphsMessage(paragraphs), expected);
  }
  // Grouped by reason, the same count holds.
  std::vector<TFileFailure> failures;
  for (int i = 0; i < 60; ++i) {
    failures.push_back({"/x/" + std::to_string(i) + ".jpg", i % 3 == 0   ? "Permission denied"
                                                            : i % 3 == 1 ? "Read-only file system"
                                                                         : "Input/output error"});
  }
  std::string named;
  for (int i = 0; i < 15; ++i) {
    named += "\n" + std::to_string(3 * i) + ".jpg";
  }
  EXPECT_EQ(FailuresByReasonMessage(failures, NotDeleted),
            "20 photos were not deleted: Permission denied." + named +
                "\nand 5 more.\n\n"
                "20 photos were not deleted: Read-only file system.\n\n"
                "20 photos were not deleted: Input/output error.");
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

// What a sweep found, told by what became of each: back (under a name beside its own where that was
// taken), back and then imported (named as it came back, with the name it was imported as and, where its
// own was taken, that name), or still hidden; a paragraph each, counted in its header.
TEST(FileFailures, FoundSetAsideToldByWhatBecameOfEach) {
  const std::vector<platform::TSetAsideFound> found = {
      {"/c/a.jpg", {}, 0, "/dl/a.jpg"},
      {"/c/b.jpg", {}, 0, {}},
      {"/c/c.jpg", "/c/c (2).jpg", 0, "/dl/c (3).jpg"},
      {"/c/d.jpg", "/c/.vx-aside.d.jpg.tmp", EROFS, {}},
      {"/c/e.jpg", "/c/e (2).jpg", 0, {}},
  };
  EXPECT_EQ(
      FoundSetAsideMessage(found),
      "2 files that a stopped move or import had set aside in a photo's folder are back in it.\n"
      "b.jpg\n"
      "e.jpg: its name was taken, so it was given the name \"e (2).jpg\".\n\n"
      "2 files that a stopped move or import had set aside in a photo's folder came back and were then "
      "imported.\n"
      "a.jpg: imported as \"a.jpg\".\n"
      "c (2).jpg: imported as \"c (3).jpg\"; its name \"c.jpg\" was taken, so it came back under this "
      "one.\n\n"
      "1 file that a stopped move or import had set aside in a photo's folder could not be put back; it "
      "stays there under a hidden name.\n"
      "d.jpg: Read-only file system; its hidden name is \".vx-aside.d.jpg.tmp\".");
  EXPECT_EQ(FoundSetAsideMessage({found[0]}),
            "1 file that a stopped move or import had set aside in a photo's folder came back and was then "
            "imported.\n"
            "a.jpg: imported as \"a.jpg\".");
  EXPECT_EQ(FoundSetAsideMessage({}), "");
}

}  // namespace
}  // namespace vx
