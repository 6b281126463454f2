// Expands both field lists of the image parameters under the includer's definitions of their macros,
// then drops those definitions. No #pragma once: included once for each expansion.
#include "imaging/formats/io/IOParamsFieldList.h"
#include "imaging/formats/metadata/ExifFieldList.h"
#undef VX_PARAM
#undef VX_PARAM_LINKED
#undef VX_PARAM_ARRAY
#undef VX_PARAM_LIST
#undef VX_PARAM_ROUTINE
#undef VX_EXIF
#undef VX_EXIF_LINKED
#undef VX_EXIF_TRACKED
#undef VX_EXIF_GPS
#undef VX_EXIF_ARRAY
