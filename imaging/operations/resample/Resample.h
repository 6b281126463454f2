// Resampling: target-size rules, the dispatch by filter and format, nearest neighbour and the kernel engine.
#pragma once

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/BandRunner.h"

namespace vx {

// Inclusive left/top, exclusive right/bottom.
struct TVxFitRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// Turns a request (-1: from the other side keeping the ratio, 0: the source's, other negatives: their
// absolute value) into a size of at least 1 x 1; both sides negative gives the source size.
void CalcResampleSize(int& W, int& H, int SrcW, int SrcH, bool KeepAspect);

TVxFitRect FitRectInArea(int ImageW, int ImageH, int AreaW, int AreaH, int AreaLeft, int AreaTop, bool Cover,
                         bool CanShrink, bool CanStretch, bool CenterH, bool CenterV);
// The largest size of the image's ratio inside the area.
void FitSizeInArea(int ImageW, int ImageH, int AreaW, int AreaH, int& ResultW, int& ResultH);

// Resamples Source into Target, which already has the wanted size; the format of Target may change by
// the filter's rules. False when nothing could be done or the working buffers could not be had: Target
// then holds no finished result, and Source is never changed.
bool ResampleBitmap(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter, void* Sender = nullptr,
                    const TVxProgressEvent& OnProgress = {});

// The filtered engine without the alpha step; SourceAlpha (may be null) only matters to the area path.
bool ResampleFiltered(TVxBitmap& Source, TVxBitmap& Target, TVxBitmap* SourceAlpha, void* Sender,
                      const TVxProgressEvent& OnProgress, TResampleFilter Filter);

// Nearest neighbour in any pixel format; Target takes Source's format when it has another.
bool StretchNearest(TVxBaseBitmap& Source, TVxBitmap& Target, void* Sender = nullptr,
                    const TVxProgressEvent& OnProgress = {});

}  // namespace vx
