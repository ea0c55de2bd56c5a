#include "support/ToneLevel.h"

#include <cmath>

double toneLevel(const std::int16_t* samples, std::size_t count, double hertz) {
  if (count == 0) {
    return 0;
  }
  const double pi = std::acos(-1.0);
  const double coefficient = 2 * std::cos(2 * pi * hertz / 16000.0);
  double previous = 0;
  double beforePrevious = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double current = samples[i] + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power =
      previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

double toneLevel(const std::vector<std::int16_t>& samples, double hertz) {
  return toneLevel(samples.data(), samples.size(), hertz);
}
