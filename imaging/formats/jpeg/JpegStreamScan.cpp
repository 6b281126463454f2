// JPEG start search, stream measuring, and what follows a JPEG file's picture.
#include "imaging/formats/jpeg/JpegStreamScan.h"

#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/StreamPosition.h"

namespace vx {

int64_t FindJpegSOI(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  // The last start tested needs its two following bytes as well.
  uint8_t window[kJpegSOISearchLength + 2];
  const int64_t got = Stream.Read(window, sizeof window);
  for (int64_t i = 0; i + 2 < got; ++i) {
    if (window[i] == 0xFF && window[i + 1] == 0xD8 && window[i + 2] == 0xFF) {
      return keep.Position() + i;
    }
  }
  return -1;
}

int64_t MeasureJpegStream(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  TVxBufferedReadStream reader(Stream, 8192, true);
  uint8_t b = 0;
  while (reader.Read(&b, 1) == 1) {
    if (b != 0xFF) {
      continue;
    }
    uint8_t code = 0;
    // Any number of 0xFF fill bytes may stand before a marker's code.
    bool ended = false;
    do {
      ended = reader.Read(&code, 1) != 1;
    } while (!ended && code == 0xFF);
    if (ended) {
      break;
    }
    if (code == 0xD9) {
      break;
    }
    if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
      uint8_t len[2];
      if (reader.Read(len, 2) != 2) {
        break;
      }
      const int length = (len[0] << 8) | len[1];
      // A length that does not count its own two bytes would send the walk backwards for ever.
      if (length < 2) {
        reader.Seek(0, soEnd);
        break;
      }
      reader.Seek(length - 2, soCurrent);
    }
  }
  return reader.Position();
}

int64_t JpegTailStart(const std::filesystem::path& FileName) {
  try {
    TVxWideFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    const int64_t start = FindJpegSOI(stream);
    if (start < 0) {
      return -1;
    }
    stream.SetPosition(start);
    const int64_t end = start + MeasureJpegStream(stream);
    return end < stream.Size() ? end : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace vx
