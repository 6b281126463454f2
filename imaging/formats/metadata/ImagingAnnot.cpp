// Reading and writing the annotation block: typed blocks, named blocks inside them, marks with their
// points, texts and pictures.
#include "imaging/formats/metadata/ImagingAnnot.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "imaging/buffer/BitmapDIB.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"

namespace vx {

namespace {

// Blocks of this type are named blocks gathered apart from any mark; type 5 holds a mark's
// attributes and starts a new mark; type 6 is a named block that belongs to the mark read last.
constexpr uint32_t kDefaultBlock = 2;
constexpr uint32_t kMarkBlock = 5;
constexpr uint32_t kNamedBlock = 6;
// The font scale written into each text block on save; on load a stored height is rescaled from
// the file's scale to this one, e.g. height 20 at scale 5000 becomes 20*1000/5000 = 4, then
// 4*7500/1000 = 30.
constexpr int kTextScale = 7500;
constexpr int kPictureDpi = 200;

// A named block: its name (up to 8 characters) and a view of its data inside the buffer.
struct TNamed {
  // The name is cut at its first zero byte or after 8 characters. The data pointer points into the
  // buffer being read, so a TNamed is only good while that buffer lives.
  std::string name;
  const uint8_t* data;
  size_t size;
};

// Returns the first block with that name, so a later duplicate is never seen; null when none
// matches.
const TNamed* FindNamed(const std::vector<TNamed>& Blocks, const char* Name) {
  for (const TNamed& b : Blocks) {
    if (b.name == Name) {
      return &b;
    }
  }
  return nullptr;
}

uint32_t LE32(const uint8_t* p) {
  return GetLE32(p);
}

void Put32(std::vector<uint8_t>& Out, uint32_t Value) {
  uint8_t b[4];
  PutLE32(b, Value);
  Out.insert(Out.end(), b, b + 4);
}

// A block of Type whose size field holds the length of everything after it.
void PutBlock(std::vector<uint8_t>& Out, uint32_t Type, const uint8_t* Data, size_t Size) {
  // The size is cut to 32 bits.
  Put32(Out, Type);
  Put32(Out, static_cast<uint32_t>(Size));
  Out.insert(Out.end(), Data, Data + Size);
}

// The body is an 8-byte name padded with zeros (no terminator when it has 8 characters, as
// "OiAnoDat" has), then the data's 32-bit length, then the data. This is the 12-byte head the
// reader expects when the buffer's second word is nonzero.
void PutNamed(std::vector<uint8_t>& Out, uint32_t Type, const char* Name, const std::vector<uint8_t>& Data) {
  std::vector<uint8_t> body(8, 0);
  std::memcpy(body.data(), Name, std::min<size_t>(std::strlen(Name), 8));
  Put32(body, static_cast<uint32_t>(Data.size()));
  body.insert(body.end(), Data.begin(), Data.end());
  PutBlock(Out, Type, body.data(), body.size());
}

// The bytes of the text plus a closing zero, so "0" gives two bytes.
std::vector<uint8_t> TextBytes(const std::string& Text) {
  std::vector<uint8_t> b(Text.begin(), Text.end());
  b.push_back(0);
  return b;
}

// Trunc towards zero of a quotient that cannot overflow 64 bits.
int64_t TruncDiv(int64_t Num, int64_t Den) {
  // Both callers pass a nonzero Den: 1000, or the stored scale, which is replaced by 7500 when it
  // is 0.
  return Num / Den;
}

// The marks being read: the current one's attributes and named blocks.
struct TReader {
  TVxImagingAnnot& list;
  bool haveAttrib = false;
  std::array<uint8_t, TVxImagingObject::kAttribSize> attrib{};
  std::vector<TNamed> named;

