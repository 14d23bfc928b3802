#include "seismogram.h"

#include <cmath>
#include <random>

namespace testsupport {

std::vector<int32_t> makeSeismogram(const SeismogramSpec& spec) {
  const size_t n = static_cast<size_t>(spec.seconds * spec.rate);
  std::mt19937 rng(spec.seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double twoPi = 6.283185307179586;
  std::vector<int32_t> out(n);
  double brown = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / spec.rate;
    // Microseisms near 0.15 and 0.3 Hz plus a little broadband noise.
    brown = 0.995 * brown + noise(rng) * 3.0;
    double v = 300.0 * std::sin(twoPi * 0.15 * t) + 120.0 * std::sin(twoPi * 0.31 * t + 1.0) + brown + noise(rng) * 4.0;
    // P: higher frequency, smaller; S: larger and lower; both decay in a coda.
    if (t >= spec.pArrival) {
      const double tp = t - spec.pArrival;
      v += 0.25 * spec.eventPeak * std::exp(-tp / 6.0) * std::sin(twoPi * 6.0 * tp) * (1.0 - std::exp(-tp * 8.0));
    }
    if (t >= spec.sArrival) {
      const double ts = t - spec.sArrival;
      v += spec.eventPeak * std::exp(-ts / 12.0) * std::sin(twoPi * 2.5 * ts + 0.3 * noise(rng)) *
           (1.0 - std::exp(-ts * 4.0));
    }
    out[i] = static_cast<int32_t>(std::lround(v));
  }
  return out;
}

}  // namespace testsupport
