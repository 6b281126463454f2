// Palette choice for true-colour images: exact colours, NeuQuant, or variance splitting on a 5-bit histogram.
#include "imaging/buffer/ColorSpaceQuantizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

// City-block distance, the sum of the absolute channel differences; for example (10,20,30) against
// (13,18,30) gives 3 + 2 + 0 = 5.
int Distance(TRGB a, TRGB b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Index of the first entry equal to cl, else of the nearest one; 0 for an empty list.
int FirstEqualOrNearest(const TRGB* entries, int count, TRGB cl) {
  // Starting at index 0 gives the empty-list result; the strict comparison keeps the earliest of
  // equally near entries, and an exact match ends the scan.
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < count; ++i) {
    int d = Distance(entries[i], cl);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) {
        break;
      }
    }
  }
  return best;
}

// The product is taken in 64 bits so that large images do not overflow int.
int64_t PixelCount(const TVxBitmap& bmp) {
  return int64_t{bmp.Width()} * bmp.Height();
}

}  // namespace

// Dekker's Kohonen network with its published integer constants.
struct TVxQuantizer::TNeuQuant {
  // Colours are held with 4 fractional bits (a byte shifted left by 4) and frequency and bias with
  // 16. The derived values are kBeta = 64, kBetaGamma = 65536, kInitAlpha = 1024, kRadBias = 256
  // and kAlphaRadBias = 2^18.
  static constexpr int kNetBiasShift = 4;
  static constexpr int kCycles = 100;
  static constexpr int kIntBiasShift = 16;
  static constexpr int64_t kIntBias = int64_t{1} << kIntBiasShift;
  static constexpr int kGammaShift = 10;
  static constexpr int kBetaShift = 10;
  static constexpr int64_t kBeta = kIntBias >> kBetaShift;
  static constexpr int64_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
  static constexpr int kRadiusBiasShift = 6;
  static constexpr int kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10;
  static constexpr int64_t kInitAlpha = int64_t{1} << kAlphaBiasShift;
  static constexpr int kRadBiasShift = 8;
  static constexpr int64_t kRadBias = int64_t{1} << kRadBiasShift;
  static constexpr int64_t kAlphaRadBias = int64_t{1} << (kAlphaBiasShift + kRadBiasShift);

  int Size = 0;
  // After Unbias the fourth slot holds the neuron's position before BuildIndex sorts the network,
  // and Search returns that position.
  std::vector<std::array<int64_t, 4>> Network;  // blue, green, red, initial index
  std::vector<int64_t> Bias;
  std::vector<int64_t> Freq;
  std::vector<int64_t> RadPower;
  std::array<int, 256> NetIndex{};

  // Neurons start evenly spaced along the grey diagonal: v = (i << 12) / n, so with n = 256 neuron
  // 128 starts at 2048, grey 128 in the shifted scale. Each frequency starts at 65536 / n.
  explicit TNeuQuant(int n) : Size(n), Network(n), Bias(n, 0), Freq(n), RadPower(std::max(1, n >> 3)) {
    for (int i = 0; i < n; ++i) {
      int64_t v = (int64_t{i} << (kNetBiasShift + 8)) / n;
      Network[i] = {v, v, v, 0};
      Freq[i] = kIntBias / n;
    }
  }

  // Every neuron's frequency decays by 1/1024, and that amount times 1024 is added to its bias.
  // The plainly nearest neuron then gains frequency and loses bias, so a neuron that wins often is
  // handicapped later. The neuron returned and moved is the nearest after subtracting the bias,
  // which is scaled down by 12 bits to colour units.
  int Contest(int64_t b, int64_t g, int64_t r) {
    int64_t bestd = std::numeric_limits<int32_t>::max();
    int64_t bestbiasd = bestd;
    int bestpos = -1;
    int bestbiaspos = -1;
    for (int i = 0; i < Size; ++i) {
      const auto& n = Network[i];
      int64_t dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      int64_t biasdist = dist - (Bias[i] >> (kIntBiasShift - kNetBiasShift));
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      int64_t betafreq = Freq[i] >> kBetaShift;
      Freq[i] -= betafreq;
      Bias[i] += betafreq << kGammaShift;
    }
    Freq[bestpos] += kBeta;
    Bias[bestpos] -= kBetaGamma;
    return bestbiaspos;
  }