  // Turns the pending attributes and named blocks into one object and appends it. Does nothing
  // when no attributes are pending. A signed type below 1 in the first four attribute bytes drops
  // the mark together with its named blocks.
  void Finish() {
    if (!haveAttrib) {
      return;
    }
    haveAttrib = false;
    const auto type = static_cast<int32_t>(LE32(attrib.data()));
    if (type < 1) {
      named.clear();
      return;
    }
    auto object = std::make_unique<TVxImagingObject>();
    object->attrib = attrib;
    if (object->IsImageMark()) {
      // The picture is kept only when the DIB copy returns a positive result; otherwise image
      // stays null.
      if (const TNamed* dib = FindNamed(named, "OiDIB")) {
        auto picture = std::make_unique<TVxBitmap>();
        if (CopyDIBToBitmap(std::span<const uint8_t>(dib->data, dib->size), *picture) > 0) {
          object->image = std::move(picture);
        }
      }
    } else if (object->IsLineMark()) {
      if (const TNamed* data = FindNamed(named, "OiAnoDat"); data != nullptr && data->size >= 8) {
        // The data holds the point count at byte 4 and the points from byte 8, as x then y, 4
        // bytes each. A 40-byte block claiming 10 points yields (40-8)/8 = 4 points.
        const uint64_t count = LE32(data->data + 4);
        // The count is believed only as far as the block's bytes go.
        const uint64_t fits = std::min<uint64_t>(count, (data->size - 8) / 8);
        object->points.resize(static_cast<size_t>(fits));
        for (size_t i = 0; i < object->points.size(); ++i) {
          object->points[i].x = static_cast<int32_t>(LE32(data->data + 8 + i * 8));
          object->points[i].y = static_cast<int32_t>(LE32(data->data + 12 + i * 8));
        }
      }
    } else if (object->IsTextMark()) {
      if (const TNamed* data = FindNamed(named, "OiAnText"); data != nullptr && data->size >= 16) {
        // The data holds the scale at byte 8, the text length at byte 12 and the characters from
        // byte 16. The text ends at the first zero inside that length.
        const int64_t scale = static_cast<int32_t>(LE32(data->data + 8));
        const uint64_t length = std::min<uint64_t>(LE32(data->data + 12), data->size - 16);
        const auto* chars = reinterpret_cast<const char*>(data->data + 16);
        object->text.assign(chars, strnlen(chars, static_cast<size_t>(length)));
        const int64_t height = object->FontHeight();
        const int64_t stored = scale == 0 ? kTextScale : scale;
        const int64_t atThousand = TruncDiv(height * 1000, stored);
        // Each division truncates toward zero, so a small height can lose its fraction at either
        // step.
        const int64_t rescaled = -TruncDiv(-atThousand * kTextScale, 1000);
        object->SetFontHeight(static_cast<int32_t>(std::clamp<int64_t>(rescaled, INT32_MIN, INT32_MAX)));
      }
    }
    // Clearing here gives the next mark an empty set of named blocks. Add sets the user-changed
    // flag, and the load clears it again at its end.
    named.clear();
    list.Add(std::move(object));
  }
};

}  // namespace

TVxImagingObject::TVxImagingObject() = default;
TVxImagingObject::~TVxImagingObject() = default;

uint32_t TVxImagingObject::MarkType() const {
  return GetLE32(attrib.data() + kTypeOffset);
}

int32_t TVxImagingObject::FontHeight() const {
  return static_cast<int32_t>(GetLE32(attrib.data() + kFontHeightOffset));
}

void TVxImagingObject::SetFontHeight(int32_t Value) {
  PutLE32(attrib.data() + kFontHeightOffset, static_cast<uint32_t>(Value));
}

TVxImagingAnnot::TVxImagingAnnot(TIOParamsVals* Parent) : fParent(Parent) {}
TVxImagingAnnot::~TVxImagingAnnot() = default;

// Null for an index outside the list.
TVxImagingObject* TVxImagingAnnot::Objects(int Index) const {
  if (Index < 0 || Index >= Count()) {
    return nullptr;
  }
  return fObjects[static_cast<size_t>(Index)].get();
}

// Takes ownership, marks the list as changed by the user, and returns the object as it is stored.
TVxImagingObject& TVxImagingAnnot::Add(std::unique_ptr<TVxImagingObject> Object) {
  fObjects.push_back(std::move(Object));
  fUserChanged = true;
  return *fObjects.back();
}

void TVxImagingAnnot::Clear() {
  // Unlike Add, this leaves the user-changed flag as it was.
  fObjects.clear();
}

// A deep copy, including a separate copy of each picture. Assigning to itself changes nothing, and
// the user-changed flag is not touched.
void TVxImagingAnnot::Assign(const TVxImagingAnnot& Source) {
  if (&Source == this) {
    return;
  }
  Clear();
  for (const auto& from : Source.fObjects) {
    auto copy = std::make_unique<TVxImagingObject>();
    copy->attrib = from->attrib;
    copy->points = from->points;
    copy->text = from->text;
    if (from->image) {
      copy->image = std::make_unique<TVxBitmap>();
      copy->image->Assign(*from->image);
    }
    fObjects.push_back(std::move(copy));
  }
}

void TVxImagingAnnot::LoadFromStandardBuffer(const void* Buffer, size_t BufferLength) {
  if (Buffer == nullptr || BufferLength < 8) {
    return;
  }
  const auto* data = static_cast<const uint8_t*>(Buffer);
  // A nonzero second word selects a 12-byte head for named blocks (name plus length); otherwise
  // the head is 16 bytes. The data length is read at byte 8 in both cases.
  const bool intel = LE32(data + 4) != 0;
  const size_t namedHead = intel ? 12 : 16;
  TReader reader{*this, false, {}, {}};
  std::vector<TNamed> defaults;
  size_t pos = 8;
  // Every branch sets pos to at most BufferLength, so the subtraction cannot wrap.
  while (BufferLength - pos >= 8) {
    const uint32_t type = LE32(data + pos);
    const uint64_t size = LE32(data + pos + 4);
    const size_t body = pos + 8;
    const size_t left = BufferLength - body;
    if (type == kDefaultBlock || type == kNamedBlock) {
      if (left < namedHead) {
        break;
      }
      const uint64_t dataSize = LE32(data + body + 8);
      if (dataSize > left - namedHead) {
        break;
      }
      TNamed named{std::string(reinterpret_cast<const char*>(data + body),
                               strnlen(reinterpret_cast<const char*>(data + body), 8)),
                   data + body + namedHead, static_cast<size_t>(dataSize)};
      (type == kDefaultBlock ? defaults : reader.named).push_back(named);
      // The named block's own length says where the next block starts, whatever the size field holds.
      pos = body + namedHead + static_cast<size_t>(dataSize);
    } else if (type == kMarkBlock) {
      // A mark shorter than its attributes, or running past the buffer, stops the reading. Marks
      // finished before it stay, since Finish still runs after the loop.
      if (size < TVxImagingObject::kAttribSize || size > left) {
        break;
      }
      // The previous mark must be finished before its attributes are overwritten. The clear drops
      // any named blocks read before the first mark.
      reader.Finish();
      reader.named.clear();
      std::memcpy(reader.attrib.data(), data + body, TVxImagingObject::kAttribSize);
      reader.haveAttrib = true;
      pos = body + static_cast<size_t>(size);
    } else {
      // For an unknown type only the 8-byte header is skipped, and the next block is looked for
      // right after it.
      pos = body;
    }
  }
  reader.Finish();
  // Cleared after the Adds have set it, so a freshly loaded list counts as unchanged.
  fUserChanged = false;
}

void TVxImagingAnnot::SaveToStandardBuffer(std::vector<uint8_t>& Buffer) const {
  Buffer.clear();
  if (fObjects.empty()) {
    return;
  }
  // A second word of 1 makes the reader use the 12-byte named head, which matches what PutNamed
  // writes.
  Put32(Buffer, 0);
  Put32(Buffer, 1);
  PutNamed(Buffer, kDefaultBlock, "OiGroup", TextBytes("0"));
  PutNamed(Buffer, kDefaultBlock, "OiIndex", TextBytes("1"));
  for (size_t i = 0; i < fObjects.size(); ++i) {
    const TVxImagingObject& o = *fObjects[i];
    PutBlock(Buffer, kMarkBlock, o.attrib.data(), o.attrib.size());
    if (o.IsImageMark()) {
      std::vector<uint8_t> placement;
      const TVxGlobalSettings& g = GetGlobalSettings();
      // Eight words built from the system DPI, then padded with zeros to 56 bytes.
      for (uint32_t v :
           {1u, 1000u, static_cast<uint32_t>(g.SystemDPIX()), static_cast<uint32_t>(g.SystemDPIY()),
            static_cast<uint32_t>(g.SystemDPIX()), static_cast<uint32_t>(g.SystemDPIY()), 0u, 0u}) {
        Put32(placement, v);
      }
      placement.resize(56, 0);
      PutNamed(Buffer, kNamedBlock, "OiAnoDat", placement);
      if (o.image && !o.image->IsEmpty()) {
        // The picture is stored as a DIB at 200 dpi.
        TVxGlobalHandle dib = _CopyBitmaptoDIBEx(*o.image, 0, 0, 0, 0, kPictureDpi, kPictureDpi);
        const std::span<const uint8_t> bytes = dib.Bytes();
        PutNamed(Buffer, kNamedBlock, "OiDIB", std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
    } else if (o.IsLineMark()) {
      std::vector<uint8_t> points;
      // The count is written twice; the reader takes its count from the second word, at byte 4.
      Put32(points, static_cast<uint32_t>(o.points.size()));
      Put32(points, static_cast<uint32_t>(o.points.size()));
      for (const TVxImagingObject::TPoint& p : o.points) {
        Put32(points, static_cast<uint32_t>(p.x));
        Put32(points, static_cast<uint32_t>(p.y));
      }
      PutNamed(Buffer, kNamedBlock, "OiAnoDat", points);
    } else if (o.IsTextMark()) {
      std::vector<uint8_t> text;
      // Laid out as the reader expects: the scale 7500 at byte 8, the length at byte 12, then the
      // characters and a closing zero.
      Put32(text, 0);
      Put32(text, 1000);
      Put32(text, kTextScale);
      Put32(text, static_cast<uint32_t>(o.text.size()));
      text.insert(text.end(), o.text.begin(), o.text.end());
      text.push_back(0);
      PutNamed(Buffer, kNamedBlock, "OiAnText", text);
    }
    // Each mark is followed by its own group and index blocks, with the index counting from 0.
    PutNamed(Buffer, kNamedBlock, "OiGroup", TextBytes("0"));
    PutNamed(Buffer, kNamedBlock, "OiIndex", TextBytes(std::to_string(i)));
  }
}

}  // namespace vx
