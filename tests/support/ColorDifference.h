// Colour differences for tests that compare colours with a tool's: sRGB to CIE L*a*b* and CIEDE2000.
#pragma once

#include <array>
#include <cmath>

namespace vxtest {

// CIE L*a*b* (D65) of an sRGB colour given in 0..255.
inline std::array<double, 3> SRGBToLab(double r, double g, double b) {
  // Undoes the sRGB curve: the linear part below 0.04045, the 2.4 power above it.
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double R = lin(r), G = lin(g), B = lin(b);
  // X and Z are divided by the D65 white, so white (255, 255, 255) gives x = y = z = 1, then L* =
  // 100 and a* = b* = 0.
  const double x = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
  const double y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
  const double z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
  // Cube root above 216/24389, the linear segment below it.
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// CIEDE2000 colour difference.
inline double DeltaE2000(const std::array<double, 3>& p, const std::array<double, 3>& q) {
  constexpr double kPi = 3.14159265358979323846;
  auto deg = [&](double r) { return r * 180.0 / kPi; };
  auto rad = [&](double d) { return d * kPi / 180.0; };
  const double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]);
  const double cm = (c1 + c2) / 2.0;
  // Scales a* up more for small mean chroma: cm = 0 gives g = 0.5, and a large cm gives g near 0.
  const double g = 0.5 * (1.0 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
  const double a1 = (1.0 + g) * p[1], a2 = (1.0 + g) * q[1];
  const double C1 = std::hypot(a1, p[2]), C2 = std::hypot(a2, q[2]);
  // Hue in degrees from 0 to 360; a grey gives 0.
  auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) {
      return 0.0;
    }
    double h = deg(std::atan2(b, a));
    return h < 0 ? h + 360.0 : h;
  };
  const double h1 = hue(p[2], a1), h2 = hue(q[2], a2);
  const double dL = q[0] - p[0], dC = C2 - C1;
  double dh = 0;
  // The hue difference is wrapped into -180..180, so hues 350 and 10 give 20, not -340. It stays 0
  // when either colour is grey.
  if (C1 * C2 != 0) {
    dh = h2 - h1;
    if (dh > 180) {
      dh -= 360;
    } else if (dh < -180) {
      dh += 360;
    }
  }
  const double dH = 2.0 * std::sqrt(C1 * C2) * std::sin(rad(dh / 2.0));
  const double Lm = (p[0] + q[0]) / 2.0, Cm = (C1 + C2) / 2.0;
  double hm = h1 + h2;
  // The mean hue is taken across 0 when the hues lie more than 180 apart: 350 and 10 give (360 -
  // 360) / 2 = 0.
  if (C1 * C2 != 0) {
    if (std::abs(h1 - h2) > 180) {
      hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2.0 : (h1 + h2 - 360) / 2.0;
    } else {
      hm = (h1 + h2) / 2.0;
    }
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                   0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
  const double sl = 1 + 0.015 * (Lm - 50) * (Lm - 50) / std::sqrt(20 + (Lm - 50) * (Lm - 50));
  const double sc = 1 + 0.045 * Cm;
  const double sh = 1 + 0.015 * Cm * t;
  // The rotation term acts on blue hues, peaking at a mean hue of 275.
  const double rt = -2 * std::sqrt(std::pow(Cm, 7) / (std::pow(Cm, 7) + std::pow(25.0, 7))) *
                    std::sin(rad(60 * std::exp(-std::pow((hm - 275) / 25, 2))));
  // Lightness, chroma and hue weights are all 1 here.
  return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                   rt * (dC / sc) * (dH / sh));
}

}  // namespace vxtest
