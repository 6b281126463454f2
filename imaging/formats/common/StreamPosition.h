// Puts a stream back where a content test or a look-ahead found it, however that test ends.
#pragma once

#include <cstdint>

#include "imaging/formats/common/Stream.h"

namespace vx {

class TStreamPositionKeeper {
 public:
  explicit TStreamPositionKeeper(TStream& Stream) : fStream(Stream), fPosition(Stream.Position()) {}
  ~TStreamPositionKeeper() {
    try {
      fStream.Seek(fPosition, soBeginning);
    } catch (...) {
      // A stream that cannot seek back has already failed its reader; the destructor must not throw.
    }
  }
  TStreamPositionKeeper(const TStreamPositionKeeper&) = delete;
  TStreamPositionKeeper& operator=(const TStreamPositionKeeper&) = delete;

  int64_t Position() const { return fPosition; }

 private:
  TStream& fStream;
  int64_t fPosition;
};

}  // namespace vx
