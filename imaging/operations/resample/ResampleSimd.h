// Wide-vector forms of the 24-bit contributor passes, used when the processor has them; same results.
#pragma once

#include <cstdint>

#include "imaging/operations/resample/ResampleCore.h"

namespace vx::resample_detail {

// True when the processor runs the wide forms below.
bool HaveWideVectors();

// Horizontal lists in groups of eight neighbouring source pixels with their weights laid out for the
// wide multiply-add. Columns whose pixels are not neighbours (mirrored at an edge) or whose loads would
// pass the row's last pixel keep the plain loop.
struct TWideTable {
  TVxWorkArray<int64_t> start;  // byte offset of the column's first pixel
  TVxWorkArray<int> groups;     // groups of eight
  TVxWorkArray<int64_t> weightIndex;
  TVxWorkArray<int16_t> weights;
  TVxWorkArray<uint8_t> plain;
};

// False when the table cannot be had.
bool BuildWideTable(const TContribTable& t, int Dst, int Src, TWideTable& w);
void HorizontalRow24Wide(const uint8_t* src, uint8_t* dst, int DstW, const TContribTable& t,
                         const TWideTable& w, const TDivider* div);
// Two source rows at once, each column's weights read once for both.
void HorizontalTwoRows24Wide(const uint8_t* src0, const uint8_t* src1, uint8_t* dst0, uint8_t* dst1, int DstW,
                             const TContribTable& t, const TWideTable& w, const TDivider* div);
// acc[x] += wa * a[x] + wb * b[x] over count bytes.
void AccumulateTwoRowsWide(int32_t* acc, const uint8_t* a, int wa, const uint8_t* b, int wb, int64_t count);
// One whole vertical row: out[x] = clamp (sum over k of weights[k] * rows[k][x]) div weightSum, for a
// weight sum of 1 .. 65535 and weights that fit 16 bits.
void VerticalRowWide(const uint8_t* const* rows, const int* weights, int n, uint8_t* out, int64_t count,
                     int weightSum);
// column[x] += row[x] * length over count samples.
void AddScaledRowWide(double* column, const uint8_t* row, double length, int64_t count);
// As FinishRowByFloat.
void FinishRowByFloatWide(const int32_t* acc, uint8_t* out, int64_t count, int weightSum);

}  // namespace vx::resample_detail
