#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One stream of an application as the sound server reports it.
struct AudioStream {
  enum class Kind { Recording, Playback };

  std::uint32_t index = 0;
  Kind kind = Kind::Recording;
  std::string applicationName;  // the stream's application.name property, as reported
  std::int64_t processId = -1;  // application.process.id, -1 when the stream does not say
  std::uint32_t device = 0;     // the source of a recording stream, the sink of a playback stream
  bool sourceIsMonitor = false; // a recording stream that listens to a sink's monitor
  bool levelMeter = false;      // a peak-detect stream of a volume control: never a call
  bool corked = false;
};

enum class AudioServerState { Disconnected, Connecting, Ready, Failed };

// An open capture: delivers 16 kHz signed 16-bit mono samples until it is destroyed.
class AudioCapture {
public:
  virtual ~AudioCapture() = default;
};

// The sound server the recorder watches and records through. Its state and stream list are read by
// polling; a capture's callbacks run on the server's own thread and must not destroy the capture.
// Captures are destroyed before the server.
class AudioServer {
public:
  // Samples of one capture, in order.
  using SampleSink = std::function<void(const std::int16_t* samples, std::size_t count)>;
  // The capture ended on the server's side (its stream failed, was killed or the server went away);
  // the text says why for the log.
  using CaptureEnded = std::function<void(const std::string& reason)>;

  virtual ~AudioServer() = default;

  // Starts connecting without waiting for the server; the state says how far it got, and a server
  // that does not answer in time fails the connection. Answers false with a reason when the client
  // library could not even start.
  virtual bool connect(std::string* error) = 0;
  virtual void disconnect() = 0;
  virtual AudioServerState state() const = 0;
  // The last error of the connection, for the log.
  virtual std::string lastError() const = 0;
  // The applications' streams as last reported; empty unless connected.
  virtual std::vector<AudioStream> streams() const = 0;

  // Each capture answers nullptr and fills error when the server refuses the stream.
  virtual std::unique_ptr<AudioCapture> captureSource(std::uint32_t source, SampleSink samples,
                                                      CaptureEnded ended, std::string* error) = 0;
  // What one playback stream plays, taken from its sink's monitor without other programs' sound.
  virtual std::unique_ptr<AudioCapture> capturePlaybackStream(std::uint32_t stream, std::uint32_t sink,
                                                              SampleSink samples, CaptureEnded ended,
                                                              std::string* error) = 0;
  virtual std::unique_ptr<AudioCapture> captureDefaultSource(SampleSink samples, CaptureEnded ended,
                                                             std::string* error) = 0;
  // The whole default output: the monitor of the default sink.
  virtual std::unique_ptr<AudioCapture> captureDefaultOutput(SampleSink samples, CaptureEnded ended,
                                                             std::string* error) = 0;
};