  // Moves the neuron towards the sample by alpha/1024 of the difference; with the initial alpha of
  // 1024 the first move lands on the sample exactly.
  void AlterSingle(int64_t alpha, int i, int64_t b, int64_t g, int64_t r) {
    auto& n = Network[i];
    n[0] -= alpha * (n[0] - b) / kInitAlpha;
    n[1] -= alpha * (n[1] - g) / kInitAlpha;
    n[2] -= alpha * (n[2] - r) / kInitAlpha;
  }

  // Neighbours are taken by network position, not by colour, and lo and hi are exclusive bounds.
  // The neighbour at distance q on either side is pulled with weight RadPower[q] / 2^18. q reaches
  // at most rad - 1, which lies inside the entries that FillRadPower writes.
  void AlterNeigh(int rad, int i, int64_t b, int64_t g, int64_t r) {
    int lo = std::max(i - rad, -1);
    int hi = std::min(i + rad, Size);
    int j = i + 1;
    int k = i - 1;
    int q = 0;
    while (j < hi || k > lo) {
      int64_t a = RadPower[++q];
      if (j < hi) {
        auto& p = Network[j++];
        p[0] -= a * (p[0] - b) / kAlphaRadBias;
        p[1] -= a * (p[1] - g) / kAlphaRadBias;
        p[2] -= a * (p[2] - r) / kAlphaRadBias;
      }
      if (k > lo) {
        auto& p = Network[k--];
        p[0] -= a * (p[0] - b) / kAlphaRadBias;
        p[1] -= a * (p[1] - g) / kAlphaRadBias;
        p[2] -= a * (p[2] - r) / kAlphaRadBias;
      }
    }
  }

  void FillRadPower(int rad, int64_t alpha) {
    for (int i = 0; i < rad; ++i) {
      // The weight falls off with the square of the distance: with rad = 32, alpha = 1024 and i =
      // 16 it is 1024 * ((1024 - 256) * 256 / 1024) = 196608, which is 0.75 of 2^18. With rad = 0
      // nothing is written.
      RadPower[i] = alpha * (((int64_t{rad} * rad - int64_t{i} * i) * kRadBias) / (int64_t{rad} * rad));
    }
  }

