#pragma once

#include "audio/FileHandle.h"
#include "audio/TrailerLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct lame_global_struct;

// MP3 recordings through LAME. One encoder turns samples into one MP3 stream, piece by piece, so a
// file can be encoded from start to end in one go or while its samples still arrive. Every stream
// begins with LAME's info frame (frame count, encoder delay and padding), without which players guess
// a VBR stream's length from its first frames and seek badly.
class Mp3Encoder {
public:
  // Channels 1: one 16 kHz channel, resampled by the encoder to an 8 kHz mono stream; 2: interleaved
  // 16 kHz stereo frames. Any other count leaves the encoder closed.
  explicit Mp3Encoder(int channels);
  ~Mp3Encoder();
  Mp3Encoder(const Mp3Encoder&) = delete;
  Mp3Encoder& operator=(const Mp3Encoder&) = delete;

  bool isOpen() const { return m_lame != nullptr; }
  int channels() const { return m_channels; }

  // Appends the MP3 of units (one little-endian 16-bit sample per channel, interleaved) to out. The
  // first call must find out where the stream starts: finish() writes the info frame there.
  bool encode(const std::uint8_t* samples, std::size_t units, FileHandle& out);
  // Appends what the encoder still holds and writes the info frame over the frame LAME kept free for
  // it at streamStart; bytesAfterStream (the trailer that will follow) count as part of the file. The
  // encoder takes no samples afterwards.
  bool finish(FileHandle& out, off_t streamStart = 0, std::size_t bytesAfterStream = 0);

  // Encodes the WAV's samples (from byte 46 to the end, or to the trailer that ends it) as MP3 and
  // ends the file with the trailer; layout kind 1 or 2 is the channel count above. The output is made
  // beside its path and placed only when complete (see OutputFile); placedPath, when given, receives
  // where it went. A failed encode leaves no output.
  static bool audio_PCMtoMP3(const std::string& wavPath, const std::string& mp3Path,
                             const TrailerBytes& trailer, int layoutKind, std::string* placedPath = nullptr);

private:
  lame_global_struct* m_lame = nullptr;
  int m_channels = 0;
  bool m_finished = false;
  std::vector<std::int16_t> m_pcm;
  std::vector<unsigned char> m_mp3;
};
