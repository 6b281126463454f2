// The IFD emitter: entries collected while their long values go into the stream, then the IFD written
// sorted. Little-endian only; offsets are stream positions, so the structure starts at position 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/tiff/TIFFContainer.h"

namespace vx {

class TTIFFTagList {
 public:
  // Failed is set by any short write, and when a position no longer fits the 32-bit offsets.
  TTIFFTagList(TStream& Stream, bool& Failed) : fStream(Stream), fFailed(Failed) {}

  void AddShort(uint16_t Tag, uint16_t Value) { AddShorts(Tag, {Value}); }
  void AddShorts(uint16_t Tag, const std::vector<uint16_t>& Values);
  void AddLong(uint16_t Tag, uint32_t Value) { AddLongs(Tag, {Value}); }
  void AddLongs(uint16_t Tag, const std::vector<uint32_t>& Values);
  // RATIONAL (SRATIONAL with Signed) from FloatToRational; a negative value keeps its sign on the
  // numerator.
  void AddRational(uint16_t Tag, double Value, bool Signed = false) { AddRationals(Tag, &Value, 1, Signed); }
  void AddRationals(uint16_t Tag, const double* Values, int Count, bool Signed = false);
  // ASCII: 1 to 4 bytes inside the entry without terminator (count = length), longer texts with their
  // terminating zero at an offset (count = length + 1); an empty text gets count 0.
  void AddAscii(uint16_t Tag, const std::string& Text);
  // Count values of Type whose bytes (little-endian) are Data: inside the entry when they fit, else at an
  // even offset.
  void AddBytes(uint16_t Tag, uint16_t Type, uint32_t Count, const uint8_t* Data, size_t Size);
  // An entry whose value field the caller has filled (an offset it wrote, or a pointer to patch).
  void AddEntry(const TTIFFTAG& Entry);

  // Pads the stream to an even position; the position, or 0 with Failed set when it passes 32 bits.
  uint32_t EvenPosition();
  // Writes the IFD at an even position: the count, the entries sorted by tag number, Next. Its offset.
  uint32_t WriteIFD(uint32_t Next);

  const std::vector<TTIFFTAG>& Entries() const { return fEntries; }
  TStream& Stream() { return fStream; }
  bool& Failed() { return fFailed; }

 private:
  void Write(const void* Data, size_t Size);
  std::vector<TTIFFTAG> fEntries;
  TStream& fStream;
  bool& fFailed;
};

}  // namespace vx
