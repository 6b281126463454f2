// A stream that notes every short write or refused size change of the stream below it.
#pragma once

#include <cerrno>
#include <cstdint>

#include "imaging/formats/common/Stream.h"

namespace vx {

// What a save writes through: the file itself, with every short write or refused size change noted, so a
// writer that does not check its writes cannot make a cut-off file count as saved.
class TVxSaveStream : public TStream {
 public:
  explicit TVxSaveStream(TStream& Target) : fTarget(Target) {}
  int64_t Read(void* Buffer, int64_t Count) override { return fTarget.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override {
    errno = 0;
    const int64_t done = fTarget.Write(Buffer, Count);
    if (done < Count) {
      Failure();
    }
    return done;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return fTarget.Seek(Offset, Origin); }
  int64_t Size() override { return fTarget.Size(); }
  bool SetSize(int64_t NewSize) override {
    errno = 0;
    const bool ok = fTarget.SetSize(NewSize);
    if (!ok) {
      Failure();
    }
    return ok;
  }
  bool Failed() const { return fFailed; }
  // The system's error number of the first failure (EIO when the system gave none).
  int Error() const { return fError; }

 private:
  void Failure() {
    if (!fFailed) {
      fError = errno != 0 ? errno : EIO;
    }
    fFailed = true;
  }

  TStream& fTarget;
  bool fFailed = false;
  int fError = 0;
};

}  // namespace vx
