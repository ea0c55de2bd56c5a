#pragma once

#include "recording/RecordingJournal.h"
#include "recording/SaveRequest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ConfigObject;
class EventCenter;

// Finds the captures a recorder left in the temporary folder when it died during a call or a save,
// and hands each such recording to the save pipeline, so it reaches the library like any other.
//
// Run recoverAtStart once, after the settings are loaded and before the link attaches. Captures the
// client is still writing (a call that outlived the recorder) are left alone and remembered; the
// main loop calls recheck every kRecheckSeconds while hasPending, and each is saved once it has
// been quiet for kQuietSeconds. Captures of this process's own recordings are never taken: the
// re-check looks only at what the start found; nor are those whose journal names another recorder
// that is still running.
//
// A recovered recording never replaces a file in the recordings folder: when its stamp already has
// a recording there, its captures and journal move to a fresh stamp first. A capture without any
// audio is logged and removed instead of being saved.
class RecordingRecovery {
public:
  // A capture not written for this long is no longer being written by the client.
  static constexpr double kQuietSeconds = 60.0;
  static constexpr int kRecheckSeconds = 60;
  // Captures: 46-byte header, 16 kHz 16-bit mono.
  static constexpr std::uint64_t kCaptureBytesPerSecond = 32000;

  struct Recovered {
    SaveRequest request;
    // The layout and format the recording was made with; none without a journal (the current
    // settings apply).
    std::optional<RecordingJournal::SaveLayout> layout;
    // The sides whose capture exists: exactly these are saved.
    bool hasLocal = false;
    bool hasFar = false;
  };
  using Sink = std::function<void(const Recovered&)>;
  using Clock = std::function<double()>; // seconds since 1970-01-01 00:00:00 UTC
  using Ownership = std::function<bool(const std::string& stamp)>;

  struct Environment {
    std::string tempFolder;              // where the captures and journals are
    std::string recordFolder;            // where the recordings go
    Sink save;                           // the save pipeline
    Clock now;                           // empty: the system clock
    Ownership isOwned;                   // stamps of recordings running in this process; empty: none
    double quietSeconds = kQuietSeconds; // shorter only in end-to-end tests
  };

  explicit RecordingRecovery(Environment environment);

  // Scans the temporary folder; returns how many recordings were handed to the pipeline.
  std::size_t recoverAtStart();
  // Looks again at the captures that were still being written; returns how many were handed over.
  std::size_t recheck();
  bool hasPending() const;
  std::vector<std::string> pendingStamps() const;

  // Whole seconds of audio in a capture of that many bytes.
  static std::int64_t captureSeconds(std::uint64_t bytes);

  // The production sink: a tracked save thread (RecordSaver) with the recording's layout and format
  // (or config's, without a journal), config's recordings folder, and the sides that exist.
  // Results are posted on events.
  static Sink pipelineSink(ConfigObject& config, EventCenter& events);

private:
  struct Files {
    bool local = false;
    bool far = false;
    bool journal = false;
    std::uint64_t localBytes = 0;
    std::uint64_t farBytes = 0;
    double newestWrite = 0.0;                                // latest modification of a capture
    double journalWrite = 0.0;                               // modification of the journal
    std::int64_t journalPid = 0;                             // the journal's writer; 0 unknown
    std::vector<std::pair<std::string, double>> temporaries; // path, modification
  };
  enum class Verdict { Saved, Writing, Gone };

  std::map<std::string, Files> scan() const;
  // Removes the temporary outputs of saves whose process has died (logged).
  void removeAbandonedOutputs() const;
  void removeAbandonedOutputs(const std::string& folder) const;
  Files inspect(const std::string& stamp) const;
  Verdict consider(const std::string& stamp, const Files& files, std::vector<Recovered>& out);
  Recovered build(const std::string& stamp, const Files& files) const;
  // Removes the sides without audio (logged) and clears their flags; false when no side has audio.
  bool dropSilentCaptures(const std::string& stamp, Files& files);
  // The stamp the recording is saved under: its own, or a fresh one its files were moved to (and
  // which is then handled as well). Nothing when its files could not be moved.
  std::optional<std::string> claimStamp(const std::string& stamp, const Files& files);
  bool isFree(const std::string& stamp) const;
  bool moveFiles(const std::string& from, const std::string& to, const Files& files);
  // Another recorder that is running now wrote the journal.
  static bool writtenByOtherLiveProcess(const Files& files);
  std::size_t handOver(const std::vector<Recovered>& recovered);
  double now() const;
  bool owned(const std::string& stamp) const;

  Environment m_env;
  RecordingJournal m_journal;
  mutable std::mutex m_mutex;
  std::set<std::string> m_pending;
  std::set<std::string> m_handled;
};
