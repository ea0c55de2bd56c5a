#pragma once

#include "soundserver/AudioServer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pa_context;
struct pa_time_event;

// The sound server through the PulseAudio client library and its threaded main loop: PulseAudio
// itself, or PipeWire through pipewire-pulse. The stream list is refreshed whenever the server
// reports a change; the recorder's own streams are left out of it.
class PulseAudioServer : public AudioServer {
public:
  // How long a connection may take until the first stream lists are in: a server that accepts the
  // connection and never answers (stopped, hung) must not leave the state at Connecting.
  static constexpr double kConnectTimeoutSeconds = 10.0;

  explicit PulseAudioServer(double connectTimeoutSeconds = kConnectTimeoutSeconds);
  ~PulseAudioServer() override;
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  bool connect(std::string* error) override;
  void disconnect() override;
  AudioServerState state() const override;
  std::string lastError() const override;
  std::vector<AudioStream> streams() const override;
  std::unique_ptr<AudioCapture> captureSource(std::uint32_t source, SampleSink samples, CaptureEnded ended,
                                              std::string* error) override;
  std::unique_ptr<AudioCapture> capturePlaybackStream(std::uint32_t stream, std::uint32_t sink,
                                                      SampleSink samples, CaptureEnded ended,
                                                      std::string* error) override;
  std::unique_ptr<AudioCapture> captureDefaultSource(SampleSink samples, CaptureEnded ended,
                                                     std::string* error) override;
  std::unique_ptr<AudioCapture> captureDefaultOutput(SampleSink samples, CaptureEnded ended,
                                                     std::string* error) override;

private:
  class Loop;
  class Capture;
  // The lists of one refresh, filled on the loop's thread.
  struct Listing {
    std::map<std::uint32_t, bool> sourceIsMonitor;
    std::map<std::uint32_t, std::uint32_t> sinkMonitor; // sink -> its monitor source
    std::vector<AudioStream> streams;
  };

  friend struct PulseCallbacks; // the client library's callbacks, on the loop's thread
  void refresh();
  void listDone();
  void publishState(AudioServerState state, const std::string& error);
  void dropContext();
  void stopConnectTimer();
  void connectTimedOut();
  std::unique_ptr<AudioCapture> open(const std::string& device, std::int64_t monitoredStream,
                                     SampleSink samples, CaptureEnded ended, std::string* error);

  std::shared_ptr<Loop> m_loop;
  const double m_connectTimeoutSeconds;
  // Used on the loop's thread, or with the loop locked.
  pa_context* m_context = nullptr;
  pa_time_event* m_connectTimer = nullptr; // runs from connect() until Ready is published
  int m_pendingLists = 0;
  bool m_refreshAgain = false;
  Listing m_listing;

  mutable std::mutex m_mutex; // what other threads read
  AudioServerState m_state = AudioServerState::Disconnected;
  std::string m_error;
  std::vector<AudioStream> m_streams;
  std::map<std::uint32_t, std::uint32_t> m_sinkMonitor;
};
