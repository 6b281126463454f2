// Shared machinery of the resampling paths: row access, kernels, contributor lists and passes.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imaging/buffer/ResampleFilter.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/buffer/WorkArray.h"

namespace vx {

// Rows of an image for reading: a table of row addresses taken on the calling thread when the pixels
// sit in memory (so workers never touch the buffer object), else each row mapped when asked for, in
// which case only the row returned last stays valid and only one thread may read. Without memory for
// the table the rows are mapped as well.
class TResampleRows {
 public:
  explicit TResampleRows(const TVxBaseBitmap& Bitmap);
  const uint8_t* Row(int y) const { return fRows.empty() ? fBitmap.GetScanLine(y) : fRows[y]; }
  bool Mapped() const { return fRows.empty(); }

 private:
  const TVxBaseBitmap& fBitmap;
  TVxWorkArray<const uint8_t*> fRows;
};

// Sets a bitmap's access hint for the duration of a pass and puts the old one back.
class TAccessHint {
 public:
  TAccessHint(TVxBaseBitmap& Bitmap, TVxDataAccess Access) : fBitmap(Bitmap), fOld(Bitmap.Access()) {
    Bitmap.SetAccess(Access);
  }
  ~TAccessHint() { fBitmap.SetAccess(fOld); }
  TAccessHint(const TAccessHint&) = delete;
  TAccessHint& operator=(const TAccessHint&) = delete;

 private:
  TVxBaseBitmap& fBitmap;
  TVxDataAccess fOld;
};

// The kernel filters rfTriangle .. rfLinear.
bool IsKernelFilter(TResampleFilter Filter);
double KernelValue(TResampleFilter Filter, double x);
double KernelSupport(TResampleFilter Filter);

// One source sample of one target pixel, weight in 1/256.
struct TContributor {
  int pixel;
  int weight;
};

// Truncating division of a weighted sum by a positive weight sum, clamped to 0..Max, done by a
// multiplication where that is exact.
struct TDivider {
  int d = 256;
  uint64_t m = 0;
  bool fast = false;
  void Set(int Divisor, int Max);
  int DivClamp(int64_t sum, int Max) const {
    if (fast) {
      if (sum <= 0) {
        return 0;
      }
      if (sum >= static_cast<int64_t>(Max) * d) {
        return Max;
      }
      return static_cast<int>((static_cast<uint64_t>(sum) * m) >> 40);
    }
    int64_t q = sum / d;
    return q < 0 ? 0 : (q > Max ? Max : static_cast<int>(q));
  }
  // sum div d for 0 <= sum <= Max * d, as Set was given Max.
  int64_t Div(int64_t sum) const {
    return fast ? static_cast<int64_t>((static_cast<uint64_t>(sum) * m) >> 40) : sum / d;
  }
};

// The contributors of every target column (or row): items[first[i] .. first[i + 1]).
struct TContribTable {
  TVxWorkArray<int> first;
  TVxWorkArray<TContributor> items;
  TVxWorkArray<int> weightSum;
  int Count(int i) const { return first[i + 1] - first[i]; }
  const TContributor* Of(int i) const { return items.data() + first[i]; }
};

// Builds the lists for Src -> Dst samples along one axis. A target pixel whose weights all round to 0
// (a very strong reduction) takes its nearest source pixel instead of coming out black. False when the
// lists cannot be had: more than 2^31 contributors in all, or memory refused.
bool BuildContributors(TContribTable& Table, int Src, int Dst, TResampleFilter Filter);

// One horizontal row (or Count target pixels of it from First on): Channels interleaved samples of type
// T, weight sum 0 counting as 256.
template <typename T, int Channels, int Max>
void ContribHorizontalRow(const T* src, T* dst, int Count, const TContribTable& t, const TDivider* div,
                          int First = 0) {
  dst -= static_cast<int64_t>(First) * Channels;
  for (int i = First; i < First + Count; ++i) {
    const TContributor* c = t.Of(i);
    int n = t.Count(i);
    using Acc = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
    Acc s[Channels] = {};
    for (int k = 0; k < n; ++k) {
      const T* p = src + static_cast<int64_t>(c[k].pixel) * Channels;
      for (int ch = 0; ch < Channels; ++ch) {
        s[ch] += static_cast<Acc>(c[k].weight) * p[ch];
      }
    }
    for (int ch = 0; ch < Channels; ++ch) {
      dst[static_cast<int64_t>(i) * Channels + ch] = static_cast<T>(div[i].DivClamp(s[ch], Max));
    }
  }
}

// Vertical weighted sums of whole rows into acc (count samples each).
template <typename T, typename Acc>
void AccumulateRow(Acc* acc, const T* in, int weight, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    acc[x] += static_cast<Acc>(weight) * in[x];
  }
}

// Finishes one vertical row; a zero weight sum takes the sum as unsigned 32 bits shifted right by 8.
template <typename T, typename Acc, int Max>
void FinishVerticalRow(const Acc* acc, T* out, int64_t count, int weightSum, const TDivider& div) {
  if (weightSum == 0) {
    for (int64_t x = 0; x < count; ++x) {
      uint32_t v = static_cast<uint32_t>(acc[x]) >> 8;
      out[x] = static_cast<T>(v > Max ? Max : v);
    }
    return;
  }
  for (int64_t x = 0; x < count; ++x) {
    out[x] = static_cast<T>(div.DivClamp(acc[x], Max));
  }
}

}  // namespace vx
