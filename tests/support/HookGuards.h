// The platform's test hooks that change what the whole process does, each set by a guard for its lifetime
// and off again when it goes: a failed assertion that leaves a test early cannot leave one on for the next.
// (RefusedNaming and FlushWatch are guards of the same kind.)
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

#include "platform/Camera.h"
#include "platform/FileCopy.h"
#include "platform/FileMove.h"
#include "platform/IniFile.h"
#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"

namespace vxtest {

// Our temporary files start in the named form, as on a file system without nameless files (On false
// leaves them as the system gives them).
class NamedTemporaries {
 public:
  explicit NamedTemporaries(bool On = true) { vx::platform::ForceNamedTemporariesForTests(On); }
  ~NamedTemporaries() { vx::platform::ForceNamedTemporariesForTests(false); }
  NamedTemporaries(const NamedTemporaries&) = delete;
  NamedTemporaries& operator=(const NamedTemporaries&) = delete;
};

// Every move takes the copy path, as between two file systems (On false leaves moves as they are).
class CrossDeviceMoves {
 public:
  explicit CrossDeviceMoves(bool On = true) { vx::platform::ForceCrossDeviceMovesForTests(On); }
  ~CrossDeviceMoves() { vx::platform::ForceCrossDeviceMovesForTests(false); }
  CrossDeviceMoves(const CrossDeviceMoves&) = delete;
  CrossDeviceMoves& operator=(const CrossDeviceMoves&) = delete;
};

// Every rename that never replaces is refused as unknown, as on a file system (or kernel) without it.
class NoReplaceFlagRefused {
 public:
  NoReplaceFlagRefused() { vx::platform::RefuseNoReplaceFlagForTests(true); }
  ~NoReplaceFlagRefused() { vx::platform::RefuseNoReplaceFlagForTests(false); }
  NoReplaceFlagRefused(const NoReplaceFlagRefused&) = delete;
  NoReplaceFlagRefused& operator=(const NoReplaceFlagRefused&) = delete;
};

// Folders served by the camera library's Directory Browse driver are taken as cameras of their own.
class PlainCameras {
 public:
  PlainCameras() { vx::platform::TreatServedFoldersAsCamerasForTests(true); }
  ~PlainCameras() { vx::platform::TreatServedFoldersAsCamerasForTests(false); }
  PlainCameras(const PlainCameras&) = delete;
  PlainCameras& operator=(const PlainCameras&) = delete;
};

// A settings save waits Timeout for another process's save to end (zero: as long as the programs wait).
class SaveLockTimeout {
 public:
  explicit SaveLockTimeout(std::chrono::milliseconds Timeout) {
    vx::platform::IniFile::SetSaveLockTimeoutForTests(Timeout);
  }
  ~SaveLockTimeout() { vx::platform::IniFile::SetSaveLockTimeoutForTests(std::chrono::milliseconds(0)); }
  SaveLockTimeout(const SaveLockTimeout&) = delete;
  SaveLockTimeout& operator=(const SaveLockTimeout&) = delete;
};

// Hook sees (and may change) what the copy layer reads; see SetReadHookForTests.
class ReadHook {
 public:
  explicit ReadHook(vx::platform::TReadHook Hook) { vx::platform::SetReadHookForTests(std::move(Hook)); }
  ~ReadHook() { vx::platform::SetReadHookForTests({}); }
  ReadHook(const ReadHook&) = delete;
  ReadHook& operator=(const ReadHook&) = delete;
};

// Hook is called at each step of every removal of a source; see SetRemovalHookForTests.
class RemovalHook {
 public:
  explicit RemovalHook(std::function<void(vx::platform::TRemovalStep, const std::filesystem::path& Path,
                                          const std::filesystem::path& Aside)>
                           Hook) {
    vx::platform::SetRemovalHookForTests(std::move(Hook));
  }
  ~RemovalHook() { vx::platform::SetRemovalHookForTests({}); }
  RemovalHook(const RemovalHook&) = delete;
  RemovalHook& operator=(const RemovalHook&) = delete;
};

// Hook is called at each step of every move by a link; see SetLinkHookForTests.
class LinkHook {
 public:
  explicit LinkHook(std::function<void(vx::platform::TLinkStep, const std::filesystem::path& Source,
                                       const std::filesystem::path& Target)>
                        Hook) {
    vx::platform::SetLinkHookForTests(std::move(Hook));
  }
  ~LinkHook() { vx::platform::SetLinkHookForTests({}); }
  LinkHook(const LinkHook&) = delete;
  LinkHook& operator=(const LinkHook&) = delete;
};

}  // namespace vxtest
