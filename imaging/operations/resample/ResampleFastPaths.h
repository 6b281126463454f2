// Resampling paths for particular filters and formats: area interpolation, fast linear, grey and 1 bit.
#pragma once

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Every path takes Target already allocated at the wanted size and returns false when it did nothing
// (formats it does not handle, buffers it could not have).

// vx24RGB to vx24RGB or vx8g to vx8g; SourceAlpha (may be null) steers the bilinear enlargement.
bool ResampleAreaInterpolated(TVxBitmap& Source, TVxBitmap& Target, void* Sender,
                              const TVxProgressEvent& OnProgress, bool Bicubic, TVxBitmap* SourceAlpha);
// vx48RGB to vx48RGB or vx16g to vx16g.
bool ResampleAreaInterpolated16(TVxBitmap& Source, TVxBitmap& Target, void* Sender,
                                const TVxProgressEvent& OnProgress, bool Bicubic);

bool ResampleFastLinear(TVxBitmap& Source, TVxBitmap& Target, void* Sender,
                        const TVxProgressEvent& OnProgress);
bool ResampleFastLinear8(TVxBitmap& Source, TVxBitmap& Target);
bool ResampleFastLinear16(TVxBitmap& Source, TVxBitmap& Target);

// Single-channel images (alpha channels among them); any filter but rfNone.
bool ResampleGray8(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter);
bool ResampleGray16(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter);

// A vx1g source: vx1g for the two projections, vx24RGB grey otherwise.
bool ResampleBW(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter);
bool ProjectToBW(TVxBitmap& Source, TVxBitmap& Target, void* Sender, const TVxProgressEvent& OnProgress,
                 bool WhiteWins);
bool ProjectBWToBW(TVxBitmap& Source, TVxBitmap& Target, bool WhiteWins);
bool ResampleFastLinearBW(TVxBitmap& Source, TVxBitmap& Target);
// The inclusive rectangle x1..x2, y1..y2 of a vx1g source averaged into a smaller vx24RGB target.
bool ShrinkBWToGray(TVxBitmap& Source, int x1, int y1, int x2, int y2, TVxBitmap& Target);

}  // namespace vx
