// JPEG marker list: the write order (codes, ICC chunk sequence, EXIF first), payload limits, XMP payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "imaging/formats/metadata/MarkerList.h"

namespace vxtest {
namespace {

using namespace vx;

// These are the standard JPEG marker codes for APP0, APP1, APP2, APP13 and the comment segment.
constexpr uint8_t APP0 = 0xE0, APP1 = 0xE1, APP2 = 0xE2, APP13 = 0xED, COM = 0xFE;

std::string Exif(const std::string& tail = "") {
  // The length is given explicitly because the literal holds NUL bytes, and the pointer-only
  // constructor would stop at the first one.
  return std::string("Exif\0\0", 6) + tail;
}
std::string Xmp(const std::string& packet = "<x/>") {
  return std::string(kXMPSignature) + packet;
}
std::string Icc(int seq, int count, const std::string& tail = "profile") {
  // An ICC chunk is the 12-byte signature followed by one byte for the sequence number and one for
  // the chunk count.
  return std::string("ICC_PROFILE\0", 12) + static_cast<char>(seq) + static_cast<char>(count) + tail;
}

void Add(TVxMarkerList& l, uint8_t code, const std::string& payload) {
  ASSERT_GE(l.AddMarker(code, reinterpret_cast<const uint8_t*>(payload.data()), payload.size()), 0);
}

// "code:payload" of every marker, in list order.
std::vector<std::string> Listing(const TVxMarkerList& l) {
  // Codes are printed in decimal, so a comment appears as "254:first comment".
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) {
    out.push_back(std::to_string(l.GetMarkerType(i)) + ":" +
                  std::string(reinterpret_cast<const char*>(l.GetMarkerData(i)), l.GetMarkerLength(i)));
  }
  return out;
}

std::string Entry(uint8_t code, const std::string& payload) {
  return std::to_string(code) + ":" + payload;
}

TEST(MarkerList, SortsIntoTheOrderOfWriting) {
  TVxMarkerList l;
  Add(l, COM, "first comment");
  Add(l, APP1, Xmp());
  Add(l, APP0, "JFXX");
  Add(l, APP1, Exif());
  Add(l, APP2, Icc(2, 2));
  Add(l, APP2, Icc(1, 2));
  Add(l, COM, "second comment");
  l.Sort();
  // The expected order puts codes in ascending order and EXIF before XMP within APP1. ICC chunks
  // follow their sequence numbers, and comments keep the order they were added.
  EXPECT_EQ(Listing(l),
            (std::vector<std::string>{Entry(APP0, "JFXX"), Entry(APP1, Exif()), Entry(APP1, Xmp()),
                                      Entry(APP2, Icc(1, 2)), Entry(APP2, Icc(2, 2)),
                                      Entry(COM, "first comment"), Entry(COM, "second comment")}));
}

// ICC chunks take the places the chunks held; a non-ICC APP2 between them stays where it was.
TEST(MarkerList, IccChunksOrderedWithinTheirPlaces) {
  TVxMarkerList l;
  Add(l, APP2, Icc(3, 3));
  Add(l, APP2, "FPXR a");
  Add(l, APP2, Icc(1, 3));
  Add(l, APP2, "FPXR b");
  Add(l, APP2, Icc(2, 3));
  // The 13 bytes hold the signature and a sequence byte but no count byte.
  Add(l, APP2, std::string("ICC_PROFILE\0\x01", 13));  // too short to be a chunk
  l.Sort();
  // The chunks fill indexes 0, 2 and 4 in sequence order 1, 2, 3, while both FPXR markers stay at
  // indexes 1 and 3.
  EXPECT_EQ(Listing(l),
            (std::vector<std::string>{Entry(APP2, Icc(1, 3)), Entry(APP2, "FPXR a"), Entry(APP2, Icc(2, 3)),
                                      Entry(APP2, "FPXR b"), Entry(APP2, Icc(3, 3)),
                                      Entry(APP2, std::string("ICC_PROFILE\0\x01", 13))}));
}

// The EXIF marker is swapped to the place of the first APP1, so the others trade places with it.
TEST(MarkerList, ExifSwappedToTheFirstApp1) {
  TVxMarkerList l;
  Add(l, APP1, Xmp("1"));
  Add(l, APP1, "other");
  Add(l, APP1, Exif());
  Add(l, APP1, "Exif");  // not zero-terminated within the payload: not EXIF
  l.Sort();
  // Indexes 0 and 2 trade places, and "other" and the 4-byte "Exif" stay where they were.
  EXPECT_EQ(Listing(l), (std::vector<std::string>{Entry(APP1, Exif()), Entry(APP1, "other"),
                                                  Entry(APP1, Xmp("1")), Entry(APP1, "Exif")}));
}

// Lists of every mixture (a comparison that is not a strict ordering would be undefined behaviour in a
// sort): the result is a permutation, codes ascend, ICC sequences ascend, comments keep their order and a
// single EXIF marker leads the APP1 markers. Sorting again changes nothing.
TEST(MarkerList, SortOfMixedListsKeepsItsPromises) {
  // A fixed seed and linear congruential step make all 300 lists the same on every run. The shift
  // drops the weak low bits.
  uint32_t x = 99;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  for (int round = 0; round < 300; ++round) {
    TVxMarkerList l;
    int n = static_cast<int>(next() % 40);
    bool exif = false;
    for (int i = 0; i < n; ++i) {
      switch (next() % 7) {
        case 0:
          // Sequence numbers 0 to 4 may repeat within one list, and the index in the tail keeps
          // the payloads distinct.
          Add(l, APP2, Icc(static_cast<int>(next() % 5), 4, std::to_string(i)));
          break;
        case 1:
          Add(l, APP2, "FPXR" + std::to_string(i));
          break;
        case 2:
          // At most one EXIF marker is added, since only a single one is promised to lead.
          if (!exif) {
            Add(l, APP1, Exif(std::to_string(i)));
            exif = true;
          }
          break;
        case 3:
          Add(l, APP1, Xmp(std::to_string(i)));
          break;
        case 4:
          Add(l, COM, "c" + std::to_string(i));
          break;
        default:
          // Any code from 0xE0 to 0xEF can appear here, including APP1 and APP2 markers with a
          // plain "m" payload.
          Add(l, static_cast<uint8_t>(0xE0 + next() % 16), "m" + std::to_string(i));
          break;
      }
    }
    std::vector<std::string> before = Listing(l);
    l.Sort();
    std::vector<std::string> after = Listing(l);
    ASSERT_TRUE(std::is_permutation(before.begin(), before.end(), after.begin(), after.end()));
    std::vector<std::string> comments;
    std::vector<int> sequences;
    for (int i = 0; i < l.Count(); ++i) {
      if (i > 0) {
        ASSERT_LE(l.GetMarkerType(i - 1), l.GetMarkerType(i));
      }
      std::string p(reinterpret_cast<const char*>(l.GetMarkerData(i)), l.GetMarkerLength(i));
      if (l.GetMarkerType(i) == COM) {
        comments.push_back(p);
      }
      if (l.GetMarkerType(i) == APP2 && p.starts_with(std::string("ICC_PROFILE\0", 12))) {
        // Byte 12 is the chunk's sequence number.
        sequences.push_back(p[12]);
      }
    }
    ASSERT_TRUE(std::is_sorted(sequences.begin(), sequences.end()));
    std::vector<std::string> fileComments;
    for (const auto& e : before) {
      if (e.starts_with(std::to_string(COM) + ":")) {
        // substr(4) strips the "254:" prefix of a comment entry.
        fileComments.push_back(e.substr(4));
      }
    }
    ASSERT_EQ(comments, fileComments);
    if (exif) {
      // Only the EXIF payload starts with 'E', because XMP starts with 'h' and the other APP1
      // payloads start with 'm'.
      ASSERT_EQ(l.GetMarkerData(l.IndexOf(APP1))[0], 'E');
    }
    l.Sort();
    // A second sort must leave the list exactly as the first sort did.
    ASSERT_EQ(Listing(l), after);
  }
}

TEST(MarkerList, PayloadsThatDoNotFitASegmentAreRefused) {
  TVxMarkerList l;
  std::vector<uint8_t> big(65534, 7);
  // A segment's 16-bit length includes its own 2 bytes, so 65535 - 2 = 65533 is the largest
  // payload accepted.
  EXPECT_EQ(l.AddMarker(COM, big.data(), big.size()), -1);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.AddMarker(COM, big.data(), 65533), 0);
  EXPECT_EQ(l.GetMarkerLength(0), 65533);
  // A refused SetMarker leaves both the code and the payload as they were.
  EXPECT_FALSE(l.SetMarker(0, APP1, big.data(), big.size()));
  EXPECT_EQ(l.GetMarkerType(0), COM);
  EXPECT_TRUE(l.SetMarker(0, APP1, big.data(), 3));
  EXPECT_EQ(l.GetMarkerLength(0), 3);

