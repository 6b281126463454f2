// Types and free routines of the everyday image operations: placement, mirroring, rotation modes, progress.
#pragma once

#include <cstdint>
#include <functional>

namespace vx {

class TVxBitmap;
class TVxMask;

// Where the old image sits when the canvas is resized.
enum TVxHAlign { vxhLeft, vxhCenter, vxhRight };
enum TVxVAlign { vxvTop, vxvCenter, vxvBottom };

enum TFlipDir { fdHorizontal, fdVertical };

// Interpolation of the antialiased rotation.
enum TVxAntialiasMode { vxrFast, vxrBilinear, vxrBicubic };

// Progress of an operation: the operation's owner as Sender, per = 0..100.
using TVxProgressEvent = std::function<void(void* Sender, int per)>;

// Mirrors the image and its alpha channel; the palette stays.
void FlipBitmap(TVxBitmap& Bitmap, TFlipDir Dir);

// Bit 7 becomes bit 0; the 1-bit code of the file formats uses it for the fill order too.
void ReverseBits(uint8_t& b);
uint8_t ReversedBits(uint8_t b);

}  // namespace vx
