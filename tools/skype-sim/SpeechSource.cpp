#include "SpeechSource.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRate = 16000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kHarmonics = 12;
constexpr double kPeak = 9000.0;

// First and second formants of a few vowels (a, e, i, o, u), in Hz.
constexpr double kVowels[5][2] = {{730, 1090}, {530, 1840}, {270, 2290}, {570, 840}, {300, 870}};

double resonance(double frequency, double formant) {
  const double width = 90.0 + formant * 0.08;
  const double d = (frequency - formant) / width;
  return 1.0 / (1.0 + d * d);
}
} // namespace

SpeechSource::Voice SpeechSource::localVoice() {
  return {118.0, 4.2, 0x1234567u, 0.0};
}
SpeechSource::Voice SpeechSource::farVoice() {
  return {205.0, 3.6, 0x89abcdefu, 0.7};
}

SpeechSource::SpeechSource(Voice voice) : m_voice(voice), m_state(voice.seed ? voice.seed : 1u) {
  m_syllableEnd = static_cast<std::uint64_t>(voice.startPause * kRate);
}

std::uint32_t SpeechSource::random() {
  // xorshift32: the same sequence on every platform.
  m_state ^= m_state << 13;
  m_state ^= m_state >> 17;
  m_state ^= m_state << 5;
  return m_state;
}

double SpeechSource::next() {
  return static_cast<double>(random() % 10000u) / 10000.0;
}

void SpeechSource::nextSyllable() {
  m_syllableStart = m_sample;
  if (m_syllablesLeftInWord == 0) {
    // A word of one to four syllables, after a short gap or a longer pause between phrases.
    m_syllablesLeftInWord = 1 + static_cast<int>(random() % 4u);
    const double gap = next() < 0.2 ? 0.5 + next() * 0.8 : 0.08 + next() * 0.12;
    m_voiced = false;
    m_syllableEnd = m_sample + static_cast<std::uint64_t>(gap * kRate);
    return;
  }
  --m_syllablesLeftInWord;
  m_voiced = true;
  const double length = (0.6 + next() * 0.8) / m_voice.syllableRate;
  m_syllableEnd = m_sample + std::max<std::uint64_t>(1, static_cast<std::uint64_t>(length * kRate));
  const auto& vowel = kVowels[random() % 5u];
  m_formant1 = vowel[0];
  m_formant2 = vowel[1];
  m_syllablePitch = m_voice.pitchHz * (0.85 + next() * 0.3);
}

void SpeechSource::fill(std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, ++m_sample) {
    if (m_sample >= m_syllableEnd)
      nextSyllable();
    if (!m_voiced) {
      out[i] = 0;
      continue;
    }
    const double span = static_cast<double>(m_syllableEnd - m_syllableStart);
    const double position = static_cast<double>(m_sample - m_syllableStart) / span;
    const double envelope = std::sin(kPi * position);
    // The pitch falls a little over each syllable, as in speech.
    const double pitch = m_syllablePitch * (1.08 - 0.16 * position);
    m_phase += 2.0 * kPi * pitch / kRate;
    if (m_phase > 2.0 * kPi)
      m_phase -= 2.0 * kPi;
    double value = 0.0;
    for (int h = 1; h <= kHarmonics; ++h) {
      const double frequency = pitch * h;
      if (frequency > kRate / 2.0)
        break;
      const double gain = (resonance(frequency, m_formant1) + 0.6 * resonance(frequency, m_formant2)) / h;
      value += gain * std::sin(m_phase * h);
    }
    const double sample = std::clamp(value * envelope * kPeak, -32767.0, 32767.0);
    out[i] = static_cast<std::int16_t>(std::lround(sample));
  }
}
