// The two-pass contributor resampler over any row source and row sink, with the horizontal pass in bands.
#pragma once

#include <vector>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/resample/ResampleCore.h"

namespace vx {

// Fetch (row, scratch) gives source row `row` as Channels samples per pixel (scratch holds SrcW * Channels
// samples for sources that must be unpacked); Emit (row, samples) takes one finished target row. Fetch
// runs on the band threads, Emit on the calling thread. False when the intermediate image cannot be had.
template <typename T, int Channels, int Max, typename Fetch, typename Emit>
bool ContributorResample(int SrcW, int SrcH, int DstW, int DstH, TResampleFilter Filter, int ThreadsCount,
                         Fetch&& fetch, Emit&& emit, void* Sender, const TVxProgressEvent& OnProgress) {
  using Acc = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  TVxWorkBitmap work;
  if (!work.AllocateBits(DstW, SrcH, static_cast<int>(8 * sizeof(T) * Channels))) {
    return false;
  }
  double per1 = 100.0 / (SrcH + DstH + 0.5);
  {
    TContribTable h;
    BuildContributors(h, SrcW, DstW, Filter);
    std::vector<TDivider> div(static_cast<size_t>(DstW));
    for (int i = 0; i < DstW; ++i) {
      int ws = h.weightSum[static_cast<size_t>(i)];
      div[static_cast<size_t>(i)].Set(ws == 0 ? 256 : ws, Max);
    }
    RunInBands(SrcH, ThreadsCount, [&](int band, int first, int count) {
      std::vector<T> scratch(static_cast<size_t>(SrcW) * Channels);
      int last = -1;
      for (int r = first; r < first + count; ++r) {
        const T* in = fetch(r, scratch.data());
        ContribHorizontalRow<T, Channels, Max>(in, reinterpret_cast<T*>(work.GetScanline(r)), DstW, h, div);
        if (band == 0 && OnProgress) {
          int p = static_cast<int>(Trunc((static_cast<double>(r) * ThreadsCount + 1) * per1));
          if (p != last) {
            OnProgress(Sender, p);
            last = p;
          }
        }
      }
    });
  }
  TContribTable v;
  BuildContributors(v, SrcH, DstH, Filter);
  int64_t count = int64_t{DstW} * Channels;
  std::vector<Acc> acc(static_cast<size_t>(count));
  std::vector<T> out(static_cast<size_t>(count));
  int last = -1;
  for (int i = 0; i < DstH; ++i) {
    std::fill(acc.begin(), acc.end(), Acc{0});
    const TContributor* c = v.Of(i);
    for (int k = 0; k < v.Count(i); ++k) {
      AccumulateRow(acc.data(), reinterpret_cast<const T*>(work.GetScanline(c[k].pixel)), c[k].weight, count);
    }
    int ws = v.weightSum[static_cast<size_t>(i)];
    TDivider div;
    if (ws != 0) {
      div.Set(ws, Max);
    }
    FinishVerticalRow<T, Acc, Max>(acc.data(), out.data(), count, ws, div);
    emit(i, out.data());
    if (OnProgress) {
      int p = static_cast<int>(Trunc((SrcH + i + 1) * per1));
      if (p != last) {
        OnProgress(Sender, p);
        last = p;
      }
    }
  }
  return true;
}

}  // namespace vx
