// JPEG marker list: payload copies, the write order, and the XMP payload.
#include "imaging/formats/metadata/MarkerList.h"

#include <algorithm>
#include <cstring>

namespace vx {

namespace {

// Keeps each JPEG marker as its code and an owned copy of its payload, refusing any payload longer
// than one segment carries; index accessors return zero or null outside the list. Sort builds the
// writing order in three passes: a stable sort by code, then ICC profile chunks reordered among
// their own slots, then an EXIF APP1 swapped to the front of the APP1 run. The XMP helpers
// recognise and build APP1 payloads that begin with the XMP signature.
constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP2 = 0xE2;

bool StartsWith(const std::vector<uint8_t>& data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool IsICCChunk(const std::vector<uint8_t>& data) {
  // Beyond the 12-byte name, the length check guarantees that byte 12, the chunk's sequence
  // number, exists for the sort in Sort to read.
  return data.size() > 13 && StartsWith(data, std::string_view("ICC_PROFILE\0", 12));
}

}  // namespace

int TVxMarkerList::AddMarker(uint8_t marker, const uint8_t* data, size_t datalen) {
  // A null data pointer passes only with a zero length, so an empty payload needs no buffer.
  if (datalen > kMaxMarkerData || (datalen > 0 && !data)) {
    return -1;
  }
  fMarkers.push_back(Marker{marker, std::vector<uint8_t>(data, data + datalen)});
  return Count() - 1;
}

bool TVxMarkerList::SetMarker(int idx, uint8_t marker, const uint8_t* data, size_t datalen) {
  if (!Valid(idx) || datalen > kMaxMarkerData || (datalen > 0 && !data)) {
    return false;
  }
  fMarkers[static_cast<size_t>(idx)] = Marker{marker, std::vector<uint8_t>(data, data + datalen)};
  return true;
}

uint8_t TVxMarkerList::GetMarkerType(int idx) const {
  return Valid(idx) ? fMarkers[static_cast<size_t>(idx)].type : 0;
}

const uint8_t* TVxMarkerList::GetMarkerData(int idx) const {
  return Valid(idx) ? fMarkers[static_cast<size_t>(idx)].data.data() : nullptr;
}

uint16_t TVxMarkerList::GetMarkerLength(int idx) const {
  // The cast cannot truncate, since every stored payload is at most kMaxMarkerData (65533) bytes.
  return Valid(idx) ? static_cast<uint16_t>(fMarkers[static_cast<size_t>(idx)].data.size()) : 0;
}

int TVxMarkerList::IndexOf(uint8_t marker) const {
  for (int i = 0; i < Count(); ++i) {
    if (fMarkers[static_cast<size_t>(i)].type == marker) {
      return i;
    }
  }
  return -1;
}

void TVxMarkerList::DeleteMarker(int idx) {
  if (Valid(idx)) {
    fMarkers.erase(fMarkers.begin() + idx);
  }
}

void TVxMarkerList::DeleteMarkerInstances(uint8_t markerType) {
  std::erase_if(fMarkers, [markerType](const Marker& m) { return m.type == markerType; });
}

void TVxMarkerList::Assign(const TVxMarkerList* Source) {
  // Assigning a list to itself leaves it unchanged.
  if (Source && Source != this) {
    fMarkers = Source->fMarkers;
  }
}

void TVxMarkerList::Sort() {
  // A stable sort keeps comments and the markers of one code in file order.
  std::stable_sort(fMarkers.begin(), fMarkers.end(),
                   [](const Marker& a, const Marker& b) { return a.type < b.type; });

  // ICC chunks take the places the chunks hold among the APP2 markers, in sequence order; other APP2
  // markers stay where they are.
  std::vector<size_t> slots;
  // Example: APP2 markers at 4, 5 and 6 holding ICC sequence 2, a non-ICC payload and ICC sequence
  // 1 give slots 4 and 6; sequence 1 lands at 4, sequence 2 at 6, and 5 stays.
  for (size_t i = 0; i < fMarkers.size(); ++i) {
    if (fMarkers[i].type == kAPP2 && IsICCChunk(fMarkers[i].data)) {
      slots.push_back(i);
    }
  }
  std::vector<Marker> chunks;
  for (size_t i : slots) {
    chunks.push_back(std::move(fMarkers[i]));
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Marker& a, const Marker& b) { return a.data[12] < b.data[12]; });
  for (size_t k = 0; k < slots.size(); ++k) {
    fMarkers[slots[k]] = std::move(chunks[k]);
  }

  // EXIF must come before every other APP1.
  auto first =
      std::find_if(fMarkers.begin(), fMarkers.end(), [](const Marker& m) { return m.type == kAPP1; });
  if (first != fMarkers.end()) {
    // Example: with the first APP1 at index 5 and an EXIF APP1 at 7, the two trade places, so the
    // former first APP1 moves to 7.
    for (auto it = first + 1; it != fMarkers.end(); ++it) {
      if (it->type == kAPP1 && StartsWith(it->data, std::string_view("Exif\0", 5))) {
        std::swap(*first, *it);
      }
    }
  }
}

const uint8_t* IsXMPMarker(const uint8_t* data, size_t length) {
  if (!data || length < 30 || std::memcmp(data, kXMPSignature.data(), 24) != 0) {
    return nullptr;
  }
  // The packet starts after the full 29-byte signature; the 30-byte minimum leaves at least one
  // packet byte.
  return data + kXMPSignature.size();
}

bool BuildXMPMarker(std::string_view XMP_Info, std::vector<uint8_t>& Data) {
  Data.clear();
  // The packet may be at most 65533 - 29 = 65504 bytes, so the built payload still fits one
  // segment.
  if (XMP_Info.size() > TVxMarkerList::kMaxMarkerData - kXMPSignature.size()) {
    return false;
  }
  Data.resize(kXMPSignature.size() + XMP_Info.size());
  std::memcpy(Data.data(), kXMPSignature.data(), kXMPSignature.size());
  if (!XMP_Info.empty()) {
    std::memcpy(Data.data() + kXMPSignature.size(), XMP_Info.data(), XMP_Info.size());
  }
  return true;
}

}  // namespace vx
