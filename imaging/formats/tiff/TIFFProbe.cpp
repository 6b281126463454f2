// TIFF and TIFF-structured camera-RAW content tests.
#include "imaging/formats/tiff/TIFFProbe.h"

#include "imaging/formats/common/BufferedStreams.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/StreamPosition.h"
#include "imaging/formats/tiff/TIFFContainer.h"

namespace vx {

namespace {

// Every read of the header and the first IFD goes through a buffer of this size.
constexpr int kProbeBufferSize = 1024;

constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagTIFFEPStandardID = 37398;
constexpr uint16_t kTagDNGVersion = 50706;

constexpr uint32_t kPhotometricCFA = 32803;
constexpr uint32_t kPhotometricLinearRaw = 34892;

bool ProbeTIFFAt(TStream& Input) {
  // The header's offsets are counted from Input's current position, which the buffered stream
  // gives as its position 0, the base that ReadTIFFFirstIFD uses.
  TVxBufferedReadStream stream(Input, kProbeBufferSize, true);
  const int64_t size = stream.Size();
  uint8_t head[9];
  // The 9 bytes are the 8-byte header plus the byte after it, which the "MM" test looks at.
  if (size <= 8 || stream.Read(head, 9) != 9) {
    return false;
  }
  const uint16_t id = GetLE16(head);
  if (id == kTIFFIntelId) {
    // A first IFD offset outside the stream is refused here, before any IFD is read.
    if (int64_t{GetLE32(head + 4)} >= size) {
      return false;
    }
  } else if (id == kTIFFMotorolaId) {
    if (int64_t{GetBE32(head + 4)} >= size || head[8] == 0xBA) {
      return false;
    }
  } else {
    return false;
  }
  TTIFFEnv env;
  // ReadTIFFFirstIFD repeats the header read on the same stream, and it also sets the byte order
  // that the IFD needs.
  return ReadTIFFFirstIFD(stream, env) && env.FindTag(kTagImageWidth) != nullptr &&
         env.FindTag(kTagImageLength) != nullptr;
}

bool ProbeRawTIFFAt(TStream& Input) {
  TVxBufferedReadStream stream(Input, kProbeBufferSize, true);
  TTIFFEnv env;
  if (!ReadTIFFFirstIFD(stream, env)) {
    return false;
  }
  const TTIFFTAG* dng = env.FindTag(kTagDNGVersion);
  // A DNG version is four BYTE values.
  if (dng != nullptr && dng->DataType == kTIFFByte && dng->DataNum == 4) {
    return true;
  }
  const TTIFFTAG* photometric = env.FindTag(kTagPhotometric);
  if (photometric != nullptr && photometric->DataType == kTIFFShort && photometric->DataNum == 1) {
    // TagInteger takes the SHORT from the right end of the value field for either byte order.
    const uint32_t value = env.TagInteger(kTagPhotometric, 0);
    if (value == kPhotometricCFA || value == kPhotometricLinearRaw) {
      return true;
    }
  }
  // The last test wants a first IFD under 200 x 200 that sits next to sub-IFDs. A width or height
  // tag that is absent reads as 0 and passes that bound.
  return env.FindTag(kTagSubIFDs) != nullptr && env.FindTag(kTagTIFFEPStandardID) != nullptr &&
         env.TagInteger(kTagImageWidth, 0) < 200 && env.TagInteger(kTagImageLength, 0) < 200;
}

}  // namespace

bool ProbeTIFF(TStream& Stream) {
  // The keeper puts the stream back at its position on every return.
  TStreamPositionKeeper keep(Stream);
  return ProbeTIFFAt(Stream);
}

bool ProbeRawTIFF(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  return ProbeRawTIFFAt(Stream);
}

}  // namespace vx
