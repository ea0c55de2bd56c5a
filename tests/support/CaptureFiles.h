#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Capture-style WAV files for tests: a 46-byte header (16-bit PCM, one channel) and samples.
namespace CaptureFiles {
std::vector<std::uint8_t> header(std::uint32_t sampleRate, std::uint32_t dataBytes);
std::vector<std::uint8_t> wav(const std::vector<std::int16_t>& samples, std::uint32_t sampleRate = 16000);
// count samples of a speech-like tone mix (a few hundred Hz plus harmonics, varying loudness).
std::vector<std::int16_t> speechLike(std::size_t count, int seed);

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool exists(const std::string& path);
} // namespace CaptureFiles
