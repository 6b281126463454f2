// The set of colour channels an adjustment touches.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vx {

enum TVxChannel { vxcRed, vxcGreen, vxcBlue };

// A bit set over TVxChannel in which each enumerator's value is its bit position (red bit 0, green
// bit 1, blue bit 2). Listing a channel twice sets the same bit once, and an empty list leaves
// Empty() true.
class TVxChannels {
 public:
  constexpr TVxChannels() = default;
  constexpr TVxChannels(std::initializer_list<TVxChannel> Channels) {
    for (TVxChannel c : Channels) {
      fBits = static_cast<uint8_t>(fBits | (1u << c));
    }
  }
  constexpr bool Contains(TVxChannel c) const { return (fBits & (1u << c)) != 0; }
  constexpr bool Empty() const { return fBits == 0; }

 private:
  uint8_t fBits = 0;
};

}  // namespace vx
