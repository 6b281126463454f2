// The resampling dispatch and the filtered engine over 24-bit images.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/operations/resample/ContributorPasses.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx {

namespace {

// A 1 x 1 source: its pixel everywhere (bits for vx1g).
bool FillFromSinglePixel(TVxBitmap& Source, TVxBitmap& Target) {
  // The target is reallocated only when its format differs from the source's.
  if (Target.PixelFormat() != Source.PixelFormat() &&
      !Target.Allocate(Target.Width(), Target.Height(), Source.PixelFormat())) {
    return false;
  }
  // The palette is copied so the index copied below keeps its colour.
  if (Source.PixelFormat() == vx8p) {
    Source.CopyPaletteTo(Target);
  }
  int bpp = Source.BitCount();
  if (bpp == 1) {
    Target.Fill(Source.Pixels_vx1g(0, 0) ? 1.0 : 0.0);
    return true;
  }
  // The source pixel is copied once into a 16-byte buffer and then repeated across every target
  // row.
  int size = bpp / 8;
  uint8_t pixel[16] = {};
  std::memcpy(pixel, Source.GetScanLine(0), static_cast<size_t>(size));
  for (int y = 0; y < Target.Height(); ++y) {
    uint8_t* row = Target.GetScanLine(y);
    for (int x = 0; x < Target.Width(); ++x) {
      std::memcpy(row + static_cast<int64_t>(x) * size, pixel, static_cast<size_t>(size));
    }
  }
  Target.SyncFull();
  return true;
}

bool ResampleKernel24(TVxBitmap& Work, TVxBitmap& Target, TResampleFilter Filter, void* Sender,
                      const TVxProgressEvent& OnProgress) {
  TResampleRows rows(Work);
  // A buffer in a temporary file maps rows one at a time: one band only. Small pictures are not worth
  // handing to other threads; an enlargement's work follows the target.
  int threads = rows.Mapped() ? 1
                              : BandsFor(std::max(Work.Width(), Target.Width()),
                                         std::max(Work.Height(), Target.Height()));
  int64_t rowBytes = int64_t{Target.Width()} * 3;
  return ContributorResample<uint8_t, 3, 255>(
      Work.Width(), Work.Height(), Target.Width(), Target.Height(), Filter, threads,
      [&rows](int y, uint8_t*) { return rows.Row(y); },
      [&Target, rowBytes](int y, const uint8_t* out) {
        std::memcpy(Target.GetScanLine(y), out, static_cast<size_t>(rowBytes));
      },
      Sender, OnProgress, !rows.Mapped(), Target.Location() != vxFile);
}

}  // namespace

