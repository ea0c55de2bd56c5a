#pragma once

#include "soundserver/AudioServer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A sound server held in memory: the test sets the streams and the state, sees every capture that was
// opened, feeds it samples and ends it. Thread-safe like the real one.
class FakeAudioServer : public AudioServer {
public:
  enum class Target { Source, PlaybackStream, DefaultSource, DefaultOutput };
  struct OpenCapture {
    Target target;
    std::uint32_t index = 0; // source or playback stream
    std::uint32_t sink = 0;  // sink of a playback stream
    SampleSink samples;
    CaptureEnded ended;
    bool open = true;
  };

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

  // What the test controls.
  void setStreams(std::vector<AudioStream> streams);
  void setState(AudioServerState state);
  void refuseCaptures(const std::string& reason); // empty: accept again
  // Captures opened so far, open or closed, in order.
  std::vector<OpenCapture> captures() const;
  std::vector<OpenCapture> openCaptures() const;
  // Sends samples to every open capture of this target and index.
  void deliver(Target target, std::uint32_t index, const std::vector<std::int16_t>& samples);
  // The server ends every open capture, or those of one target and index.
  void endCaptures(const std::string& reason);
  void endCapture(Target target, std::uint32_t index, const std::string& reason);
  int connectCalls() const;

private:
  class Capture;
  std::unique_ptr<AudioCapture> open(Target target, std::uint32_t index, std::uint32_t sink,
                                     SampleSink samples, CaptureEnded ended, std::string* error);

  mutable std::mutex m_mutex;
  AudioServerState m_state = AudioServerState::Disconnected;
  std::vector<AudioStream> m_streams;
  std::string m_refusal;
  std::vector<std::shared_ptr<OpenCapture>> m_captures;
  int m_connectCalls = 0;
};

// A stream as the tests build them.
AudioStream makeStream(std::uint32_t index, AudioStream::Kind kind, const std::string& application,
                       std::uint32_t device, std::int64_t processId = 100);
