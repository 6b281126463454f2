// Processor counts from the scheduler and /sys topology, memory from sysinfo() and cgroups.
#include "platform/SystemInfo.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace vx::platform {

namespace {

// Zero means no override. The setters store value_or(0), so setting 0 acts as a reset.
std::atomic<int> gProcessorOverride{0};
std::atomic<int> gCoreOverride{0};
std::atomic<uint64_t> gMemoryOverride{0};

// Returns false when the file cannot be opened or has no first line.
bool ReadFirstLine(const char* path, std::string& line) {
  std::ifstream in(path);
  return static_cast<bool>(std::getline(in, line));
}

// The cgroup memory limit, or 0 when there is none (v2 "max", v1's huge sentinel).
uint64_t CgroupMemoryLimit() {
  std::string line;
  // The cgroup v2 file is tried first; the v1 file is read only when v2 cannot be. Both paths are
  // at the cgroup mount root.
  if (ReadFirstLine("/sys/fs/cgroup/memory.max", line) ||
      ReadFirstLine("/sys/fs/cgroup/memory/memory.limit_in_bytes", line)) {
    if (line == "max") {
      return 0;
    }
    try {
      uint64_t v = std::stoull(line);
      // Any value of 2^60 bytes or more counts as no limit. Text that stoull cannot parse, caught
      // below, also gives 0.
      return v >= (uint64_t{1} << 60) ? 0 : v;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

int ProcessorCount() {
  if (int o = gProcessorOverride.load()) {
    return o;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // Only processors in this process's affinity mask are counted. If the call fails (for example,
  // on a machine with more CPUs than CPU_SETSIZE) or counts none, hardware_concurrency is used
  // instead, and 1 if that is 0 too.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) {
      return n;
    }
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int PhysicalCoreCount() {
  if (int o = gCoreOverride.load()) {
    return o;
  }
  // Hyper-threads of one core share a (package, core) pair, so the set counts each core once. For
  // example, 4 cores × 2 threads gives 8 processors but 4 pairs.
  std::set<std::pair<std::string, std::string>> cores;
  // Only the processors this process may run on count: a pinned process has no use for the others.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  bool haveAffinity = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  long cpus = sysconf(_SC_NPROCESSORS_CONF);
  for (long cpu = 0; cpu < cpus; ++cpu) {
    // CPU_ISSET may not be asked beyond CPU_SETSIZE, so the bound is tested first. When the mask
    // is unknown, every configured processor counts.
    if (haveAffinity && (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))) {
      continue;
    }
    std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string pkg, core;
    if (!ReadFirstLine((base + "physical_package_id").c_str(), pkg) ||
        !ReadFirstLine((base + "core_id").c_str(), core)) {
      // Processors with no readable topology, such as offline ones, are left out.
      continue;
    }
    cores.emplace(pkg, core);
  }
  int n = static_cast<int>(cores.size());
  int logical = ProcessorCount();
  // If no topology was read, or there are more cores than usable processors, the logical count is
  // used. That count also takes any processor override.
  if (n <= 0 || n > logical) {
    n = logical;
  }
  return n > 0 ? n : 1;
}

namespace {

uint64_t MachineMemory() {
  struct sysinfo info {};
  uint64_t total = 0;
  if (sysinfo(&info) == 0) {
    // totalram is given in mem_unit units, so it is multiplied out to get bytes.
    total = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  }
  uint64_t limit = CgroupMemoryLimit();
  // The smaller of machine and cgroup limit wins. If sysinfo failed, the limit stands alone.
  if (limit != 0 && (total == 0 || limit < total)) {
    total = limit;
  }
  return total;
}

}  // namespace

uint64_t TotalPhysicalMemory() {
  if (uint64_t o = gMemoryOverride.load()) {
    return o;
  }
  // Asked on every image allocation: read the machine once.
  static const uint64_t machine = MachineMemory();
  return machine;
}

void SetProcessorCountForTests(std::optional<int> count) {
  gProcessorOverride = count.value_or(0);
}
void SetPhysicalCoreCountForTests(std::optional<int> count) {
  gCoreOverride = count.value_or(0);
}
void SetTotalPhysicalMemoryForTests(std::optional<uint64_t> bytes) {
  gMemoryOverride = bytes.value_or(0);
}

}  // namespace vx::platform