  std::vector<uint8_t> data;
  // With the 29-byte signature, a 65504-byte packet makes exactly 65533 bytes, so 65505 bytes is
  // one too many.
  EXPECT_FALSE(BuildXMPMarker(std::string(65505, 'x'), data));
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(BuildXMPMarker(std::string(65504, 'x'), data));
  EXPECT_EQ(data.size(), 65533u);
  // The list still holds the comment added above, so the new marker gets index 1.
  EXPECT_EQ(l.AddMarker(APP1, data.data(), data.size()), 1);
}

TEST(MarkerList, XmpPayloads) {
  std::vector<uint8_t> data;
  ASSERT_TRUE(BuildXMPMarker("<x:xmpmeta/>", data));
  ASSERT_EQ(data.size(), 29u + 12u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 29), std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  const uint8_t* packet = IsXMPMarker(data.data(), data.size());
  ASSERT_EQ(packet, data.data() + 29);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet), 12), "<x:xmpmeta/>");
  EXPECT_EQ(IsXMPMarker(data.data(), 29), nullptr);  // 30 bytes at least
  std::string extension = "http://ns.adobe.com/xmp/extension/" + std::string(10, '\0');
  // The extended-XMP signature is not taken as a standard XMP payload.
  EXPECT_EQ(IsXMPMarker(reinterpret_cast<const uint8_t*>(extension.data()), extension.size()), nullptr);
  // A null pointer is refused even when a length is given.
  EXPECT_EQ(IsXMPMarker(nullptr, 100), nullptr);
}

