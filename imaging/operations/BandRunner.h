// The band runner lives with the buffer so that pixel-format and colour conversions can use it too.
#pragma once

#include "imaging/buffer/BandRunner.h"
