// Processor and memory facts of this machine, each overridable by tests.
#pragma once

#include <cstdint>
#include <optional>

namespace vx::platform {

// Logical processors the process may run on (at least 1).
int ProcessorCount();

// Physical processor cores (at least 1); hyper-threads of one core count once.
int PhysicalCoreCount();

// Total physical memory in bytes, capped by the cgroup memory limit when one is set.
uint64_t TotalPhysicalMemory();

// Test hooks: a set value replaces the machine's own until it is reset with std::nullopt.
void SetProcessorCountForTests(std::optional<int> count);
void SetPhysicalCoreCountForTests(std::optional<int> count);
void SetTotalPhysicalMemoryForTests(std::optional<uint64_t> bytes);

}  // namespace vx::platform
