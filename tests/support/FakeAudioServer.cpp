#include "support/FakeAudioServer.h"

class FakeAudioServer::Capture : public AudioCapture {
public:
  explicit Capture(std::shared_ptr<OpenCapture> capture, FakeAudioServer& server)
      : m_capture(std::move(capture)), m_server(server) {}
  ~Capture() override {
    std::lock_guard lock(m_server.m_mutex);
    m_capture->open = false;
  }

private:
  std::shared_ptr<OpenCapture> m_capture;
  FakeAudioServer& m_server;
};

bool FakeAudioServer::connect(std::string*) {
  {
    std::lock_guard lock(m_mutex);
    ++m_connectCalls;
  }
  return true;
}

void FakeAudioServer::disconnect() {
  setState(AudioServerState::Disconnected);
}

AudioServerState FakeAudioServer::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::string FakeAudioServer::lastError() const {
  return "fake server gone";
}

std::vector<AudioStream> FakeAudioServer::streams() const {
  std::lock_guard lock(m_mutex);
  return m_state == AudioServerState::Ready ? m_streams : std::vector<AudioStream>{};
}

std::unique_ptr<AudioCapture> FakeAudioServer::open(Target target, std::uint32_t index, std::uint32_t sink,
                                                    SampleSink samples, CaptureEnded ended,
                                                    std::string* error) {
  std::lock_guard lock(m_mutex);
  if (!m_refusal.empty() || m_state != AudioServerState::Ready) {
    if (error) {
      *error = m_refusal.empty() ? "not connected" : m_refusal;
    }
    return nullptr;
  }
  auto capture =
      std::make_shared<OpenCapture>(OpenCapture{target, index, sink, std::move(samples), std::move(ended)});
  m_captures.push_back(capture);
  return std::make_unique<Capture>(capture, *this);
}

std::unique_ptr<AudioCapture> FakeAudioServer::captureSource(std::uint32_t source, SampleSink samples,
                                                             CaptureEnded ended, std::string* error) {
  return open(Target::Source, source, 0, std::move(samples), std::move(ended), error);
}

std::unique_ptr<AudioCapture> FakeAudioServer::capturePlaybackStream(std::uint32_t stream, std::uint32_t sink,
                                                                     SampleSink samples, CaptureEnded ended,
                                                                     std::string* error) {
  return open(Target::PlaybackStream, stream, sink, std::move(samples), std::move(ended), error);
}

std::unique_ptr<AudioCapture> FakeAudioServer::captureDefaultSource(SampleSink samples, CaptureEnded ended,
                                                                    std::string* error) {
  return open(Target::DefaultSource, 0, 0, std::move(samples), std::move(ended), error);
}

std::unique_ptr<AudioCapture> FakeAudioServer::captureDefaultOutput(SampleSink samples, CaptureEnded ended,
                                                                    std::string* error) {
  return open(Target::DefaultOutput, 0, 0, std::move(samples), std::move(ended), error);
}

void FakeAudioServer::setStreams(std::vector<AudioStream> streams) {
  std::lock_guard lock(m_mutex);
  m_streams = std::move(streams);
}

void FakeAudioServer::setState(AudioServerState state) {
  std::lock_guard lock(m_mutex);
  m_state = state;
}

void FakeAudioServer::refuseCaptures(const std::string& reason) {
  std::lock_guard lock(m_mutex);
  m_refusal = reason;
}

std::vector<FakeAudioServer::OpenCapture> FakeAudioServer::captures() const {
  std::lock_guard lock(m_mutex);
  std::vector<OpenCapture> all;
  for (const auto& capture : m_captures) {
    all.push_back(*capture);
  }
  return all;
}

std::vector<FakeAudioServer::OpenCapture> FakeAudioServer::openCaptures() const {
  std::vector<OpenCapture> open;
  for (const OpenCapture& capture : captures()) {
    if (capture.open) {
      open.push_back(capture);
    }
  }
  return open;
}

void FakeAudioServer::deliver(Target target, std::uint32_t index, const std::vector<std::int16_t>& samples) {
  for (const OpenCapture& capture : openCaptures()) {
    if (capture.target == target && capture.index == index && capture.samples) {
      capture.samples(samples.data(), samples.size());
    }
  }
}

void FakeAudioServer::endCaptures(const std::string& reason) {
  std::vector<std::shared_ptr<OpenCapture>> ending;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& capture : m_captures) {
      if (capture->open) {
        capture->open = false;
        ending.push_back(capture);
      }
    }
  }
  for (const auto& capture : ending) {
    if (capture->ended) {
      capture->ended(reason);
    }
  }
}

void FakeAudioServer::endCapture(Target target, std::uint32_t index, const std::string& reason) {
  std::vector<std::shared_ptr<OpenCapture>> ending;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& capture : m_captures) {
      if (capture->open && capture->target == target && capture->index == index) {
        capture->open = false;
        ending.push_back(capture);
      }
    }
  }
  for (const auto& capture : ending) {
    if (capture->ended) {
      capture->ended(reason);
    }
  }
}

int FakeAudioServer::connectCalls() const {
  std::lock_guard lock(m_mutex);
  return m_connectCalls;
}

AudioStream makeStream(std::uint32_t index, AudioStream::Kind kind, const std::string& application,
                       std::uint32_t device, std::int64_t processId) {
  AudioStream stream;
  stream.index = index;
  stream.kind = kind;
  stream.applicationName = application;
  stream.device = device;
  stream.processId = processId;
  return stream;
}
