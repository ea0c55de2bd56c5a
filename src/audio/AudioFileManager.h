#pragma once

#include "audio/RecordInfo.h"
#include "audio/TrailerLayout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Stateless audio file operations: trailer writing and reading, WAV mixing and MP3 encoding.
// Every operation checks each read, write and close; one that fails leaves no partial output of
// its own behind and returns false.
class AudioFileManager {
public:
  // Appends the trailer to the end of the file (created when missing). On failure the file is cut
  // back to its former length (removed if this call created it).
  static bool addRecordHeader(const std::string& path, const TrailerBytes& trailer);
  // Rewrites the remark of the file's trailer in place, keeping at most 60 UTF-16 units and
  // clearing the rest of the field. False, with the file unchanged, when the file has no valid
  // trailer or the remark is not valid UTF-8.
  static bool modifyRecordHeader_remark(const std::string& path, const std::string& remark);
  // Rewrites the flag of the file's trailer in place; false, file unchanged, without a valid trailer.
  static bool modifyRecordHeader_flag(const std::string& path, std::uint64_t flag);

  // The last 813 bytes of the file when they are a valid trailer (one open, one read).
  static std::optional<TrailerBytes> readTrailer(const std::string& path);
  // The record of a recording file, or nothing when the file has no valid trailer.
  static std::optional<RecordInfo> readRecordFile(const std::string& path);

  // Every output below is made as a new file beside its path and moved to the path only when complete,
  // without replacing anything there: when the name was taken meanwhile, the file goes to the first
  // free "name-N.ext". placedPath, when given, receives where it went (empty on failure). The inputs
  // are read as CaptureInput reads captures: samples to the end of the file, simple formats converted,
  // others refused.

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

  // Encodes the WAV's samples (from byte 46 to the end, or to the trailer that ends it) as MP3 and
  // ends the file with the trailer. Layout kind 1: one 16 kHz channel, resampled by the encoder to
  // an 8 kHz mono stream; kind 2: interleaved 16 kHz stereo frames. Any other kind is refused.
  static bool audio_PCMtoMP3(const std::string& wavPath, const std::string& mp3Path,
                             const TrailerBytes& trailer, int layoutKind, std::string* placedPath = nullptr);

private:
  static bool mix(const std::string& firstPath, const std::string& secondPath, const std::string& outputPath,
                  const TrailerBytes& trailer, bool twoChannels, std::string* placedPath);

  // Reads the file's trailer, lets change edit it, writes it back in place.
  static bool rewriteTrailer(const std::string& path, const std::function<void(TrailerBytes&)>& change);
};
