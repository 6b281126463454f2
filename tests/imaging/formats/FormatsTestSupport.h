// Helpers of the format tests: byte patterns, whole-file bytes and child processes with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "tests/support/CpuBound.h"

namespace vxtest {

// Registering a codec changes the whole process: the codec table, and the LZW routines that new
// parameters take by default. A test that registers codecs holds one of these, which empties the table
// and puts the routines back when it goes, so the tests after it meet the process as it started.
class CodecsRestored {
 public:
  CodecsRestored()
      : gifDecode_(vx::GetGlobalSettings().DefGIF_LZWDECOMPFUNC()),
        gifEncode_(vx::GetGlobalSettings().DefGIF_LZWCOMPFUNC()),
        tiffDecode_(vx::GetGlobalSettings().DefTIFF_LZWDECOMPFUNC()),
        tiffEncode_(vx::GetGlobalSettings().DefTIFF_LZWCOMPFUNC()) {}
  ~CodecsRestored() {
    vx::ClearFormatCodecsForTests();
    vx::TVxGlobalSettings& global = vx::GetGlobalSettings();
    global.SetDefGIF_LZWDECOMPFUNC(gifDecode_);
    global.SetDefGIF_LZWCOMPFUNC(gifEncode_);
    global.SetDefTIFF_LZWDECOMPFUNC(tiffDecode_);
    global.SetDefTIFF_LZWCOMPFUNC(tiffEncode_);
  }
  CodecsRestored(const CodecsRestored&) = delete;
  CodecsRestored& operator=(const CodecsRestored&) = delete;

 private:
  vx::TGIFLZWDecompFunc gifDecode_;
  vx::TGIFLZWCompFunc gifEncode_;
  vx::TTIFFLZWDecompFunc tiffDecode_;
  vx::TTIFFLZWCompFunc tiffEncode_;
};

// Bytes that differ from their neighbours, so a misplaced copy shows.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A memory view that claims more bytes than it holds, as a file shrinking under a reader would.
class ClaimingStream : public vx::TVxMemStream {
 public:
  ClaimingStream(const void* p, int64_t real, int64_t claimed) : TVxMemStream(p, real), fClaimed(claimed) {}
  int64_t Size() override { return fClaimed; }

 private:
  int64_t fClaimed;
};

// A memory stream that takes only Room bytes in all, as a full disk would.
class FullStream : public vx::TMemoryStream {
 public:
  explicit FullStream(int64_t room) : fRoom(room) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    return TMemoryStream::Write(Buffer, std::clamp<int64_t>(fRoom - Size(), 0, Count));
  }

 private:
  int64_t fRoom;
};

#if defined(__SANITIZE_THREAD__)
#define VX_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TEST_UNDER_TSAN 1
#endif
#endif

// Runs Body in a forked child and gives its exit code; -1 when it had to be stopped (it spent its Deadline
// of processor time, or sat blocked past the wall backstop), -2 when it died otherwise. The deadline counts
// the child's own processor time, so a machine busy with other work does not stop a correct read.
inline int RunInChild(const std::function<int()>& Body,
                      std::chrono::seconds Deadline = std::chrono::seconds(10)) {
#ifdef VX_TEST_UNDER_TSAN
  // The deadline only catches a read that runs away; the thread sanitizer makes every read several
  // times slower.
  Deadline *= 5;
#endif
  pid_t pid = fork();
  if (pid < 0) {
    return -3;
  }
  if (pid == 0) {
    // Its own cap holds even while this process is starved of the processor and cannot look.
    CapChildCpu(Deadline + std::chrono::seconds(2));
    _exit(Body());
  }
  const ChildEnd end = WaitChildBounded(pid, Deadline);
  if (end.OverBound) {
    return -1;
  }
  return WIFEXITED(end.Status) ? WEXITSTATUS(end.Status) : -2;
}

// Sets the per-image pixel limit for a scope and puts the one before back, also when an assertion
// leaves the test early: the limit is process-wide, and a test that left it lowered would refuse the
// large images of every test after it.
class PixelLimitForScope {
 public:
  explicit PixelLimitForScope(uint64_t Pixels) : before_(vx::MaxImagePixels()) {
    vx::SetMaxImagePixels(Pixels);
  }
  ~PixelLimitForScope() { vx::SetMaxImagePixels(before_); }
  PixelLimitForScope(const PixelLimitForScope&) = delete;
  PixelLimitForScope& operator=(const PixelLimitForScope&) = delete;

 private:
  uint64_t before_;
};

// What a forked child costs: its exit code (-1 when it did not exit normally), the peak resident memory
// it added to the pages it shared with this process at the fork, and the processor time it spent, also
// when it had to be stopped.
struct ChildCost {
  int exitCode = -1;
  long grownKiB = 0;
  double cpuSeconds = 0;
  // It spent its Cpu (here or at its own cap) or sat past the wall backstop; Why says which.
  bool overBound = false;
  std::string why;
};

// Runs Body in a forked child and measures it; Body is handed the address space this process had at
// the fork, in bytes, so that it can set a limit above it. The child is stopped once it has spent Cpu of
// processor time.
inline ChildCost MeasureChild(const std::function<int(uint64_t AddressSpace)>& Body,
                              std::chrono::seconds Cpu = kChildCpu) {
  const long page = sysconf(_SC_PAGESIZE);
  long sizePages = 0;
  long residentPages = 0;
  {
    std::ifstream statm("/proc/self/statm");
    statm >> sizePages >> residentPages;
  }
  ChildCost cost;
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own cap holds even while this process is starved of the processor and cannot look.
    CapChildCpu(Cpu + std::chrono::seconds(2));
    _exit(Body(static_cast<uint64_t>(sizePages) * static_cast<uint64_t>(page)));
  }
  if (pid < 0) {
    return cost;
  }
  const ChildEnd end = WaitChildBounded(pid, Cpu);
  if (!end.Reaped) {
    return cost;
  }
  cost.cpuSeconds = end.CpuSeconds;
  cost.grownKiB = end.Usage.ru_maxrss - residentPages * (page / 1024);
  cost.overBound = end.OverBound;
  cost.why = end.Why;
  if (WIFEXITED(end.Status)) {
    cost.exitCode = WEXITSTATUS(end.Status);
  }
  return cost;
}

// One line of a hostile-fixture listing ("name read|refuse what it exercises"), as the fixture scripts
// write them.
struct HostileCase {
  std::string name;
  bool read = false;
  std::string line;
};
inline std::vector<HostileCase> ReadHostileListing(const std::filesystem::path& Listing) {
  std::vector<HostileCase> cases;
  std::ifstream in(Listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    HostileCase c;
    std::string expect;
    fields >> c.name >> expect;
    c.read = expect == "read";
    c.line = line;
    cases.push_back(c);
  }
  return cases;
}

}  // namespace vxtest
