#pragma once

#include "recording/CallRecording.h"
#include "soundserver/AudioServer.h"
#include "soundserver/CallCaptureWriter.h"
#include "soundserver/CallWatcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CallManager;
class ConfigObject;
class EventCenter;

// Records the calls of other applications: keeps the link to the sound server (reconnecting with
// growing pauses), lets the watcher find calls, and records one at a time through CallRecording,
// so application calls share the stamps, journal, recovery and saves of the client's calls.
// Everything runs on one thread, which calls poll() at least every 100 ms; the server's thread only
// hands samples to the capture writer.
class ApplicationCallRecorder {
public:
  // The partner of a recording of the whole default output, made with the record button while no
  // call is detected.
  static constexpr const char* kSoundOutputPartner = "Sound output";
  // Pauses between connection attempts: doubling from the first to the last.
  static constexpr double kFirstRetrySeconds = 1.0;
  static constexpr double kLastRetrySeconds = 30.0;
  // A capture that ends is a problem only if its stream is still part of the call this long after:
  // the server also ends the capture of a playback stream the application closed, or moved.
  static constexpr double kCaptureEndGraceSeconds = 0.5;

  struct Environment {
    AudioServer* server = nullptr; // required
    // Empty members stand for the process's own, as in CallRecording::Environment.
    ConfigObject* config = nullptr;
    EventCenter* center = nullptr;
    CallManager* registry = nullptr;
    RecordingJournal* journal = nullptr;
    CallRecording::SaveSink save;
    std::function<double()> monotonic; // seconds; empty = steady_clock
    std::function<double()> now;       // seconds since 1970; empty = system_clock
    std::string ownHandle;             // the user's login name, the trailer's own handle
  };

  explicit ApplicationCallRecorder(Environment environment);
  ~ApplicationCallRecorder();
  ApplicationCallRecorder(const ApplicationCallRecorder&) = delete;
  ApplicationCallRecorder& operator=(const ApplicationCallRecorder&) = delete;

  // Connects, watches, starts and stops recordings, keeps the captures going.
  void poll();
  // The process that owns the client's desktop API while it is attached, -1 otherwise: with both
  // call sources its streams are the client's own calls, recorded through the client.
  void setClientProcess(std::int64_t processId);

  // Read from any thread.
  bool isRecording() const { return m_isRecording.load(); }
  bool hasCall() const { return !m_watcher.calls().empty(); }
  // The application being recorded, or the partner of a recording of the sound output.
  std::string recordingApplication() const;
  std::uint64_t recordingCallId() const;
  std::string recordingStamp() const;
  // The record button would start a recording: applications are watched and the server is there.
  bool canRecord() const;
  // The record button: stops the recording, or records the first detected call, or, with none, the
  // default microphone and the whole output. False when it could do nothing.
  bool toggleRecording();
  // Stops and saves a running recording (quit, the server gone).
  void stopRecording();

private:
  struct Recording;

  ConfigObject& config() const;
  EventCenter& center() const;
  CallManager& registry() const;
  double monotonic() const;
  bool watchesApplications() const;
  void keepConnection(double now);
  void setServerState(const char* value, const std::string& logText);
  void apply(const std::vector<CallWatcher::Change>& changes);
  void startRecording(std::uint64_t callId, const std::string& application, bool wholeOutput);
  void openMicrophone();
  void openPlayback();
  AudioServer::SampleSink sinkFor(CallSide side, int input);
  AudioServer::CaptureEnded endFor(CallSide side, int input);
  void reportCaptureProblems(double now);
  void reportCaptureProblem(const std::string& reason);

  Environment m_env;
  CallWatcher m_watcher;
  std::unique_ptr<Recording> m_recording;
  std::atomic<bool> m_isRecording{false};
  // Calls that were detected while something else recorded: automatic mode takes them up after.
  std::vector<std::uint64_t> m_recordedCalls;
  std::string m_serverState; // the last SoundServerStateValue posted
  double m_nextAttempt = 0;
  double m_retryDelay = kFirstRetrySeconds;
  std::int64_t m_clientProcess = -1;

  // Captures that ended on the server's thread, for poll() to report.
  struct EndedCapture {
    int input = 0;
    std::string reason;
    double seenAt = 0; // when poll() first saw it
  };
  std::mutex m_problemMutex;
  std::vector<EndedCapture> m_endedCaptures; // guarded by m_problemMutex
  std::vector<EndedCapture> m_waitingCaptures;
};