TEST(MarkerList, EditingAndIndexesOutsideTheList) {
  TVxMarkerList l;
  Add(l, APP13, "a");
  Add(l, COM, "b");
  Add(l, APP13, "c");
  EXPECT_EQ(l.IndexOf(COM), 1);
  EXPECT_EQ(l.IndexOf(APP2), -1);
  // Indexes outside the list give 0, null or false, and deleting at such an index changes nothing.
  EXPECT_EQ(l.GetMarkerType(3), 0);
  EXPECT_EQ(l.GetMarkerData(-1), nullptr);
  EXPECT_EQ(l.GetMarkerLength(99), 0);
  EXPECT_FALSE(l.SetMarker(3, COM, nullptr, 0));
  l.DeleteMarker(7);
  EXPECT_EQ(l.Count(), 3);

  TVxMarkerList copy;
  copy.Assign(&l);
  // Assign(nullptr) keeps the copy's three markers, as the listing below shows.
  copy.Assign(nullptr);
  // Deleting every APP13 marker in l leaves the copy untouched, because the copy holds its own
  // markers.
  l.DeleteMarkerInstances(APP13);
  EXPECT_EQ(Listing(l), (std::vector<std::string>{Entry(COM, "b")}));
  EXPECT_EQ(Listing(copy), (std::vector<std::string>{Entry(APP13, "a"), Entry(COM, "b"), Entry(APP13, "c")}));
  copy.DeleteMarker(0);
  EXPECT_EQ(copy.Count(), 2);
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
}

}  // namespace
}  // namespace vxtest
