// The values of IFD entries: integers, rationals, texts and raw blocks, each read only as far as the
// stream holds them, and the sub-IFDs entries point at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/formats/tiff/TIFFContainer.h"

namespace vx {

inline constexpr uint16_t kTIFFAscii = 2;
inline constexpr uint16_t kTIFFLong = 4;
inline constexpr uint16_t kTIFFRational = 5;
inline constexpr uint16_t kTIFFUndefined = 7;
inline constexpr uint16_t kTIFFSRational = 10;
inline constexpr uint16_t kTIFFIFD = 13;

// Longer texts are taken as empty: no real tag comes near it, and it bounds what a hostile count costs.
inline constexpr uint32_t kMaxTIFFTextCount = 1048575;

// Element Index of an integer entry (BYTE, UNDEFINED, SHORT, LONG and their signed forms) as the
// unsigned number stored; Default when the tag is absent, Index is not below the count, the type holds
// no integers or the element lies outside the stream.
int64_t TIFFTagIntegerAt(const TTIFFEnv& Env, uint16_t Tag, uint32_t Index, int64_t Default);

// Element Index of a RATIONAL or SRATIONAL entry as numerator / denominator, both taken as signed
// 32-bit numbers, a zero denominator counting as 1. A SHORT or LONG entry gives its integer. Default
// when absent, out of range or outside the stream.
double TIFFTagRational(const TTIFFEnv& Env, uint16_t Tag, uint32_t Index, double Default);

// The entry's values as bytes in file order: count x the type's size, checked in 64 bits, from the
// value field when they fit in it, else from the offset. False (Bytes empty) when they do not lie
// wholly inside the stream or pass MaxBytes.
bool TIFFEntryBytes(const TTIFFEnv& Env, const TTIFFTAG& Entry, std::vector<uint8_t>& Bytes,
                    uint64_t MaxBytes = UINT64_MAX);
bool TIFFTagBytes(const TTIFFEnv& Env, uint16_t Tag, std::vector<uint8_t>& Bytes,
                  uint64_t MaxBytes = UINT64_MAX);

// An 8-bit text: the entry's bytes, cut at the first zero byte unless KeepZeros. Empty when absent, when
// the count passes kMaxTIFFTextCount or the bytes lie outside the stream.
std::string TIFFTagText(const TTIFFEnv& Env, uint16_t Tag, bool KeepZeros = false);

// A little-endian UTF-16 text in a BYTE entry (the XP tags), up to its first zero character, as UTF-8.
std::string TIFFTagUTF16(const TTIFFEnv& Env, uint16_t Tag);

// UTF-16 bytes in the given order as UTF-8, up to the first zero character; unpaired surrogates become
// U+FFFD.
std::string UTF16BytesToUTF8(const uint8_t* Bytes, size_t Count, bool LittleEndian);
// UTF-8 as UTF-16 code units (invalid bytes become U+FFFD).
std::u16string UTF8ToUTF16(const std::string& Text);

// The first IFD of the chain at Offset (relative to Base) in Parent's stream and byte order into Sub.
// False when it cannot be read; the chain walk's own checks apply.
bool ReadTIFFSubIFD(const TTIFFEnv& Parent, uint32_t Offset, int64_t Base, TTIFFEnv& Sub);

}  // namespace vx
