#pragma once

#include "library/Waveform.h"
#include "library/WaveformReader.h"

#include <optional>
#include <string>

// Waveforms kept beside the recordings, in a hidden folder of the recordings' folder: one file per
// recording, named after it, that holds the recording's inode, size and modification time. A
// recording whose identity differs from the stored one (rewritten, replaced, its trailer edited) is
// read again.
namespace WaveformCache {
inline constexpr const char* kFolderName = ".waveforms";

// The cache file of the recording at recordingPath.
std::string cachePath(const std::string& recordingPath);
// The stored waveform, when it is still the recording's.
std::optional<Waveform> load(const std::string& recordingPath);
// The stored waveform, or one read from the recording and stored for the next time. Storing may
// fail (a read-only folder): the waveform is still returned.
std::optional<Waveform> loadOrRead(const std::string& recordingPath,
                                   WaveformReader::Failure* failure = nullptr);
// Removes the stored waveform of a recording that left the folder (a waveform shows the shape of a
// deleted call, and the folder would only grow).
void forget(const std::string& recordingPath);
// Removes the stored waveforms of the folder whose recordings are gone (deleted while the program
// was not running). Folder work: not for the main thread.
void prune(const std::string& recordingsFolder);
} // namespace WaveformCache