// The dispatch order is: reject bad input, then 1 x 1 fill, then rfNone, then area paths for
// bilinear or bicubic, then grey, then conversion to 24 bits, then projections, fast linear and
// finally kernels.
bool ResampleFiltered(TVxBitmap& Source, TVxBitmap& Target, TVxBitmap* SourceAlpha, void* Sender,
                      const TVxProgressEvent& OnProgress, TResampleFilter Filter) {
  // Source and Target must be distinct, since every path reads one while writing the other.
  if (&Source == &Target || Source.Width() == 0 || Source.Height() == 0 || Target.Width() <= 0 ||
      Target.Height() <= 0) {
    return false;
  }
  if (Source.Width() == 1 && Source.Height() == 1) {
    return FillFromSinglePixel(Source, Target);
  }
  if (Filter == rfNone) {
    return StretchNearest(Source, Target, Sender, OnProgress);
  }
  TVxPixelFormat sf = Source.PixelFormat();
  TVxPixelFormat tf = Target.PixelFormat();
  if (Filter == rfBilinear || Filter == rfBicubic) {
    if ((sf == vx24RGB && tf == vx24RGB) || (sf == vx8g && tf == vx8g)) {
      return ResampleAreaInterpolated(Source, Target, Sender, OnProgress, Filter == rfBicubic, SourceAlpha);
    }
    if ((sf == vx48RGB && tf == vx48RGB) || (sf == vx16g && tf == vx16g)) {
      return ResampleAreaInterpolated16(Source, Target, Sender, OnProgress, Filter == rfBicubic);
    }
    // Bilinear or bicubic on any other format is replaced by the global default filter. A default
    // that cannot stand in becomes rfFastLinear.
    Filter = GetGlobalSettings().DefaultResampleFilter();
    if (!IsKernelFilter(Filter) && Filter != rfProjectBW && Filter != rfProjectWB) {
      // Only these can stand in; anything else would send the request round in circles.
      Filter = rfFastLinear;
    }
  }
  if (sf == vx8g && tf == vx8g) {
    return ResampleGray8(Source, Target, Filter);
  }
  if (sf == vx16g && tf == vx16g) {
    return ResampleGray16(Source, Target, Filter);
  }
  // Non-24-bit sources are converted into a temporary vx24RGB copy that takes the source's
  // MinFileSize setting.
  TVxBitmap copy;
  TVxBitmap* work = &Source;
  if (sf != vx24RGB) {
    copy.SetMinFileSize(Source.MinFileSize());
    if (!copy.Allocate(Source.Width(), Source.Height(), vx24RGB) || !copy.CopyAndConvertFormat(Source)) {
      return false;
    }
    work = &copy;
  }
  // The projections receive the 24-bit work image and the target as it is, before the target is
  // made 24-bit.
  if (Filter == rfProjectBW || Filter == rfProjectWB) {
    return ProjectToBW(*work, Target, Sender, OnProgress, Filter == rfProjectWB);
  }
  // The remaining paths write 24-bit pixels, so any other target format is reallocated.
  if (tf != vx24RGB && !Target.Allocate(Target.Width(), Target.Height(), vx24RGB)) {
    return false;
  }
  if (Filter == rfFastLinear) {
    return ResampleFastLinear(*work, Target, Sender, OnProgress);
  }
  // Filters that none of the paths above handle fail here.
  if (!IsKernelFilter(Filter)) {
    return false;
  }
  return ResampleKernel24(*work, Target, Filter, Sender, OnProgress);
}

bool ResampleBitmap(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter, void* Sender,
                    const TVxProgressEvent& OnProgress) {
  if (&Source == &Target || Source.IsEmpty() || Target.Width() <= 0 || Target.Height() <= 0) {
    return false;
  }
  // At equal sizes the source is assigned as is. Success is judged by whether the target actually
  // ended up with the source's size.
  if (Source.Width() == Target.Width() && Source.Height() == Target.Height()) {
    Target.Assign(Source);
    return Target.Width() == Source.Width() && Target.Height() == Source.Height();
  }
  bool done;
  if (Filter == rfNone) {
    done = StretchNearest(Source, Target, Sender, OnProgress);
  } else if (Source.PixelFormat() == vx1g) {
    // A 1-bit source keeps vx1g only for the two projections. Every other filter yields a vx24RGB
    // target.
    TVxPixelFormat f = (Filter == rfProjectBW || Filter == rfProjectWB) ? vx1g : vx24RGB;
    done = (Target.PixelFormat() == f || Target.Allocate(Target.Width(), Target.Height(), f)) &&
           ResampleBW(Source, Target, Filter);
  } else {
    done = ResampleFiltered(Source, Target, Source.HasAlphaChannel() ? Source.AlphaChannel() : nullptr,
                            Sender, OnProgress, Filter);
  }
  // The alpha channel is resampled separately as 8-bit grey, or nearest for rfNone. If the target
  // has no alpha channel, the call fails even though the colour pass succeeded.
  if (done && Source.HasAlphaChannel()) {
    TVxBitmap* sa = Source.AlphaChannel();
    TVxBitmap* ta = Target.AlphaChannel();
    if (!sa || !ta || ta->IsEmpty()) {
      return false;
    }
    done = Filter == rfNone ? StretchNearest(*sa, *ta) : ResampleGray8(*sa, *ta, Filter);
    ta->SetFull(sa->Full());
  }
  return done;
}

}  // namespace vx