  void Learn(const TVxBitmap& bmp, int samplingFactor) {
    const int64_t width = bmp.Width();
    const int64_t total = PixelCount(bmp);
    if (total <= 0 || width <= 0) {
      return;
    }
    // One pixel in samplingFactor is visited. Alpha and radius decay every delta samples, about
    // 100 times in all. If the image has fewer pixels than the factor, no sample is taken.
    const int64_t samplePixels = total / samplingFactor;
    const int64_t delta = std::max<int64_t>(1, samplePixels / kCycles);
    // For example, a factor of 10 gives alphaDec = 33, so alpha loses a 33rd of itself at each
    // decay step.
    const int64_t alphaDec = 30 + (samplingFactor - 1) / 3;
    int64_t alpha = kInitAlpha;
    // With 256 neurons the radius starts at 32 << 6 = 2048, so rad is 32. A radius of 1 or less
    // turns the neighbour update off.
    int64_t radius = int64_t{Size >> 3} << kRadiusBiasShift;
    int rad = static_cast<int>(radius >> kRadiusBiasShift);
    if (rad <= 1) {
      rad = 0;
    }
    FillRadPower(rad, alpha);
    // A listed prime that does not divide 3 * total is coprime with total, so stepping by it
    // modulo total visits distinct pixels until every pixel has been seen. The fallback 503 is
    // used unchecked.
    int64_t step = 503;
    for (int64_t prime : {499, 491, 487}) {
      if ((3 * total) % prime != 0) {
        step = prime;
        break;
      }
    }
    int64_t h = 0;
    for (int64_t i = 0; i < samplePixels;) {
      // Pixel number h is at row h / width and column h % width, with 3 bytes per pixel read as
      // blue, green, red.
      const uint8_t* px = bmp.GetScanLine(static_cast<int>(h / width)) + 3 * (h % width);
      int64_t b = int64_t{px[0]} << kNetBiasShift;
      int64_t g = int64_t{px[1]} << kNetBiasShift;
      int64_t r = int64_t{px[2]} << kNetBiasShift;
      int j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad != 0) {
        AlterNeigh(rad, j, b, g, r);
      }
      // A true modulo: on images smaller than the step one subtraction would leave the image.
      h = (h + step) % total;
      ++i;
      if (i % delta == 0) {
        alpha -= alpha / alphaDec;
        radius -= radius / kRadiusDec;
        rad = static_cast<int>(radius >> kRadiusBiasShift);
        if (rad <= 1) {
          rad = 0;
        }
        FillRadPower(rad, alpha);
      }
    }
  }

  void Unbias() {
    for (int i = 0; i < Size; ++i) {
      for (int j = 0; j < 3; ++j) {
        // Rounds back to a byte by adding 8 before the shift, so 2055 becomes 2063 >> 4 = 128.
        int64_t v = (Network[i][j] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
        Network[i][j] = std::clamp<int64_t>(v, 0, 255);
      }
      Network[i][3] = i;
    }
  }

  // A selection sort by green. NetIndex[g] gets a starting position for Search: for a green value
  // held by neurons, a position roughly midway through that run. Green values between runs point
  // at the next run's first neuron, and values above the largest point at the last neuron.
  void BuildIndex() {
    int previouscol = 0;
    int startpos = 0;
    for (int i = 0; i < Size; ++i) {
      int smallpos = i;
      int64_t smallval = Network[i][1];
      for (int j = i + 1; j < Size; ++j) {
        if (Network[j][1] < smallval) {
          smallpos = j;
          smallval = Network[j][1];
        }
      }
      if (i != smallpos) {
        std::swap(Network[i], Network[smallpos]);
      }
      if (smallval != previouscol) {
        NetIndex[previouscol] = (startpos + i) >> 1;
        for (int64_t j = previouscol + 1; j < smallval; ++j) {
          NetIndex[j] = i;
        }
        previouscol = static_cast<int>(smallval);
        startpos = i;
      }
    }
    NetIndex[previouscol] = (startpos + Size - 1) >> 1;
    for (int j = previouscol + 1; j < 256; ++j) {
      NetIndex[j] = Size - 1;
    }
  }

  // Search walks outwards from NetIndex[g] in both directions. Because the network is sorted by
  // green, a direction stops once the green difference alone reaches the best distance found so
  // far. Blue and red are added only while the partial sum can still win.
  int Search(int b, int g, int r) const {
    int64_t bestd = 1000;
    int best = -1;
    int i = NetIndex[g];
    int j = i - 1;
    while (i < Size || j >= 0) {
      if (i < Size) {
        const auto& p = Network[i];
        int64_t dist = p[1] - g;
        if (dist >= bestd) {
          i = Size;
        } else {
          ++i;
          dist = std::abs(dist) + std::abs(p[0] - b);
          if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = static_cast<int>(p[3]);
            }
          }
        }
      }
      if (j >= 0) {
        const auto& p = Network[j];
        int64_t dist = g - p[1];
        if (dist >= bestd) {
          j = -1;
        } else {
          --j;
          dist = std::abs(dist) + std::abs(p[0] - b);
          if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = static_cast<int>(p[3]);
            }
          }
        }
      }
    }
    return best;
  }
};

// Variance splitting over a 32 x 32 x 32 histogram of 5-bit levels; channels in the order red, green, blue.
struct TVxQuantizer::THistogram {
  static constexpr double kFailedCost = 17523.6;

  // Lo and Hi are half-open bounds in 5-bit levels. Proj[c][j] counts the box's pixels whose
  // channel c is at level j. Score is the box's summed squared deviation divided by the image's
  // pixel count.
  struct TBox {
    double Score = 0;
    double Mean[3] = {0, 0, 0};
    int64_t Count = 0;
    int64_t Proj[3][32] = {};
    int Lo[3] = {0, 0, 0};
    int Hi[3] = {32, 32, 32};
  };

