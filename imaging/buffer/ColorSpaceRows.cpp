// The built-in row converter between the layouts of TVxColorSpace.
#include "imaging/buffer/ColorSpaceTypes.h"

namespace vx {

void DefaultConvertColor(const void*, TVxColorSpace, void*, TVxColorSpace, int, TIOParamsVals*) {}

}  // namespace vx
