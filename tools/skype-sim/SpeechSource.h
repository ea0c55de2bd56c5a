#pragma once

#include "SampleSource.h"

#include <cstdint>

// Deterministic speech-like audio: a voiced tone with harmonics shaped by two moving formants,
// cut into syllables, words and pauses. The voice (pitch, formants, rhythm) depends on the seed, so
// the two sides of a call sound different and every run produces the same samples.
class SpeechSource : public SampleSource {
public:
  struct Voice {
    double pitchHz;      // mean fundamental
    double syllableRate; // syllables per second
    std::uint32_t seed;  // drives the rhythm and the vowels
    double startPause;   // seconds of silence before the first word (turn taking)
  };
  static Voice localVoice();
  static Voice farVoice();

  explicit SpeechSource(Voice voice);
  void fill(std::int16_t* out, std::size_t count) override;

private:
  void nextSyllable();
  std::uint32_t random();
  double next();

  Voice m_voice;
  std::uint32_t m_state;
  std::uint64_t m_sample = 0;
  std::uint64_t m_syllableEnd = 0;
  std::uint64_t m_syllableStart = 0;
  bool m_voiced = false;
  int m_syllablesLeftInWord = 0;
  double m_phase = 0.0;
  double m_syllablePitch = 0.0;
  double m_formant1 = 500.0;
  double m_formant2 = 1500.0;
};