  // The histogram has 32^3 cells, and Cell(1, 2, 3) = 1024 + 64 + 3 = 1091. Map holds a box number
  // per cell; a byte suffices because there are at most 256 boxes.
  std::vector<uint64_t> Hist = std::vector<uint64_t>(32768, 0);
  std::vector<TBox> Boxes;
  std::array<uint8_t, 32768> Map{};
  double Total = 1;

  static int Cell(int r, int g, int b) { return r * 1024 + g * 32 + b; }

  // Per channel the squared deviation is the sum of j^2 * n minus mean^2 * count. For example, one
  // pixel at level 0 and one at level 2 give q = 4 and mean 1, so the deviation is 4 - 2 = 2.
  void Statistics(TBox& box) const {
    box.Score = 0;
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      double q = 0;
      for (int j = box.Lo[c]; j < box.Hi[c]; ++j) {
        s += double(j) * box.Proj[c][j];
        q += double(j) * j * box.Proj[c][j];
      }
      box.Mean[c] = box.Count > 0 ? s / box.Count : 0;
      box.Score += q - box.Mean[c] * box.Mean[c] * box.Count;
    }
    box.Score /= Total;
  }

  // Tightens each channel's bounds to its first and last occupied level. An empty channel gets Lo
  // = 32 and Hi = 1, so loops over it do not run.
  static void Shrink(TBox& box) {
    for (int c = 0; c < 3; ++c) {
      int first = 32;
      int last = 0;
      for (int j = 0; j < 32; ++j) {
        if (box.Proj[c][j] != 0) {
          first = std::min(first, j);
          last = j + 1;
        }
      }
      box.Lo[c] = first;
      box.Hi[c] = first == 32 ? 1 : last;
    }
  }

  // One try along Axis; false when the box cannot be cut there.
  bool TrySplit(const TBox& box, int axis, TBox& lower, TBox& upper) const {
    if (box.Hi[axis] - box.Lo[axis] <= 1 || box.Count <= 0) {
      return false;
    }
    const int64_t* n = box.Proj[axis];
    const double nb = double(box.Count);
    const double mu = box.Mean[axis];
    // Candidate cuts lie between the midpoint of Lo and the mean and the midpoint of the mean and
    // Hi; for example Lo = 0, Hi = 32 and mean 10 give levels 5 to 21.
    int s = static_cast<int>(RoundHalfEven((box.Lo[axis] + mu) / 2));
    int e = static_cast<int>(RoundHalfEven((mu + box.Hi[axis]) / 2));
    s = std::clamp(s, 0, 32);
    e = std::clamp(e, 0, 31);
    int64_t below = 0;
    for (int j = box.Lo[axis]; j < s; ++j) {
      below += n[j];
    }
    int best = s;
    int64_t bestCount = box.Count;
    double bestValue = -1;
    double acc = 0;
    // At each cut, below counts the pixels at or under it, and the cut with the largest value of
    // below / (count - below) * (mu - acc)^2 is kept. The loop stops once every pixel is below,
    // because the upper part would then be empty.
    for (int j = s; j <= e; ++j) {
      below += n[j];
      if (below >= box.Count) {
        break;
      }
      acc += double(n[j]) * j / nb;
      double value = double(below) / double(box.Count - below) * (mu - acc) * (mu - acc);
      if (value > bestValue) {
        best = j;
        bestCount = below;
        bestValue = value;
      }
    }
    // Both parts must hold at least one pixel.
    if (bestCount <= 0 || bestCount >= box.Count) {
      return false;
    }
    lower = box;
    lower.Count = bestCount;
    lower.Hi[axis] = best + 1;
    upper = box;
    upper.Count = box.Count - bestCount;
    upper.Lo[axis] = best + 1;
    // Recount the lower part from the cells inside its bounds; the upper part keeps the rest.
    for (auto& p : lower.Proj) {
      std::fill(std::begin(p), std::end(p), 0);
    }
    // The lower part's projections on the other two axes cannot be derived from the parent's
    // projections, so they are recounted from the cells; the upper part's projections are then the
    // parent's minus the lower part's.
    for (int r = lower.Lo[0]; r < lower.Hi[0]; ++r) {
      for (int g = lower.Lo[1]; g < lower.Hi[1]; ++g) {
        for (int b = lower.Lo[2]; b < lower.Hi[2]; ++b) {
          auto v = static_cast<int64_t>(Hist[Cell(r, g, b)]);
          lower.Proj[0][r] += v;
          lower.Proj[1][g] += v;
          lower.Proj[2][b] += v;
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      for (int j = 0; j < 32; ++j) {
        upper.Proj[c][j] = box.Proj[c][j] - lower.Proj[c][j];
      }
    }
    Shrink(lower);
    Shrink(upper);
    Statistics(lower);
    Statistics(upper);
    return true;
  }

  // Of the axes that can be cut, the one with the lowest summed child score is chosen, and only a
  // score below kFailedCost is accepted. The lower part replaces the box and the upper part is
  // appended.
  bool Split(size_t index) {
    const TBox box = Boxes[index];
    double bestCost = kFailedCost;
    int bestAxis = -1;
    TBox parts[3][2];
    for (int axis = 0; axis < 3; ++axis) {
      if (!TrySplit(box, axis, parts[axis][0], parts[axis][1])) {
        continue;
      }
      double cost = parts[axis][0].Score + parts[axis][1].Score;
      if (cost < bestCost) {
        bestCost = cost;
        bestAxis = axis;
      }
    }
    if (bestAxis < 0) {
      return false;
    }
    Boxes[index] = parts[bestAxis][0];
    Boxes.push_back(parts[bestAxis][1]);
    return true;
  }

  // The histogram is built from 24-bit pixels read as blue, green, red and cut to 5 bits. The
  // first box holds every pixel.
  void Run(const TVxBitmap& bmp, int n, std::span<TRGB> colorMap) {
    const int width = bmp.Width();
    const int height = bmp.Height();
    Total = double(std::max<int64_t>(1, PixelCount(bmp)));
    Boxes.assign(1, TBox{});
    TBox& first = Boxes[0];
    for (int y = 0; y < height; ++y) {
      const uint8_t* px = bmp.GetScanLine(y);
      for (int x = 0; x < width; ++x, px += 3) {
        int b = px[0] >> 3;
        int g = px[1] >> 3;
        int r = px[2] >> 3;
        ++Hist[Cell(r, g, b)];
        ++first.Proj[0][r];
        ++first.Proj[1][g];
        ++first.Proj[2][b];
      }
    }
    first.Count = PixelCount(bmp);
    Statistics(first);
    // The box with the highest positive score is split. A box that cannot be split has its score
    // zeroed so that it is passed over. Splitting ends at n boxes or when no box can be split.
    while (static_cast<int>(Boxes.size()) < n) {
      bool split = false;
      for (;;) {
        size_t pick = Boxes.size();
        for (size_t i = 0; i < Boxes.size(); ++i) {
          if (Boxes[i].Score > 0 && (pick == Boxes.size() || Boxes[i].Score > Boxes[pick].Score)) {
            pick = i;
          }
        }
        if (pick == Boxes.size()) {
          break;
        }
        if (Split(pick)) {
          split = true;
          break;
        }
        Boxes[pick].Score = 0;
      }
      if (!split) {
        break;
      }
    }
    for (size_t i = 0; i < Boxes.size(); ++i) {
      const TBox& box = Boxes[i];
      if (i < colorMap.size()) {
        // The mean level is rounded and then scaled back to bytes, so a mean of 10.6 becomes 11 *
        // 8 = 88. Blue goes first, as in NeuQuant's palette entries.
        colorMap[i] = TRGB{ClampByte(Round(box.Mean[2]) * 8), ClampByte(Round(box.Mean[1]) * 8),
                           ClampByte(Round(box.Mean[0]) * 8)};
      }
      // Every cell inside a box's bounds is painted with that box's number; a cell outside all
      // boxes keeps 0.
      for (int r = box.Lo[0]; r < box.Hi[0]; ++r) {
        for (int g = box.Lo[1]; g < box.Hi[1]; ++g) {
          for (int b = box.Lo[2]; b < box.Hi[2]; ++b) {
            Map[Cell(r, g, b)] = static_cast<uint8_t>(i);
          }
        }
      }
    }
  }

  // A colour is looked up by the cell of its 5-bit levels.
  int Lookup(TRGB cl) const { return Map[Cell(cl.r >> 3, cl.g >> 3, cl.b >> 3)]; }
};

bool QuantizerIsGrayScale(const TVxBitmap& Bitmap) {
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  switch (Bitmap.PixelFormat()) {
    case vx8p:
      for (int i = 0; i < Bitmap.PaletteLength(); ++i) {
        TRGB c = Bitmap.GetPalette(i);
        if (c.r != c.g || c.g != c.b) {
          return false;
        }
      }
      return true;
    case vx24RGB:
    case vx32RGB: {
      // 32-bit pixels are 4 bytes apart; only the first three bytes are compared.
      const int step = Bitmap.PixelFormat() == vx24RGB ? 3 : 4;
      for (int y = 0; y < height; ++y) {
        const uint8_t* px = Bitmap.GetScanLine(y);
        for (int x = 0; x < width; ++x, px += step) {
          if (px[0] != px[1] || px[1] != px[2]) {
            return false;
          }
        }
      }
      return true;
    }
    case vx48RGB:
      for (int y = 0; y < height; ++y) {
        const auto* px = reinterpret_cast<const TRGB48*>(Bitmap.GetScanLine(y));
        for (int x = 0; x < width; ++x) {
          if (px[x].r != px[x].g || px[x].g != px[x].b) {
            return false;
          }
        }
      }
      return true;
    default:
      return true;
  }
}

// In automatic mode, images under 2000 pixels are sampled completely; a 150000-pixel image gives
// 13 + 2 = 15. A given quality maps linearly: 100 gives 1, 50 gives trunc(14.5) + 1 = 15, and 0
// gives 30.
int NeuQuantSamplingFactor(int64_t Pixels, int Quality) {
  if (Quality == -1) {
    if (Pixels < 2000) {
      return 1;
    }
    return static_cast<int>(std::clamp<int64_t>(Round(13.0 * double(Pixels - 2000) / 148000.0 + 2.0), 1, 30));
  }
  return static_cast<int>(std::clamp<int64_t>(Trunc((100.0 - Quality) / 100.0 * 29.0) + 1, 1, 30));
}

TVxQuantizer::TVxQuantizer(const TVxBitmap& Bitmap, int N, std::span<TRGB> ColorMap)
    : fNCol(std::clamp(N, 1, 256)), fSrcBmp(Bitmap) {
  fGrayScale = QuantizerIsGrayScale(Bitmap);
  const TVxPixelFormat format = Bitmap.PixelFormat();
  auto put = [&](size_t i, TRGB c) {
    if (i < ColorMap.size()) {
      ColorMap[i] = c;
    }
  };
  // A colour image in any format other than vx8p or vx24RGB leaves ColorMap unwritten and
  // ColorCount at 0.
  if (fGrayScale || format != vx24RGB) {
    if (format == vx8p) {
      fColorCount = std::min(fNCol, Bitmap.PaletteLength());
      for (int i = 0; i < fColorCount; ++i) {
        put(i, Bitmap.GetPalette(i));
      }
    } else if (fGrayScale) {
      fColorCount = fNCol;
      // The ramp reaches white: its last entry is 255, whatever the number of entries.
      for (int i = 0; i < fNCol; ++i) {
        // With four entries the ramp is 0, 85, 170 and 255.
        const auto v = static_cast<uint8_t>(fNCol > 1 ? i * 255 / (fNCol - 1) : 0);
        put(i, TRGB{v, v, v});
      }
    }
    return;
  }

  // At most N distinct colours: keep them exactly, in order of first appearance.
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  bool fits = true;
  std::vector<TRGB> colours;
  // Each pixel is searched for linearly among the colours kept so far. The scan stops at the first
  // colour that would make N + 1.
  for (int y = 0; y < height && fits; ++y) {
    const auto* px = reinterpret_cast<const TRGB*>(Bitmap.GetScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (std::find(colours.begin(), colours.end(), px[x]) != colours.end()) {
        continue;
      }
      if (static_cast<int>(colours.size()) == fNCol) {
        fits = false;
        break;
      }
      colours.push_back(px[x]);
    }
  }
  if (fits) {
    fHasSQ = true;
    fSQ = std::move(colours);
    fColorCount = static_cast<int>(fSQ.size());
    for (size_t i = 0; i < fSQ.size(); ++i) {
      put(i, fSQ[i]);
    }
    return;
  }

  const TVxGlobalSettings& settings = GetGlobalSettings();
  const int algorithm = settings.ColorReductionAlgorithm();
  // A setting of 1 chooses the histogram method, and -1 chooses it only below 128 colours; any
  // other value chooses NeuQuant.
  fMethod = algorithm == 1 || (algorithm == -1 && fNCol < 128) ? 1 : 0;
  if (fMethod == 1) {
    fHistogram = std::make_unique<THistogram>();
    fHistogram->Run(Bitmap, fNCol, ColorMap);
    // There can be fewer boxes than N when no further box could be split.
    fColorCount = static_cast<int>(fHistogram->Boxes.size());
    return;
  }
  fNeuQuant = std::make_unique<TNeuQuant>(fNCol);
  fNeuQuant->Learn(Bitmap, NeuQuantSamplingFactor(PixelCount(Bitmap), settings.ColorReductionQuality()));
  fNeuQuant->Unbias();
  // The palette is written after Unbias but before BuildIndex sorts the network, so entry i is
  // neuron i. The recorded fourth slot lets Search return that same index.
  for (int i = 0; i < fNCol; ++i) {
    const auto& n = fNeuQuant->Network[i];
    put(i, TRGB{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2])});
  }
  fNeuQuant->BuildIndex();
  fColorCount = fNCol;
}

