// The built-in coated-offset CMYK output profile, kept zlib-compressed in the program.
#pragma once

#include <cstddef>

namespace vx {

const unsigned char* BuiltInCMYKProfilePacked();
size_t BuiltInCMYKProfilePackedSize();
// Length of the inflated profile.
size_t BuiltInCMYKProfileSize();

}  // namespace vx
