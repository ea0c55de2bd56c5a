#pragma once

#include "events/EventCenter.h"
#include "recording/CallRecording.h"
#include "recording/RecordingJournal.h"
#include "recording/SaveRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CallManager;
class ConfigObject;
class ClientCommands;

// One call of the chat client: follows its status, starts and stops its recording by telling the
// client where to write each side, and hands every stopped recording to a save thread.
class SkypeCallObject : public std::enable_shared_from_this<SkypeCallObject> {
public:
  // Call status values as the client's status words map to them.
  static constexpr std::int32_t kStatusUnknown = -1;
  static constexpr std::int32_t kStatusUnplaced = 0;
  static constexpr std::int32_t kStatusRouting = 1;
  static constexpr std::int32_t kStatusEarlyMedia = 2;
  static constexpr std::int32_t kStatusFailed = 3;
  static constexpr std::int32_t kStatusRinging = 4;
  static constexpr std::int32_t kStatusInProgress = 5;
  static constexpr std::int32_t kStatusOnHold = 6;
  static constexpr std::int32_t kStatusFinished = 7;
  static constexpr std::int32_t kStatusMissed = 8;
  static constexpr std::int32_t kStatusRefused = 9;
  static constexpr std::int32_t kStatusBusy = 10;
  static constexpr std::int32_t kStatusCancelled = 11;
  static constexpr std::int32_t kStatusLocalHold = 12;
  static constexpr std::int32_t kStatusRemoteHold = 13;
  static constexpr std::int32_t kStatusTransferred = 14;
  static constexpr std::int32_t kStatusVoicemailSent = 15;
  static constexpr std::int32_t kStatusVoicemailCancelled = 16;
  static constexpr std::int32_t kStatusVoicemailFailed = 17;
  static constexpr std::int32_t kLastStatus = kStatusVoicemailFailed;

  // Seconds since 1970-01-01 00:00:00 UTC.
  using Clock = std::function<double()>;
  using SaveSink = CallRecording::SaveSink;

  // What a call object works with. Empty members stand for the process's own: the single link,
  // event centre, settings and registry, the system clock, RecordSaver's save threads, and a
  // journal over the temporary folder the recording starts in.
  struct Environment {
    ClientCommands* link = nullptr;
    EventCenter* center = nullptr;
    ConfigObject* config = nullptr;
    CallManager* registry = nullptr;
    Clock now;
    SaveSink save;
    RecordingJournal* journal = nullptr;
  };

  // Looks a status word up; nothing for a word the table does not list.
  static std::optional<std::int32_t> statusForWord(const std::string& word);
  // True for the statuses after which the call is over: finished, failed, missed, refused, busy,
  // cancelled, transferred away, or a voicemail sent or given up.
  static bool endsCall(std::int32_t status);

  SkypeCallObject();
  explicit SkypeCallObject(Environment environment);
  ~SkypeCallObject();
  SkypeCallObject(const SkypeCallObject&) = delete;
  SkypeCallObject& operator=(const SkypeCallObject&) = delete;

  bool isRecording() const { return m_isRecording.load(); }
  // A recording of this call has been handed to a save that has not finished yet.
  bool isSaving() const { return m_savesRunning->load() > 0; }
  std::uint64_t callid() const { return m_callid.load(); }
  std::optional<double> startdate() const;
  std::optional<double> enddate() const;
  std::string partnerHandle() const;
  std::int64_t callDuration() const { return m_callDuration.load(); }
  // Seconds of the call since its recording started: what the recording holds.
  std::int64_t recordedDuration() const;
  std::int32_t callStatus() const { return m_callStatus.load(); }
  std::string infilename() const;
  std::string outfilename() const;
  std::string outputfilename() const;
  // Stamp of the current or last recording: the start time, with "-2", "-3", ... when that name
  // was already taken.
  std::string stamp() const;

  void setIsRecording(bool value) { m_isRecording = value; }
  void setCallid(std::uint64_t value) { m_callid = value; }
  void setStartdate(std::optional<double> value);
  void setEnddate(std::optional<double> value);
  void setPartnerHandle(const std::string& value);

  void setCallStatus(std::int32_t value);
  void setCallDuration(std::int64_t value);
  bool isFinishedCall() const;
  // The call is over and nothing of it is being recorded or saved: the registry lets it go.
  bool isDone() const;

  // Starts a recording of this call and tells the client where to write each side.
  void startRecord();
  // In automatic mode, starts recording if the call is in progress or on hold.
  void startRecordIfAutomatic();
  // Tells the client to stop writing and hands the recording to its save.
  void stopRecord();

  // The handler of "notify_AttachSkypeStatus".
  void onAttachSkypeStatus(const EventPayload& payload);

private:
  ClientCommands& link() const;
  EventCenter& center() const;
  ConfigObject& config() const;
  CallManager& registry() const;
  double now() const;
  void checkRecordingThread();
  void post(const char* name, const EventPayload& payload = {});
  CallRecording::Environment recordingEnvironment() const;

  Environment m_env;
  EventObserver m_attachObserver;

  std::atomic<bool> m_isRecording{false};
  std::atomic<std::uint64_t> m_callid{0};
  std::atomic<std::int64_t> m_callDuration{0};
  std::int64_t m_durationAtStart = 0; // guarded by m_mutex
  std::atomic<std::int32_t> m_callStatus{kStatusUnknown};
  // Shared with the saves' completions, which may run after this object is gone.
  std::shared_ptr<std::atomic<int>> m_savesRunning = std::make_shared<std::atomic<int>>(0);

  mutable std::mutex m_mutex; // the fields below are read and written whole under it
  std::optional<double> m_startdate;
  std::optional<double> m_enddate;
  std::string m_partnerHandle;
  std::string m_infilename;
  std::string m_outfilename;
  std::string m_outputfilename;
  std::string m_stamp;
  std::optional<std::thread::id> m_recordingThread; // start and stop must never interleave
  std::shared_ptr<CallRecording> m_recording;       // while the recording runs
};
