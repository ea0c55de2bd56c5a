#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A recording in progress as the list shows it: from its start until its file is listed (or its
// save fails). Times are milliseconds of the list's monotonic clock.
struct LiveRecording {
  std::uint64_t callId = 0;
  std::string partner; // the partner's handle, or an application's name; empty until known
  bool application = false;
  std::string stamp;                       // names its captures and its finished files
  std::int64_t startedAtMs = 0;            // set by the list when the card appears
  std::optional<std::int64_t> stoppedAtMs; // from the stop on, the card says it is being saved

  // Whether the recording file at path is one of this recording's finished files.
  bool ownsFile(const std::string& path) const;
  // The stamp of a capture file ("<stamp>_me.wav", "<stamp>_part.wav"); empty for another name.
  static std::string stampOfCapture(const std::string& path);
};
