// tiffdump's view of a TIFF file: the entries of each directory in file order, values as it prints them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"

namespace vxtest {

// One entry as tiffdump prints it: tag and type numbers, the count, and the raw text between the
// angle brackets.
struct DumpedTag {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  std::string Values;
};

inline std::vector<std::vector<DumpedTag>> TiffDump(const std::filesystem::path& file) {
  std::string out;
  // EXPECT_EQ does not stop the test, so a failing run still parses whatever output it gave.
  EXPECT_EQ(RunTool({"/usr/bin/tiffdump", file.string()}, &out), 0);
  std::vector<std::vector<DumpedTag>> dirs;
  const std::regex dirLine(R"(^Directory \d+: offset)");
  // Captures the tag number, the type number after the type name, the count, and the bracketed
  // values.
  const std::regex tagLine(R"(^.*\((\d+)\) [A-Z0-9]+ \((\d+)\) (\d+)<(.*)>$)");
  std::istringstream lines(out);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, dirLine)) {
      // Each directory header opens a new list, and tag lines before any header are skipped.
      dirs.emplace_back();
    } else if (!dirs.empty() && std::regex_match(line, m, tagLine)) {
      dirs.back().push_back({static_cast<uint16_t>(std::stoul(m[1])), static_cast<uint16_t>(std::stoul(m[2])),
                             static_cast<uint32_t>(std::stoul(m[3])), m[4]});
    }
  }
  return dirs;
}

}  // namespace vxtest