TVxQuantizer::~TVxQuantizer() = default;

int TVxQuantizer::GetRGBIndex(TRGB cl) const {
  if (fHasSQ) {
    // A colour the image did not have gets the nearest kept one rather than an index outside the palette.
    return FirstEqualOrNearest(fSQ.data(), static_cast<int>(fSQ.size()), cl);
  }
  if (fGrayScale) {
    // The nearest step of the ramp, not the band's bottom: with 16 steps, 15 is 17's, not black's.
    if (fNCol < 2) {
      return 0;
    }
    auto level = [&](int i) { return i * 255 / (fNCol - 1); };
    // Only the red channel is used. With four steps and red 200, below = 600 / 255 = 2; 255 - 200
    // = 55 is not less than 200 - 170 = 30, so the result is 2. Ties go to the lower step.
    const int below = cl.r * (fNCol - 1) / 255;
    return below + 1 < fNCol && level(below + 1) - cl.r < cl.r - level(below) ? below + 1 : below;
  }
  if (fHistogram) {
    return fHistogram->Lookup(cl);
  }
  if (fNeuQuant) {
    // Search takes the channels in the network's blue, green, red order.
    int i = fNeuQuant->Search(cl.b, cl.g, cl.r);
    if (i < 0) {
      // Cannot happen with byte channels (no distance reaches 1000); kept inside the palette all the same.
      i = 0;
    }
    return i;
  }
  if (fSrcBmp.PixelFormat() == vx8p) {
    // Only the first N entries were handed out as the palette.
    int count = std::min(fNCol, fSrcBmp.PaletteLength());
    return FirstEqualOrNearest(fSrcBmp.PaletteBuffer(), count, cl);
  }
  // This is reached when no palette source was set up, as for colour images in formats other than
  // vx8p and vx24RGB.
  return 0;
}

}  // namespace vx
