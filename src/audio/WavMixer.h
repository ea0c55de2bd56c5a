#pragma once

#include "audio/TrailerLayout.h"

#include <cstdint>
#include <string>

// Finished WAV recordings from captures: the mono mix, the two-channel file and one side on its own.
// Every output is made as a new file beside its path and moved to the path only when complete,
// without replacing anything there: when the name was taken meanwhile, the file goes to the first
// free "name-N.ext". placedPath, when given, receives where it went (empty on failure). The inputs
// are read as CaptureInput reads captures: samples to the end of the file, simple formats converted,
// others refused. A failed operation leaves no partial output and returns false.
class WavMixer {
public:
  // Mono mix of the microphone side (first) and the far side (second) into output: a header computed
  // from the samples written, per sample of the longer side the saturated sum of both (a side that
  // has ended adds silence), then the trailer. Streams through fixed buffers.
  static bool mix2Wav(const std::string& firstPath, const std::string& secondPath,
                      const std::string& outputPath, const TrailerBytes& trailer,
                      std::string* placedPath = nullptr);
  // Two-channel file: frames (microphone, far side) as long as the longer side, its header computed
  // for two channels and the data written, then the trailer.
  static bool mix2Wav_2Channel(const std::string& firstPath, const std::string& secondPath,
                               const std::string& outputPath, const TrailerBytes& trailer,
                               std::string* placedPath = nullptr);
  // One capture as a mono 16-bit WAV of its own with a computed header, then the trailer.
  static bool copyCaptureWav(const std::string& capturePath, const std::string& outputPath,
                             const TrailerBytes& trailer, std::string* placedPath = nullptr);

  // The 46-byte header of a finished recording with channels and dataBytes of samples, computed, never
  // copied from a capture whose header may be unfinished or wrong.
  static void putHeader(std::uint8_t* header, std::uint16_t channels, std::uint64_t dataBytes);

private:
  static bool mix(const std::string& firstPath, const std::string& secondPath, const std::string& outputPath,
                  const TrailerBytes& trailer, bool twoChannels, std::string* placedPath);
};
