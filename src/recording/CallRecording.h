#pragma once

#include "recording/RecordingJournal.h"
#include "recording/SaveRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CallManager;
class LiveSave;
class ConfigObject;
class EventCenter;

// One recording of one call, whatever its source, from its start to the hand-over of its captures
// to a save: it reserves the stamp, prepares the temporary folder, keeps the journal that lets the
// next start save the captures of a recorder that died, and fills the save request with the
// settings of its start. Telling something to write the captures is the call source's part.
class CallRecording {
public:
  // Takes a stopped recording; calls finished, on any thread, once its save is over.
  using SaveSink = std::function<void(SaveRequest, std::function<void()> finished)>;

  // Empty members stand for the process's own: settings, event centre, stamp registry,
  // RecordSaver's save threads, and a journal over the temporary folder of the start.
  struct Environment {
    ConfigObject* config = nullptr;
    EventCenter* center = nullptr;
    CallManager* registry = nullptr;
    RecordingJournal* journal = nullptr;
    SaveSink save;
  };

  struct Start {
    std::uint64_t callid = 0;
    std::string ownHandle;
    std::string partnerHandle;
    double startdate = 0.0; // seconds since 1970-01-01 00:00:00 UTC
  };

  // Set to "0", recordings are saved from their captures at the stop only (for comparisons).
  static constexpr const char* kLiveSaveVariable = "ORVANE_LIVE_SAVE";

  // Nothing when the temporary folder cannot be made; that is logged and announced with
  // "notify_RecordFailed", and no stamp file exists. A live save follows the captures from the
  // start, so that at the stop the files are finished at once.
  static std::unique_ptr<CallRecording> start(const Environment& environment, const Start& start);

  CallRecording(const CallRecording&) = delete;
  CallRecording& operator=(const CallRecording&) = delete;
  ~CallRecording();

  // The stamp, both capture paths, the output path and the options of the start.
  SaveRequest request() const;

  // Journal updates while the recording runs; ignored once it has stopped, so a late value cannot
  // bring back a journal its save has removed.
  void setPartner(const std::string& handle);
  void setDuration(std::int64_t seconds);

  // Writes the final journal and hands the recording to the save. Once only.
  void stop(std::int64_t duration, const std::string& partnerHandle, std::function<void()> finished);

private:
  CallRecording(const Environment& environment, SaveRequest request, std::uint64_t callid);
  void writeJournal();

  Environment m_env;
  std::uint64_t m_callid;
  std::unique_ptr<RecordingJournal> m_ownJournal;
  RecordingJournal* m_journal = nullptr;

  mutable std::mutex m_mutex; // journal writes in order, and the fields below
  SaveRequest m_request;
  bool m_stopped = false;
  // Handed to the save at the stop; the journal says it runs.
  std::shared_ptr<LiveSave> m_liveSave;
  bool m_followedLive = false;
};
