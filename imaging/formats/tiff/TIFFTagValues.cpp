// Reading IFD entry values within the stream's bounds.
#include "imaging/formats/tiff/TIFFTagValues.h"

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/metadata/TagsHandler.h"

namespace vx {

namespace {

// Bytes per integer element, 0 for types that hold no integers.
int IntegerSize(uint16_t Type) {
  // RATIONAL, ASCII and every other type give 0, so integer lookups on them fall back to the
  // caller's default.
  switch (Type) {
    case 1:  // BYTE
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 13:  // IFD: a 32-bit offset, as LONG
      return 4;
    default:
      return 0;
  }
}

// Size bytes of element Index: from the value field when the whole array fits in it, else at the offset.
bool ElementBytes(const TTIFFEnv& Env, const TTIFFTAG& Entry, uint32_t Index, int Size, uint8_t* Out) {
  if (Index >= Entry.DataNum || Env.Stream == nullptr) {
    return false;
  }
  // The product is taken in 64 bits: a count near 2^32 times 4 would overflow 32 bits.
  const uint64_t total = uint64_t{Entry.DataNum} * static_cast<uint64_t>(Size);
  // When the whole array fits in the value field, rewriting DataPos in the file's byte order gives
  // back the field's bytes. For example, SHORTs 00 05 00 07 in a big-endian file give 00 07 for
  // Index 1.
  if (total <= 4) {
    uint8_t field[4];
    Put32(field, Entry.DataPos, Env.Intel);
    for (int i = 0; i < Size; ++i) {
      Out[i] = field[Index * static_cast<uint32_t>(Size) + static_cast<uint32_t>(i)];
    }
    return true;
  }
  int64_t at = 0;
  // CheckedAdd guards base plus offset. The element itself must end inside the stream.
  if (!CheckedAdd(Env.StreamBase, int64_t{Entry.DataPos} + int64_t{Index} * Size, at) || at < 0 ||
      at + Size > Env.Stream->Size()) {
    return false;
  }
  // Both the seek and a full read must succeed.
  return Env.Stream->Seek(at, soBeginning) == at && Env.Stream->Read(Out, Size) == Size;
}

// Code points go to 1 to 4 bytes by range. For example, U+00E9 gives C3 A9.
void AppendUTF8(std::string& Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

}  // namespace

int64_t TIFFTagIntegerAt(const TTIFFEnv& Env, uint16_t Tag, uint32_t Index, int64_t Default) {
  const TTIFFTAG* entry = Env.FindTag(Tag);
  if (entry == nullptr) {
    return Default;
  }
  const int size = IntegerSize(entry->DataType);
  uint8_t raw[4];
  if (size == 0 || !ElementBytes(Env, *entry, Index, size, raw)) {
    return Default;
  }
  // The bytes are returned unsigned, so a signed entry comes back as its stored bits. For example,
  // SBYTE -1 gives 255.
  switch (size) {
    case 1:
      return raw[0];
    case 2:
      return Get16(raw, Env.Intel);
    default:
      return Get32(raw, Env.Intel);
  }
}

double TIFFTagRational(const TTIFFEnv& Env, uint16_t Tag, uint32_t Index, double Default) {
  const TTIFFTAG* entry = Env.FindTag(Tag);
  if (entry == nullptr) {
    return Default;
  }
  if (entry->DataType != kTIFFRational && entry->DataType != kTIFFSRational) {
    // Some writers store whole resolutions as SHORT or LONG.
    const int64_t value = TIFFTagIntegerAt(Env, Tag, Index, -1);
    // The integer read never returns a negative number, so -1 marks only a failed read. BYTE
    // entries are refused by the size test.
    return IntegerSize(entry->DataType) >= 2 && value >= 0 ? static_cast<double>(value) : Default;
  }
  uint8_t raw[8];
  if (!ElementBytes(Env, *entry, Index, 8, raw)) {
    return Default;
  }
  const auto num = static_cast<int32_t>(Get32(raw, Env.Intel));
  auto den = static_cast<int32_t>(Get32(raw + 4, Env.Intel));
  if (den == 0) {
    den = 1;
  }
  return static_cast<double>(num) / static_cast<double>(den);
}

bool TIFFEntryBytes(const TTIFFEnv& Env, const TTIFFTAG& Entry, std::vector<uint8_t>& Bytes,
                    uint64_t MaxBytes) {
  Bytes.clear();
  // The total is taken in 64 bits so count times type size cannot wrap before the MaxBytes and
  // stream-size checks.
  const uint64_t total = uint64_t{Entry.DataNum} * static_cast<uint64_t>(TagTypeSize(Entry.DataType));
  if (Env.Stream == nullptr || total > MaxBytes) {
    return false;
  }
  if (total <= 4) {
    uint8_t field[4];
    Put32(field, Entry.DataPos, Env.Intel);
    Bytes.assign(field, field + total);
    return true;
  }
  int64_t at = 0;
  // The end test is written as at > size - total so that at + total cannot overflow. For example,
  // with a stream of 1000 bytes and total 200, offset 900 is refused because it is above 800.
  if (!CheckedAdd(Env.StreamBase, int64_t{Entry.DataPos}, at) || at < 0 ||
      total > static_cast<uint64_t>(Env.Stream->Size()) ||
      at > Env.Stream->Size() - static_cast<int64_t>(total)) {
    return false;
  }
  // Memory is reserved only after the range checks, so a huge count cannot allocate more than the
  // stream holds.
  Bytes.resize(static_cast<size_t>(total));
  if (Env.Stream->Seek(at, soBeginning) != at ||
      Env.Stream->Read(Bytes.data(), static_cast<int64_t>(total)) != static_cast<int64_t>(total)) {
    Bytes.clear();
    return false;
  }
  return true;
}

bool TIFFTagBytes(const TTIFFEnv& Env, uint16_t Tag, std::vector<uint8_t>& Bytes, uint64_t MaxBytes) {
  const TTIFFTAG* entry = Env.FindTag(Tag);
  if (entry == nullptr) {
    Bytes.clear();
    return false;
  }
  return TIFFEntryBytes(Env, *entry, Bytes, MaxBytes);
}

std::string TIFFTagText(const TTIFFEnv& Env, uint16_t Tag, bool KeepZeros) {
  const TTIFFTAG* entry = Env.FindTag(Tag);
  std::vector<uint8_t> bytes;
  // The cap is checked before anything is read.
  if (entry == nullptr || entry->DataNum > kMaxTIFFTextCount) {
    return {};
  }
  // Texts are counted in bytes whatever type the writer gave them.
  TTIFFTAG asBytes = *entry;
  // For example, a SHORT entry with count 10 reads 10 bytes, not 20.
  asBytes.DataType = kTIFFAscii;
  if (!TIFFEntryBytes(Env, asBytes, bytes)) {
    return {};
  }
  std::string text(bytes.begin(), bytes.end());
  if (!KeepZeros) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
      text.resize(zero);
    }
  }
  return text;
}

