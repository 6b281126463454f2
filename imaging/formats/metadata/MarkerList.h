// The APPn and COM markers a JPEG file carried, kept in file order for the next save, and the XMP payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vx {

// Owns a copy of every payload. Accessors given an index outside the list read and change nothing.
class TVxMarkerList {
 public:
  // A segment's 16-bit length counts its own two bytes.
  static constexpr size_t kMaxMarkerData = 65533;

  int Count() const { return static_cast<int>(fMarkers.size()); }
  // Appends a copy of the payload; its index, or -1 (nothing added) when the payload is longer than a
  // segment can carry.
  int AddMarker(uint8_t marker, const uint8_t* data, size_t datalen);
  // False, with the list unchanged, for an index outside it or a payload too long for a segment.
  bool SetMarker(int idx, uint8_t marker, const uint8_t* data, size_t datalen);
  uint8_t GetMarkerType(int idx) const;
  // Null outside the list.
  const uint8_t* GetMarkerData(int idx) const;
  uint16_t GetMarkerLength(int idx) const;
  // First index with that code, -1 when none.
  int IndexOf(uint8_t marker) const;
  void DeleteMarker(int idx);
  void DeleteMarkerInstances(uint8_t markerType);
  void Clear() { fMarkers.clear(); }
  // Copies of the source's markers in order; nothing for a null source.
  void Assign(const TVxMarkerList* Source);
  // The order of writing: by marker code, markers of one code in list order, except that the chunks of
  // an embedded ICC profile come out by their sequence numbers within the places they hold, and an EXIF
  // APP1 is swapped to the place of the first APP1.
  void Sort();

 private:
  struct Marker {
    uint8_t type;
    std::vector<uint8_t> data;
  };
  bool Valid(int idx) const { return idx >= 0 && idx < Count(); }
  std::vector<Marker> fMarkers;
};

// The signature before the packet of an XMP APP1 payload, with its terminating zero.
inline constexpr std::string_view kXMPSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

// The packet inside an APP1 payload that is at least 30 bytes long and starts like the XMP signature;
// null otherwise. The packet runs to the end of the payload.
const uint8_t* IsXMPMarker(const uint8_t* data, size_t length);

// The APP1 payload for an XMP packet: the signature, then the packet. False (Data emptied) when it would
// not fit one segment.
bool BuildXMPMarker(std::string_view XMP_Info, std::vector<uint8_t>& Data);

}  // namespace vx
