#include "audio/EncoderInput.h"

#include "audio/RecordTrailer.h"
#include "audio/SampleMath.h"
#include "audio/TrailerLayout.h"
#include "audio/WavLayout.h"

#include <algorithm>

EncoderInput::EncoderInput(const std::string& wavPath, int channels) : m_channels(channels) {
  using namespace WavLayout;
  if (channels != 1 && channels != 2)
    return;
  const std::size_t samples = kFramesPerRead * static_cast<std::size_t>(channels);
  m_bytes.resize(samples * kBytesPerSample);
  m_samples.resize(samples);
  if (channels == 1) {
    m_capture.emplace(wavPath);
    m_open = m_capture->isOpen();
    return;
  }
  m_file = FileHandle::openRead(wavPath);
  if (!m_file.isOpen())
    return;
  const off_t size = m_file.size();
  if (size < 0)
    return;
  const auto trailerSize = static_cast<off_t>(TrailerLayout::kSize);
  off_t dataEnd = size;
  if (size >= trailerSize) {
    TrailerBytes last{};
    if (m_file.preadFull(last.data(), last.size(), size - trailerSize) != trailerSize)
      return;
    if (RecordTrailer::isValid(last))
      dataEnd = size - trailerSize;
  }
  const auto dataStart = static_cast<off_t>(kHeaderSize);
  m_remaining = dataEnd > dataStart ? static_cast<std::uint64_t>(dataEnd - dataStart) : 0;
  m_open = m_file.seek(dataStart);
}

ssize_t EncoderInput::read() {
  if (!m_open)
    return -1;
  std::size_t frames = 0;
  if (m_capture) {
    const ssize_t got = m_capture->read(m_bytes.data(), kFramesPerRead);
    if (got < 0)
      return -1;
    frames = static_cast<std::size_t>(got);
  } else {
    const std::size_t frameBytes = WavLayout::kBytesPerSample * static_cast<std::size_t>(m_channels);
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(m_remaining / frameBytes, kFramesPerRead) * frameBytes);
    const ssize_t got = m_file.readFull(m_bytes.data(), want);
    if (got < 0)
      return -1;
    m_remaining -= static_cast<std::uint64_t>(got);
    frames = static_cast<std::size_t>(got) / frameBytes;
  }
  SampleMath::toNative(m_bytes.data(), m_samples.data(), frames * static_cast<std::size_t>(m_channels));
  return static_cast<ssize_t>(frames);
}
