// Quarter turns of a whole GIF file, every frame on its own colour indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vx {

// Turns every frame of the GIF in Data a quarter turn (clockwise or not) and moves it to its turned
// place on the turned logical screen. Colour tables, delays, disposal, transparency, loop counts,
// comments and anything after the trailer are kept byte for byte; only the screen size, the frames'
// places and their image data change, and the indices are the same ones, so nothing is requantised.
// False, with Reason set and Out empty, when the file is not a GIF or a frame cannot be read whole.
bool TurnGIFData(const std::vector<uint8_t>& Data, bool Clockwise, std::vector<uint8_t>& Out,
                 std::string& Reason);

}  // namespace vx
