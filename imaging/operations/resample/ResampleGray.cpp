// Resampling of single-channel grey images (alpha channels among them) with any filter.
#include <algorithm>
#include <cstring>

#include "imaging/operations/resample/ContributorPasses.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx {

namespace {

// The order is: rfNone stretches; bilinear and bicubic go through ResampleFiltered; a 1 x 1 source
// fills; other non-kernel filters use fast linear; kernels run single-channel contributor passes.
template <typename T, int Max>
bool ResampleGray(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter, TVxPixelFormat Format) {
  if (&Source == &Target || Source.PixelFormat() != Format || Target.PixelFormat() != Format ||
      Source.IsEmpty() || Target.IsEmpty()) {
    return false;
  }
  if (Filter == rfNone) {
    return StretchNearest(Source, Target);
  }
  if (Filter == rfBilinear || Filter == rfBicubic) {
    // With both images in one grey format, ResampleFiltered sends these two filters to the
    // area-interpolation path for that depth.
    return ResampleFiltered(Source, Target, Source.HasAlphaChannel() ? Source.AlphaChannel() : nullptr,
                            nullptr, {}, Filter);
  }
  if (Source.Width() == 1 && Source.Height() == 1) {
    T v;
    // The lone sample is read with memcpy, so the row's alignment for T does not matter.
    std::memcpy(&v, Source.GetScanLine(0), sizeof(T));
    for (int y = 0; y < Target.Height(); ++y) {
      T* row = reinterpret_cast<T*>(Target.GetScanLine(y));
      std::fill(row, row + Target.Width(), v);
    }
    Target.SyncFull();
    return true;
  }
  if (!IsKernelFilter(Filter)) {
    // Non-kernel filters that reach here, such as rfFastLinear or the projections, fall back to
    // fast linear at the matching depth.
    return sizeof(T) == 1 ? ResampleFastLinear8(Source, Target) : ResampleFastLinear16(Source, Target);
  }
  TResampleRows rows(Source);
  size_t rowBytes = static_cast<size_t>(Target.Width()) * sizeof(T);
  // Mapped source rows allow a single band. Otherwise the band count is sized by the larger
  // extents, so an enlargement's work follows the target.
  return ContributorResample<T, 1, Max>(
      Source.Width(), Source.Height(), Target.Width(), Target.Height(), Filter,
      // An enlargement's work follows the target.
      rows.Mapped()
          ? 1
          : BandsFor(std::max(Source.Width(), Target.Width()), std::max(Source.Height(), Target.Height())),
      [&rows](int y, T*) { return reinterpret_cast<const T*>(rows.Row(y)); },
      [&Target, rowBytes](int y, const T* out) { std::memcpy(Target.GetScanLine(y), out, rowBytes); },
      nullptr, {}, false, Target.Location() != vxFile);
}

}  // namespace

bool ResampleGray8(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter) {
  return ResampleGray<uint8_t, 255>(Source, Target, Filter, vx8g);
}

bool ResampleGray16(TVxBitmap& Source, TVxBitmap& Target, TResampleFilter Filter) {
  return ResampleGray<uint16_t, 65535>(Source, Target, Filter, vx16g);
}

}  // namespace vx
