// Helpers of the batch save tests: camera-like fixtures, tool runs, and an engine that reports into a
// headless frame (the progress protocol without widgets) on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core/OptionsUnit.h"
#include "app/core/ProgressProtocol.h"
#include "export/MemoryBudget.h"
#include "export/SaveEngine.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/SystemInfo.h"
#include "platform/WorkerThread.h"
#include "tests/support/FreeOptionsAtEnd.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {

namespace fs = std::filesystem;

// Runs Args (no shell); exit status, stdout into Output.
inline int RunArgs(const std::vector<std::string>& Args, std::string* Output = nullptr) {
  return vxtest::RunTool(Args, Output);
}

inline void MakeCameraJpeg(const fs::path& Out, int Width, int Height, int Orientation = 1, int Seed = 1) {
  const fs::path script = SourceDir() / "tests/fixtures/export/make-camera-jpeg.sh";
  ASSERT_EQ(RunArgs({"/bin/sh", script.string(), Out.string(), std::to_string(Width), std::to_string(Height),
                     std::to_string(Orientation), std::to_string(Seed)}),
            0)
      << Out;
}

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) {
    c = static_cast<char>(rng());
  }
  return s;
}

// A camera JPEG with 90 KB after its end marker, as a phone stores a motion photo's video.
inline std::string MakeMotionPhoto(const fs::path& File, const fs::path& TailFile) {
  MakeCameraJpeg(File, 900, 700, 1, 7);
  const std::string tail =
      "\0\0\0\x18"
      "ftypmp42" +
      RandomBytes(90 * 1024, 5);
  WriteFile(TailFile, tail);
  std::ofstream(File, std::ios::binary | std::ios::app) << tail;
  return tail;
}

// The file ends with the tail byte for byte (cmp from the tail's start), and what comes before it is
// a whole JPEG that djpeg decodes.
inline void ExpectPictureThenTail(const fs::path& File, const fs::path& TailFile) {
  const uintmax_t size = fs::file_size(File);
  const uintmax_t tail = fs::file_size(TailFile);
  ASSERT_GT(size, tail);
  const std::string skip = "--ignore-initial=" + std::to_string(size - tail) + ":0";
  EXPECT_EQ(RunArgs({"/usr/bin/cmp", skip, File.string(), TailFile.string()}), 0) << "the tail was not kept";
  const std::string all = ReadFile(File);
  const fs::path picture = File.parent_path() / "picture-part.jpg";
  WriteFile(picture, all.substr(0, size - tail));
  EXPECT_EQ(all.substr(size - tail - 2, 2), "\xFF\xD9") << "the picture does not end right before the tail";
  EXPECT_EQ(RunArgs({"/usr/bin/djpeg", "-pnm", "-outfile", "/dev/null", picture.string()}), 0);
  fs::remove(picture);
}

// What one exiftool run (it starts slowly) over Files printed of each, keyed by its path as given: the run
// heads each file's part with "======== PATH" where it reads several.
inline std::map<std::string, std::string> ExiftoolPerFile(std::vector<std::string> Args,
                                                          const std::vector<fs::path>& Files) {
  for (const fs::path& f : Files) {
    Args.push_back(f.string());
  }
  std::string out;
  RunArgs(Args, &out);
  std::map<std::string, std::string> parts;
  if (Files.size() == 1) {
    parts[Files.front().string()] = out;
    return parts;
  }
  std::string* part = nullptr;
  for (size_t start = 0; start < out.size();) {
    const size_t end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    if (line.rfind("======== ", 0) == 0) {
      part = &parts[line.substr(9)];
    } else if (part != nullptr) {
      *part += line + "\n";
    }
    start = end + 1;
  }
  return parts;
}

// exiftool's numeric values of the tags asked for (More) of each of Files, from one run, keyed by path, each
// keyed "Group1:Tag"; a tag given more than once keeps every value, one per line.
inline std::map<std::string, std::map<std::string, std::string>> ExifTagsOfEach(
    const std::vector<fs::path>& Files, std::vector<std::string> More = {}) {
  std::vector<std::string> args{"/usr/bin/exiftool", "-n", "-args", "-a", "-G1"};
  args.insert(args.end(), More.begin(), More.end());
  std::map<std::string, std::map<std::string, std::string>> all;
  for (const auto& [file, out] : ExiftoolPerFile(args, Files)) {
    std::map<std::string, std::string>& tags = all[file];
    for (size_t start = 0; start < out.size();) {
      const size_t end = std::min(out.find('\n', start), out.size());
      const std::string line = out.substr(start, end - start);
      const size_t eq = line.find('=');
      if (line.size() > 1 && line[0] == '-' && eq != std::string::npos) {
        std::string& value = tags[line.substr(1, eq - 1)];
        value += (value.empty() ? "" : "\n") + line.substr(eq + 1);
      }
      start = end + 1;
    }
  }
  return all;
}

// The same of one file.
inline std::map<std::string, std::string> ExifTags(const fs::path& File, std::vector<std::string> More = {}) {
  return ExifTagsOfEach({File}, std::move(More))[File.string()];
}

// "FORMAT WIDTH HEIGHT QUALITY" as identify reads the file.
inline std::string Identify(const fs::path& File) {
  std::string out;
  RunArgs({"/usr/bin/identify", "-format", "%m %w %h %Q", File.string()}, &out);
  return out;
}

// Files of a folder by name, hidden ones too.
inline std::vector<std::string> FolderNames(const fs::path& Dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The engine with a headless frame: the progress protocol records what the panel would show, and the
// threads' blocking calls wait for Pump on the test's thread.
class SaveHarness {
 public:
  explicit SaveHarness(vx::TMemoryBudget* Budget = nullptr) {
    vx::RegisterDefaultFileFormats();
    vx::RegisterBuiltInFormatCodecs();
    engine = vx::TSaveEngine::CreateForTests(owner, Budget);
    engine->SetHandles(&frame);
    // The value each report carried (the gauge itself never shows a full bar).
    frame.SetDisplayHandler([this](const vx::TProgressDisplay& d) {
      if (d.PanelVisible) {
        gauges.push_back(frame.Progress()->load());
      }
    });
    frame.SetEndHandler([this](vx::TProgressType type, bool cancelled) {
      ++ends;
      endType = type;
      endCancelled = cancelled;
      threadsRunningAtEnd = engine->Running();
    });
    engine->SetOnBatchEnded([this](const vx::TSaveBatchResult& r) { results.push_back(r); });
  }

  vx::TOptions& Options() { return vx::TOptions::GetOptions(); }

  // Pumps the threads' calls until the batch and its posted end have gone through.
  void RunToEnd() {
    // Napping, not spinning: the batch's own threads are what a bound on processor time should count.
    while (engine->Running()) {
      owner.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    owner.Pump();
  }

  TempHome home;
  // After the engine and its threads are gone, before HOME is.
  FreeOptionsAtEnd options;
  vx::platform::PumpedDispatcher owner;
  vx::TProgressProtocol frame;
  std::unique_ptr<vx::TSaveEngine> engine;
  std::vector<int> gauges;
  std::vector<vx::TSaveBatchResult> results;
  int ends = 0;
  vx::TProgressType endType = vx::ptNone;
  bool endCancelled = false;
  bool threadsRunningAtEnd = false;
};

}  // namespace vxtest