std::string UTF16BytesToUTF8(const uint8_t* Bytes, size_t Count, bool LittleEndian) {
  std::string out;
  // Units are read in pairs; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < Count; i += 2) {
    uint32_t unit = Get16(Bytes + i, LittleEndian);
    if (unit == 0) {
      break;
    }
    // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < Count) {
      const uint32_t low = Get16(Bytes + i + 2, LittleEndian);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    AppendUTF8(out, unit);
  }
  return out;
}

std::u16string UTF8ToUTF16(const std::string& Text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const uint8_t*>(Text.data());
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n) {
    uint32_t code = 0xFFFD;
    int extra = 0;
    const uint8_t lead = p[i];
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      extra = 3;
    }
    ++i;
    // Continuation bytes and F8 to FF as lead bytes match no branch. They leave extra at 0, so one
    // byte is consumed and becomes U+FFFD.
    bool ok = lead < 0x80 || extra > 0;
    for (int k = 0; k < extra; ++k) {
      // A missing continuation byte is not consumed, so it is decoded again as the start of the
      // next character.
      if (i >= n || (p[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      code = (code << 6) | (p[i] & 0x3F);
      ++i;
    }
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      code = 0xFFFD;
    }
    // Code points above the BMP become a surrogate pair. For example, U+1F600 gives D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string TIFFTagUTF16(const TTIFFEnv& Env, uint16_t Tag) {
  const TTIFFTAG* entry = Env.FindTag(Tag);
  std::vector<uint8_t> bytes;
  if (entry == nullptr || entry->DataNum > kMaxTIFFTextCount) {
    return {};
  }
  TTIFFTAG asBytes = *entry;
  // Type 1 (BYTE) makes the count a byte count. The bytes are always decoded as little-endian,
  // whatever the file's order.
  asBytes.DataType = 1;
  if (!TIFFEntryBytes(Env, asBytes, bytes)) {
    return {};
  }
  return UTF16BytesToUTF8(bytes.data(), bytes.size(), true);
}

bool ReadTIFFSubIFD(const TTIFFEnv& Parent, uint32_t Offset, int64_t Base, TTIFFEnv& Sub) {
  // The sub-IFD shares the parent's stream and byte order but uses its own base for offsets.
  Sub.Stream = Parent.Stream;
  Sub.Intel = Parent.Intel;
  Sub.StreamBase = Base;
  return WalkTIFFChain(Sub, Offset, 0, true).Found;
}

}  // namespace vx
