// Fuzzes the settings-file reader: the file is the user's, and other programs and editors write it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/IniFile.h"

namespace {

std::string gFolder;

// One private file, rewritten for every input, so that the reader runs as it does on a real file.
std::string InputPath() {
  if (gFolder.empty()) {
    char dir[] = "/tmp/vx-fuzz-ini-XXXXXX";
    if (!mkdtemp(dir)) {
      return {};
    }
    gFolder = dir;
    atexit([] {
      unlink((gFolder + "/Options.ini").c_str());
      rmdir(gFolder.c_str());
    });
  }
  return gFolder + "/Options.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = InputPath();
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  if (!f) {
    return 0;
  }
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  const vx::platform::IniFile ini(path);
  // Every name the reader reports is found again by the lookups.
  for (const std::string& section : ini.ReadSections()) {
    if (!ini.SectionExists(section)) {
      abort();
    }
    for (const std::string& key : ini.ReadSection(section)) {
      if (!ini.ValueExists(section, key)) {
        abort();
      }
      ini.ReadInteger(section, key, 0);
      ini.ReadBool(section, key, false);
      ini.ReadFloat(section, key, 0);
    }
  }
  return 0;
}
